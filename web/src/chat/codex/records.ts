// Codex's thread items and their deltas as the chat's records: streamed text and reasoning, tool
// calls and their results (each sent once), plans, and a resumed thread's earlier turns.
import { isObj, nonBlank, str, streamEvent, toolResultMessage, type Json } from "../adapterKit";
import {
  changeResult,
  changeToolId,
  changeToolUse,
  commandResult,
  commandToolUse,
  planTodos,
  readChanges,
  simpleResult,
  simpleToolUse,
  STREAMED_OUTPUT_KEEP,
  type FileChange,
  type ToolResult,
  type ToolUse,
} from "./items";

export class CodexRecords {
  private replayingNow = false;
  private streaming: string | null = null;
  private textStarted = new Set<string>();
  private texts = new Map<string, string>();
  private reasoningOpen = new Set<string>();
  private changes = new Map<string, FileChange[]>();
  private outputs = new Map<string, string>();
  private toolUsesSent = new Set<string>();
  private toolResultsSent = new Set<string>();
  private errorCount = 0;
  private planCount = 0;
  private lastPlan = "";
  /** The turn's last agent message, the text of its result. */
  lastAgentText = "";

  constructor(
    private readonly emit: (msg: Json) => void,
    private readonly model: () => string | null,
  ) {}

  /** Earlier turns are being shown: what goes out now is marked as replay. */
  get replaying(): boolean {
    return this.replayingNow;
  }

  errorId(): string {
    return `codex-error-${++this.errorCount}`;
  }

  private assistant(id: string, content: Json[]): Json {
    return { type: "assistant", message: { id, model: this.model(), role: "assistant", content } };
  }

  toolUses(messageId: string, uses: ToolUse[]): void {
    const fresh = uses.filter((u) => !this.toolUsesSent.has(u.id));
    if (fresh.length === 0) return;
    for (const u of fresh) this.toolUsesSent.add(u.id);
    this.emit(this.assistant(messageId, fresh.map((u) => ({ type: "tool_use", id: u.id, name: u.name, input: u.input }))));
  }

  toolResult(r: ToolResult): void {
    if (!this.toolUsesSent.has(r.id) || this.toolResultsSent.has(r.id)) return;
    this.toolResultsSent.add(r.id);
    this.emit(toolResultMessage(r.id, r.content, r.isError, r.structured));
  }

  hasToolUse(id: string): boolean {
    return this.toolUsesSent.has(id);
  }

  /** The changes of a file-change item as last streamed. */
  changesOf(itemId: string): FileChange[] {
    return this.changes.get(itemId) ?? [];
  }

  private itemChanges(item: Json): FileChange[] {
    const own = readChanges(item.changes);
    return own.length > 0 ? own : this.changesOf(str(item.id) ?? "");
  }

  private itemToolUses(id: string, item: Json): ToolUse[] {
    if (item.type === "commandExecution") return [commandToolUse(id, item)];
    if (item.type === "fileChange") return this.itemChanges(item).map((c, i) => changeToolUse(changeToolId(id, i), c));
    const use = simpleToolUse(id, item);
    return use ? [use] : [];
  }

  itemStarted(item: Json): void {
    const id = str(item.id) ?? "";
    switch (item.type) {
      case "agentMessage":
        return this.startMessage(id);
      case "reasoning":
        return this.openReasoning(id);
      case "webSearch":
        if (nonBlank(item.query)) this.toolUses(id, this.itemToolUses(id, item));
        return;
      case "fileChange": {
        const own = readChanges(item.changes);
        if (own.length > 0) this.changes.set(id, own);
        this.toolUses(id, this.itemToolUses(id, item));
        return;
      }
      default:
        this.toolUses(id, this.itemToolUses(id, item));
    }
  }

  itemCompleted(item: Json): void {
    const id = str(item.id) ?? "";
    switch (item.type) {
      case "agentMessage":
        return this.completeMessage(id, item);
      case "reasoning":
        if (this.reasoningOpen.delete(id)) this.emit(streamEvent({ type: "content_block_stop", index: 0 }));
        return;
      case "plan":
        if (nonBlank(item.text)) this.emit(this.assistant(id, [{ type: "text", text: item.text }]));
        return;
      case "contextCompaction":
        this.emit({ type: "system", subtype: "compact_boundary" });
        return;
      case "userMessage":
        return;
      case "commandExecution":
        this.toolUses(id, this.itemToolUses(id, item));
        this.toolResult(commandResult(id, item, this.outputs.get(id) ?? ""));
        return;
      case "fileChange": {
        const changes = this.itemChanges(item);
        this.toolUses(id, changes.map((c, i) => changeToolUse(changeToolId(id, i), c)));
        changes.forEach((c, i) => this.toolResult(changeResult(changeToolId(id, i), c, item.status)));
        return;
      }
      default: {
        const uses = this.itemToolUses(id, item);
        if (uses.length === 0) return;
        this.toolUses(id, uses);
        this.toolResult(simpleResult(id, item));
      }
    }
  }

  private focusStream(id: string): void {
    if (this.streaming === id) return;
    this.streaming = id;
    this.emit(streamEvent({ type: "message_start", message: { id } }));
  }

  private startMessage(id: string): void {
    this.focusStream(id);
    if (this.textStarted.has(id)) return;
    this.textStarted.add(id);
    this.emit(streamEvent({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }));
  }

  agentDelta(id: string, delta: string): void {
    this.startMessage(id);
    this.texts.set(id, (this.texts.get(id) ?? "") + delta);
    if (delta !== "")
      this.emit(streamEvent({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: delta } }));
  }

  private completeMessage(id: string, item: Json): void {
    if (this.textStarted.delete(id)) this.emit(streamEvent({ type: "content_block_stop", index: 0 }));
    if (this.streaming === id) this.streaming = null;
    const text = str(item.text) ?? this.texts.get(id) ?? "";
    this.texts.delete(id);
    if (text.trim() === "") return;
    this.emit(this.assistant(id, [{ type: "text", text }]));
    this.lastAgentText = text;
  }

  openReasoning(id: string): void {
    if (this.reasoningOpen.has(id)) return;
    this.reasoningOpen.add(id);
    this.focusStream(id);
    this.emit(streamEvent({ type: "content_block_start", index: 0, content_block: { type: "thinking", thinking: "" } }));
  }

  /** A command's output so far, its tail kept for the result. */
  outputDelta(id: string, delta: string): void {
    const text = (this.outputs.get(id) ?? "") + delta;
    this.outputs.set(id, text.length > STREAMED_OUTPUT_KEEP ? text.slice(-STREAMED_OUTPUT_KEEP) : text);
  }

  patchUpdated(id: string, changes: unknown): void {
    this.changes.set(id, readChanges(changes));
  }

  planUpdated(plan: unknown): void {
    const todos = planTodos(plan);
    const key = JSON.stringify(todos);
    if (key === this.lastPlan) return;
    this.lastPlan = key;
    const id = `codex-plan-${++this.planCount}`;
    this.toolUses(id, [{ id, name: "TodoWrite", input: { todos } }]);
    this.toolResult({ id, content: "Plan updated.", isError: false });
  }

  /** The turn completed: open blocks close and what it streamed is forgotten. */
  endTurn(): void {
    if (this.reasoningOpen.size > 0) this.emit(streamEvent({ type: "content_block_stop", index: 0 }));
    this.reasoningOpen.clear();
    this.streaming = null;
    this.textStarted.clear();
    this.texts.clear();
    this.changes.clear();
    this.outputs.clear();
  }

  /** A resumed thread's turns, oldest first, as replayed records. */
  replay(turns: unknown): void {
    if (!Array.isArray(turns)) return;
    this.replayingNow = true;
    try {
      for (const turn of turns) {
        if (!isObj(turn) || !Array.isArray(turn.items)) continue;
        for (const item of turn.items) {
          if (!isObj(item)) continue;
          if (item.type === "userMessage") {
            const content = Array.isArray(item.content) ? item.content : [];
            const text = content
              .filter((c: unknown) => isObj(c) && c.type === "text" && typeof c.text === "string")
              .map((c: Json) => c.text)
              .join("\n");
            if (text.trim() !== "") this.emit({ type: "user", message: { role: "user", content: text } });
          } else {
            this.itemStarted(item);
            this.itemCompleted(item);
          }
        }
      }
    } finally {
      this.replayingNow = false;
      this.streaming = null;
    }
  }
}
