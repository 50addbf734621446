// What a Codex chat is set to and signed in as: the permission mode and the policy it stands for,
// the model chosen, the one Codex runs and what was last sent of both, and the account.
import { isObj, nonBlank, str, type AdapterOptions, type Json } from "../adapterKit";

export interface Policy {
  approvalPolicy: string;
  sandbox: string;
}

const MODES: Record<string, Policy & { autoEdits: boolean }> = {
  default: { approvalPolicy: "untrusted", sandbox: "workspace-write", autoEdits: false },
  acceptEdits: { approvalPolicy: "untrusted", sandbox: "workspace-write", autoEdits: true },
  auto: { approvalPolicy: "on-request", sandbox: "workspace-write", autoEdits: false },
  plan: { approvalPolicy: "on-request", sandbox: "read-only", autoEdits: false },
  bypassPermissions: { approvalPolicy: "never", sandbox: "danger-full-access", autoEdits: false },
};

/** A page mode as one of Codex's, or null when Codex has no such mode. */
export function codexMode(mode: unknown): string | null {
  if (mode === undefined || mode === null || mode === "manual") return "default";
  return typeof mode === "string" && mode in MODES ? mode : null;
}

function sandboxPolicy(sandbox: string): Json {
  if (sandbox === "read-only") return { type: "readOnly" };
  if (sandbox === "danger-full-access") return { type: "dangerFullAccess" };
  return { type: "workspaceWrite" };
}

/** What a turn's start changed, to put back when Codex refuses the turn. */
export interface SentSettings {
  prevPolicy: Policy | null;
  prevModel: string | null;
  prevModelChanged: boolean;
}

export class CodexSession {
  mode: string;
  /** The model the page chose; null for Codex's default. */
  chosenModel: string | null;
  /** The page chose a model since the last turn started. */
  modelChanged = false;
  /** The model Codex runs the thread with, as far as we know. */
  currentModel: string | null = null;
  defaultModel: string | null = null;
  /** The policy Codex last heard; a turn sends it again only when it changed. */
  sentPolicy: Policy | null = null;
  signedIn: "yes" | "no" | "unknown" = "unknown";
  accountType: string | null = null;

  constructor(options: AdapterOptions) {
    this.chosenModel = options.model && options.model !== "default" ? options.model : null;
    this.mode = codexMode(options.mode) ?? "default";
  }

  get autoEdits(): boolean {
    return MODES[this.mode].autoEdits;
  }

  policy(): Policy {
    const m = MODES[this.mode];
    return { approvalPolicy: m.approvalPolicy, sandbox: m.sandbox };
  }

  chooseModel(model: string | undefined): void {
    this.chosenModel = model && model !== "default" ? model : null;
    this.modelChanged = true;
  }

  /** Adds to a turn's parameters the policy and model that changed since Codex last heard them. */
  turnSettings(params: Json): SentSettings {
    const prev: SentSettings = {
      prevPolicy: this.sentPolicy,
      prevModel: this.currentModel,
      prevModelChanged: this.modelChanged,
    };
    const policy = this.policy();
    const sent = this.sentPolicy;
    if (!sent || sent.approvalPolicy !== policy.approvalPolicy || sent.sandbox !== policy.sandbox) {
      params.approvalPolicy = policy.approvalPolicy;
      params.sandboxPolicy = sandboxPolicy(policy.sandbox);
      this.sentPolicy = policy;
    }
    const model = this.chosenModel ?? this.defaultModel;
    if (this.modelChanged && model && model !== this.currentModel) {
      params.model = model;
      this.currentModel = model;
    }
    this.modelChanged = false;
    return prev;
  }

  /** Codex refused the turn: what it was to change stays unsent. */
  restore(prev: SentSettings): void {
    this.sentPolicy = prev.prevPolicy;
    this.currentModel = prev.prevModel;
    this.modelChanged = prev.prevModelChanged || this.modelChanged;
  }

  noteAccount(account: Json): void {
    this.accountType = str(account.type) ?? null;
  }

  /** The page's account record for what `account/read` answered; notes whether we are signed in. */
  accountAnswer(read: Json): Json {
    const account = isObj(read.account) ? read.account : null;
    if (account) this.noteAccount(account);
    const type = account ? str(account.type) : undefined;
    let answer: Json;
    if (account && type === "chatgpt")
      answer = { ...(nonBlank(account.email) ? { email: account.email } : {}), tokenSource: "chatgpt" };
    else if (account && type === "apiKey") answer = { apiKeySource: "codex" };
    else if (account) answer = { apiProvider: type ?? "codex" };
    else if (read.requiresOpenaiAuth === false) answer = { apiProvider: "custom" };
    else answer = { tokenSource: "none" };
    this.signedIn = answer.tokenSource === "none" ? "no" : "yes";
    return answer;
  }

  /** The page's model list for what `model/list` gave, "Default" first; notes Codex's default. */
  modelList(listed: Json[]): Json[] {
    const visible = listed.filter((m) => m.hidden !== true);
    const entries = visible.map((m) => {
      const value = str(m.model) ?? str(m.id) ?? "";
      const entry: Json = { value, displayName: nonBlank(m.displayName) ?? value };
      if (nonBlank(m.description)) entry.description = m.description;
      return entry;
    });
    const def = visible.find((m) => m.isDefault === true);
    if (def) this.defaultModel = str(def.model) ?? str(def.id) ?? null;
    const models: Json[] = [];
    if (entries.length > 0) {
      const defEntry = def ? entries[visible.indexOf(def)] : undefined;
      const first: Json = {
        value: "default",
        displayName: defEntry ? `Default (${defEntry.displayName})` : "Default",
      };
      if (defEntry?.description) first.description = defEntry.description;
      models.push(first, ...entries);
    }
    return models;
  }
}
