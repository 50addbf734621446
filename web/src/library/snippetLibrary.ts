// Shell snippets: kept by the back end, with usage counts in the page's local storage.
import { create } from "zustand";
import { commands, type Snippet } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { isRecord, readJson, writeJson } from "../lib/storage";
import { toast } from "../common/toasts";
import { waitForPty } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { importedList } from "./importExport";
import { NotTyped, sessionById, showsChat, terminalBeside, typeIntoTerminal } from "./delivery";

export const SNIPPET_USE_KEY = "caldrow.snippetUse.v1";
export type SnippetUse = Record<string, { n: number; at: number }>;

export function loadSnippetUse(): SnippetUse {
  const v = readJson(SNIPPET_USE_KEY);
  const out: SnippetUse = {};
  if (isRecord(v)) for (const [k, e] of Object.entries(v)) if (isRecord(e) && typeof e.n === "number" && typeof e.at === "number") out[k] = { n: e.n, at: e.at };
  return out;
}

interface SnippetStore {
  snippets: Snippet[];
  loading: boolean;
  error: string | null;
  use: SnippetUse;
  refresh(): Promise<void>;
  createSnippet(input: { name: string; command: string; description?: string | null; tags?: string[] }): Promise<Snippet>;
  updateSnippet(id: string, patch: Partial<Snippet>): Promise<Snippet>;
  deleteSnippet(id: string): Promise<void>;
  markUsed(id: string): void;
  exportJson(): string;
  importJson(text: string): Promise<{ added: number; skipped: number }>;
  runInActiveSession(snippet: Snippet, run: boolean): Promise<boolean>;
}

let running: Promise<void> | null = null;

export const useSnippets = create<SnippetStore>()((set, get) => ({
  snippets: [],
  loading: false,
  error: null,
  use: loadSnippetUse(),
  refresh() {
    if (running) return running;
    set({ loading: true });
    running = commands
      .snippetList()
      .then((snippets) => set({ snippets: Array.isArray(snippets) ? snippets : [], loading: false, error: null }))
      .catch((error) => set({ loading: false, error: errorText(error) }))
      .finally(() => {
        running = null;
      });
    return running;
  },
  async createSnippet(input) {
    const s = await commands.snippetCreate(input);
    set({ snippets: [...get().snippets, s] });
    return s;
  },
  async updateSnippet(id, patch) {
    const s = await commands.snippetUpdate(id, patch);
    set({ snippets: get().snippets.map((x) => (x.id === id ? s : x)) });
    return s;
  },
  async deleteSnippet(id) {
    await commands.snippetDelete(id);
    const use = { ...get().use };
    delete use[id];
    writeJson(SNIPPET_USE_KEY, use);
    set({ snippets: get().snippets.filter((x) => x.id !== id), use });
  },
  markUsed(id) {
    const cur = get().use[id];
    const use = { ...get().use, [id]: { n: (cur?.n ?? 0) + 1, at: Date.now() } };
    writeJson(SNIPPET_USE_KEY, use);
    set({ use });
  },
  exportJson() {
    const snippets = get().snippets.map((s) => ({
      name: s.name,
      command: s.command,
      ...(s.description ? { description: s.description } : {}),
      ...(s.tags && s.tags.length ? { tags: s.tags } : {}),
    }));
    return JSON.stringify({ version: 1, snippets }, null, 2);
  },
  async importJson(text) {
    const list = importedList(text, "snippets", "No snippets in that JSON.");
    const valid = list.filter((x): x is Record<string, unknown> & { name: string; command: string } => isRecord(x) && typeof x.name === "string" && typeof x.command === "string" && x.command.trim() !== "");
    if (list.length > 0 && valid.length === 0) throw new Error("Each snippet needs a name and a command.");
    const seen = new Set(get().snippets.map((s) => `${s.name}\n${s.command}`));
    let added = 0;
    for (const x of valid) {
      const key = `${x.name}\n${x.command}`;
      if (seen.has(key)) continue;
      seen.add(key);
      await get().createSnippet({
        name: x.name,
        command: x.command,
        description: typeof x.description === "string" ? x.description : null,
        tags: Array.isArray(x.tags) ? x.tags.filter((t): t is string => typeof t === "string") : [],
      });
      added++;
    }
    return { added, skipped: list.length - added };
  },
  async runInActiveSession(snippet, run) {
    const st = useWorkspaceState.getState();
    const focused = sessionById(st.focusedSessionId);
    if (!focused) {
      toast.error("No focused session", "Open a terminal first.");
      return false;
    }
    // A shell command runs in a terminal: beside a chat, its workspace's terminal or a new one.
    let target = terminalBeside(focused, st.sessions);
    const fresh = !target;
    if (!target) target = st.openSession(focused.workspaceId, focused.chatCwd ?? focused.cwd ?? null);
    else if (target.id !== focused.id) st.focusSession(target.id);
    if (fresh) await waitForPty(target.id, 8000);
    try {
      await typeIntoTerminal(target.id, snippet.command, run, fresh);
    } catch (error) {
      const text = error instanceof NotTyped ? error.message : errorText(error);
      toast.error(`Couldn't send "${snippet.name}"`, /unknown pty session/i.test(text) ? "The session's shell isn't running. Open a new terminal and try again." : text);
      return false;
    }
    get().markUsed(snippet.id);
    const now = useWorkspaceState.getState();
    if (now.broadcastWorkspaceIds.includes(target.workspaceId) && target.kind !== "ssh") {
      for (const other of now.sessions) {
        if (other.id !== target.id && other.workspaceId === target.workspaceId && other.kind !== "ssh" && !showsChat(other)) void typeIntoTerminal(other.id, snippet.command, run).catch(() => undefined);
      }
    }
    toast.success(`Sent "${snippet.name}"`, run ? undefined : "Press Enter to run");
    return true;
  },
}));
