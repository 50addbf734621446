// What an ACP session is set to: its modes and models (as the agent lists them, and as the page's
// permission modes), the switches under way and those wanted before the session opened, its slash
// commands and how full its context is.
import { isObj, num, statusMessage, str, type Json, type PageAnswers } from "../adapterKit";
import { acpErrorText, type Purpose } from "./requests";

const MODE_PATTERNS: [string, RegExp][] = [
  ["default", /^(default|ask|manual|normal|build)$/i],
  ["acceptEdits", /^(accept[-_ ]?edits?|auto[-_ ]?edits?)$/i],
  ["plan", /^(plan|planning|architect|read[-_ ]?only)$/i],
  ["bypassPermissions", /^(yolo|bypass(permissions)?|full[-_ ]?access)$/i],
  ["auto", /^auto$/i],
];

const MODE_LABELS: Record<string, string> = {
  default: "Ask",
  acceptEdits: "Accept edits",
  auto: "Auto",
  plan: "Plan",
  bypassPermissions: "Bypass",
};

interface Choice {
  id: string;
  name: string;
  description?: string;
}

interface Setting {
  current: string | null;
  choices: Choice[];
  configId: string | null;
}

/** The Claude permission mode an agent mode stands for, or null. */
export function claudeMode(choice: { id: string; name?: string }): string | null {
  const name = (choice.name ?? "").trim();
  for (const [mode, pattern] of MODE_PATTERNS) if (pattern.test(choice.id) || pattern.test(name)) return mode;
  return null;
}

function flattenOptions(options: unknown): Choice[] {
  if (!Array.isArray(options)) return [];
  return options.filter(isObj).flatMap((o): Choice[] => {
    if (Array.isArray(o.options)) return flattenOptions(o.options);
    const id = str(o.value);
    if (id === undefined) return [];
    const choice: Choice = { id, name: str(o.name) ?? str(o.title) ?? id };
    if (str(o.description)) choice.description = o.description;
    return [choice];
  });
}

function configSetting(options: unknown, category: string): Setting | null {
  if (!Array.isArray(options)) return null;
  const o = options.find(
    (x) => isObj(x) && x.category === category && (x.type === undefined || x.type === "select") && typeof x.id === "string",
  );
  if (!o) return null;
  return { current: str(o.currentValue) ?? null, choices: flattenOptions(o.options), configId: o.id };
}

function plainSetting(v: unknown, currentKey: string, listKey: string, idKey: string): Setting | null {
  if (!isObj(v)) return null;
  const list = Array.isArray(v[listKey]) ? v[listKey] : [];
  const choices = list.filter(isObj).flatMap((c: Json): Choice[] => {
    const id = str(c[idKey]);
    if (id === undefined) return [];
    const choice: Choice = { id, name: str(c.name) ?? id };
    if (str(c.description)) choice.description = c.description;
    return [choice];
  });
  return { current: str(v[currentKey]) ?? null, choices, configId: null };
}

/** What the settings need of the adapter. */
export interface SettingsHost {
  readonly label: string;
  readonly agentId: string;
  readonly cwd: string | null;
  sessionId(): string | null;
  request(method: string, params: Json, purpose: Purpose): void;
  page: PageAnswers;
  emit(msg: Json): void;
  note(text: string): void;
}

export class AcpSettings {
  private modes: Setting | null = null;
  private models: Setting | null = null;
  private wantedMode: string | null;
  private wantedModel: string | null;
  private switching: { mode?: string; model?: string } = {};
  private commands: Json[] = [];
  private usage: { used: number; size: number } | null = null;
  /** The page has had its initialize answer: what changes since goes out as init records. */
  initAnswered = false;

  constructor(
    private readonly host: SettingsHost,
    wanted: { mode: string | null; model: string | null },
  ) {
    this.wantedMode = wanted.mode;
    this.wantedModel = wanted.model;
  }

  /** The model the records name: the session's, or the agent's id. */
  model(): string {
    return this.models?.current ?? this.host.agentId;
  }

  /** Whether the agent has a slash command of this name (then it, not we, handles it). */
  hasCommand(name: string): boolean {
    return this.commands.some((c) => c.name === name);
  }

  /** The commands and models of the page's initialize answer. */
  initAnswer(): Json {
    this.initAnswered = true;
    return {
      commands: this.commands,
      models: (this.models?.choices ?? []).map((c) => ({
        value: c.id,
        displayName: c.name,
        ...(c.description !== undefined ? { description: c.description } : {}),
      })),
    };
  }

  /** The answer to the page's `get_context_usage`, or null before the agent reported it. */
  contextAnswer(): Json | null {
    if (!this.usage) return null;
    return {
      percentage: Math.round((this.usage.used / this.usage.size) * 1000) / 10,
      totalTokens: this.usage.used,
      maxTokens: this.usage.size,
    };
  }

  /** A new session opened with what it lists; the settings wanted before it go to it. */
  opened(result: Json): void {
    this.readSettings(result);
    this.applyWanted();
    this.emitInit();
  }

  /** The conversation started over: its context is empty. */
  cleared(): void {
    this.usage = null;
  }

  emitInit(): void {
    const modeId = this.switching.mode ?? this.modes?.current ?? null;
    const modeChoice = this.modes?.choices.find((c) => c.id === modeId) ?? (modeId ? { id: modeId } : null);
    const permissionMode =
      !this.modes || (this.modes.choices.length === 0 && !this.modes.current)
        ? "default"
        : modeChoice
          ? claudeMode(modeChoice)
          : null;
    const msg: Json = {
      type: "system",
      subtype: "init",
      cwd: this.host.cwd,
      model: this.switching.model ?? this.models?.current ?? null,
    };
    if (permissionMode) msg.permissionMode = permissionMode;
    msg.slash_commands = this.commands.map((c) => c.name);
    msg.commands = this.commands;
    msg.agent = this.host.agentId;
    this.host.emit(msg);
  }

  /** The session updates that concern the settings; answers whether `u` was one. */
  onUpdate(u: Json): boolean {
    switch (u.sessionUpdate) {
      case "available_commands_update":
        this.commands = (Array.isArray(u.availableCommands) ? u.availableCommands : []).filter(isObj).flatMap((c: Json) => {
          const name = (str(c.name) ?? "").replace(/^\//, "").trim();
          if (name === "") return [];
          const cmd: Json = { name, description: str(c.description) ?? "" };
          const hint = isObj(c.input) ? str(c.input.hint) : undefined;
          if (hint !== undefined) cmd.argumentHint = hint;
          return [cmd];
        });
        if (this.initAnswered) this.emitInit();
        return true;
      case "current_mode_update": {
        const id = str(u.currentModeId);
        if (!id) return true;
        if (this.modes) this.modes.current = id;
        else this.modes = { current: id, choices: [], configId: null };
        this.emitMode();
        return true;
      }
      case "config_option_update": {
        const mode = this.modes?.current;
        const model = this.models?.current;
        this.readSettings(u);
        if (this.modes?.current !== mode) this.emitMode();
        if (this.models?.current !== model && this.initAnswered) this.emitInit();
        return true;
      }
      case "usage_update": {
        const used = num(u.used);
        const size = num(u.size);
        if (used !== undefined && size !== undefined && size > 0) this.usage = { used, size };
        return true;
      }
    }
    return false;
  }

  private readSettings(v: Json): void {
    const mode = configSetting(v.configOptions, "mode") ?? plainSetting(v.modes, "currentModeId", "availableModes", "id");
    const model =
      configSetting(v.configOptions, "model") ?? plainSetting(v.models, "currentModelId", "availableModels", "modelId");
    if (mode) this.modes = mode;
    if (model) this.models = model;
  }

  private mappedMode(): string | null {
    const id = this.modes?.current;
    if (!id) return null;
    return claudeMode(this.modes?.choices.find((c) => c.id === id) ?? { id });
  }

  private emitMode(): void {
    const mode = this.mappedMode();
    if (mode) this.host.emit(statusMessage(null, { permissionMode: mode }));
  }

  private applyWanted(): void {
    const mode = this.wantedMode;
    const model = this.wantedModel;
    this.wantedMode = null;
    this.wantedModel = null;
    if (mode) {
      const wanted = mode === "manual" ? "default" : mode;
      const choice = this.modes?.choices.find((c) => claudeMode(c) === wanted);
      if (choice && choice.id !== this.modes?.current) this.switchSetting("mode", choice.id, null);
    }
    if (model && model !== "default" && this.models?.choices.some((c) => c.id === model) && model !== this.models.current)
      this.switchSetting("model", model, null);
  }

  private switchSetting(which: "mode" | "model", value: string, requestId: string | null): void {
    const setting = which === "mode" ? this.modes : this.models;
    this.switching[which] = value;
    const purpose: Purpose = { kind: "setting", which, value, requestId };
    const sessionId = this.host.sessionId();
    if (setting?.configId) {
      this.host.request("session/set_config_option", { sessionId, configId: setting.configId, value }, purpose);
    } else if (which === "mode") {
      this.host.request("session/set_mode", { sessionId, modeId: value }, purpose);
    } else {
      this.host.request("session/set_model", { sessionId, modelId: value }, purpose);
    }
  }

  /** The agent's answer to a switch. */
  onSwitched(p: Extract<Purpose, { kind: "setting" }>, result: Json | undefined, error: unknown): void {
    if (this.switching[p.which] === p.value) delete this.switching[p.which];
    if (result && Array.isArray(result.configOptions)) this.readSettings(result);
    if (result) {
      const setting = p.which === "mode" ? this.modes : this.models;
      if (setting) setting.current = p.value;
      else if (p.which === "mode") this.modes = { current: p.value, choices: [], configId: null };
      if (p.requestId !== null) this.host.page.answer(p.requestId);
      if (p.which === "mode") this.emitMode();
      return;
    }
    const text = acpErrorText(error);
    if (p.requestId !== null) return this.host.page.refuse(p.requestId, `${this.host.label}: ${text}`);
    this.host.note(`${this.host.label} couldn't switch ${p.which}: ${text}`);
    this.emitMode();
  }

  /** The page's `set_permission_mode`. */
  setMode(requestId: string, requested: string): void {
    const mode = requested === "manual" ? "default" : requested;
    if (!this.host.sessionId()) {
      this.wantedMode = mode;
      return this.host.page.answer(requestId);
    }
    const choices = this.modes?.choices ?? [];
    const choice = choices.find((c) => claudeMode(c) === mode);
    if (!choice) {
      if (choices.length === 0 && mode === "default") return this.host.page.answer(requestId);
      return this.host.page.refuse(requestId, `${this.host.label} has no ${MODE_LABELS[mode] ?? mode} mode`);
    }
    if (choice.id === this.modes?.current) return this.host.page.answer(requestId);
    this.switchSetting("mode", choice.id, requestId);
  }

  /** The page's `set_model`. */
  setModel(requestId: string, model: string | undefined): void {
    if (!this.host.sessionId()) {
      this.wantedModel = model ?? null;
      return this.host.page.answer(requestId);
    }
    const choices = this.models?.choices ?? [];
    if (choices.length === 0 || !model) return this.host.page.answer(requestId);
    if (!choices.some((c) => c.id === model))
      return this.host.page.refuse(requestId, `${this.host.label} has no model “${model}”`);
    if (model === this.models?.current) return this.host.page.answer(requestId);
    this.switchSetting("model", model, requestId);
  }
}
