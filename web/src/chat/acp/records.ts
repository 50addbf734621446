// An ACP session's updates as the chat's records: streamed text and thinking, tool calls shown in
// the agent's order (a pending one waits until it runs or text follows), plans, notes, and an
// earlier conversation's replay gathered into whole messages.
import { isObj, nonBlank, str, streamEvent, syntheticError, toolResultMessage, userText, type Json } from "../adapterKit";
import {
  applyToolUpdate,
  blockText,
  isFinished,
  mapToolCall,
  newToolCall,
  planTodos,
  toolResultContent,
  type AcpToolCall,
} from "./toolCalls";

interface StreamBlock {
  type: "text" | "thinking";
  text: string;
}

interface ReplayBuffer {
  speaker: "user" | "agent";
  messageId: string | null;
  text: string;
  pictures: Json[];
}

/** What the records need of the adapter. */
export interface RecordsHost {
  emit(msg: Json): void;
  model(): string;
  /** A turn of ours runs (not a start-over): updates are live, not replay. */
  live(): boolean;
  /** An earlier conversation is being loaded: replayed chunks wait to be whole. */
  loading(): boolean;
}

export class AcpRecords {
  /** An earlier conversation is replayed: conversation content is marked as replay. */
  replaying = false;
  private replayBuffer: ReplayBuffer | null = null;
  private stream: { id: string; blocks: StreamBlock[]; open: boolean } | null = null;
  private tools = new Map<string, AcpToolCall>();
  private deferred: string[] = [];
  private lastPlan = "";
  private counter = 0;

  constructor(private readonly host: RecordsHost) {}

  nextId(prefix: string): string {
    return `${prefix}-${++this.counter}`;
  }

  /** Conversation content: marked as replay while an earlier conversation is replayed. */
  private emitContent(msg: Json): void {
    this.host.emit(this.replaying ? { ...msg, isReplay: true } : msg);
  }

  note(text: string): void {
    this.host.emit(userText(`<local-command-stdout>${text}</local-command-stdout>`));
  }

  errorNote(text: string, kind = "unknown"): void {
    this.host.emit(syntheticError(this.nextId("acp-msg"), kind, text));
  }

  /** The session updates that are conversation; answers whether `u` was one. */
  onUpdate(u: Json): boolean {
    switch (u.sessionUpdate) {
      case "agent_message_chunk":
        if (this.host.live()) this.streamChunk("text", blockText(u.content) ?? "");
        else this.replayChunk("agent", u);
        return true;
      case "agent_thought_chunk":
        if (this.host.live()) this.streamChunk("thinking", blockText(u.content) ?? "");
        return true;
      case "user_message_chunk":
        if (!this.host.live()) this.replayChunk("user", u);
        return true;
      case "tool_call":
      case "tool_call_update":
        this.onToolUpdate(u);
        return true;
      case "plan":
        this.onPlan(u.entries);
        return true;
      case "notice": {
        const title = (str(u.title) ?? "").trim();
        if (title === "") return true;
        const text = nonBlank(u.description) ? `${title} — ${u.description}` : title;
        if (u.severity === "error") this.errorNote(text);
        else this.note(text);
        return true;
      }
    }
    return false;
  }

  /** A turn ended: what waited is shown, the stream closes, and its tools are forgotten. */
  endTurn(): void {
    this.showDeferred();
    this.closeStream();
    this.tools.clear();
    this.deferred = [];
  }

  /** The conversation started over: a plan like the last one is news again. */
  cleared(): void {
    this.lastPlan = "";
  }

  // ---- streaming

  private streamChunk(type: "text" | "thinking", text: string): void {
    if (type === "text") this.showDeferred();
    if (!this.stream) {
      const id = this.nextId("acp-msg");
      this.stream = { id, blocks: [], open: false };
      this.host.emit(
        streamEvent({ type: "message_start", message: { id, type: "message", role: "assistant", model: this.host.model(), content: [] } }),
      );
    }
    const s = this.stream;
    const last = s.blocks[s.blocks.length - 1];
    if (!s.open || last.type !== type) {
      if (s.open) this.host.emit(streamEvent({ type: "content_block_stop", index: s.blocks.length - 1 }));
      s.blocks.push({ type, text: "" });
      s.open = true;
      this.host.emit(
        streamEvent({
          type: "content_block_start",
          index: s.blocks.length - 1,
          content_block: type === "text" ? { type: "text", text: "" } : { type: "thinking", thinking: "" },
        }),
      );
    }
    const block = s.blocks[s.blocks.length - 1];
    block.text += text;
    this.host.emit(
      streamEvent({
        type: "content_block_delta",
        index: s.blocks.length - 1,
        delta: type === "text" ? { type: "text_delta", text } : { type: "thinking_delta", thinking: text },
      }),
    );
  }

  private closeStream(): void {
    const s = this.stream;
    if (!s) return;
    this.stream = null;
    if (s.open) this.host.emit(streamEvent({ type: "content_block_stop", index: s.blocks.length - 1 }));
    this.host.emit(streamEvent({ type: "message_stop" }));
    const content = s.blocks.map((b) => (b.type === "text" ? { type: "text", text: b.text } : { type: "thinking", thinking: b.text }));
    this.host.emit({ type: "assistant", message: { id: s.id, type: "message", role: "assistant", model: this.host.model(), content } });
  }

  // ---- replay of an earlier conversation

  private replayChunk(speaker: "user" | "agent", u: Json): void {
    const messageId = str(u.messageId) ?? null;
    const b = this.replayBuffer;
    if (b && (b.speaker !== speaker || (b.messageId !== null && messageId !== null && b.messageId !== messageId)))
      this.flushReplay();
    this.replayBuffer ??= { speaker, messageId, text: "", pictures: [] };
    const buf = this.replayBuffer;
    buf.messageId ??= messageId;
    const c = u.content;
    if (speaker === "user" && isObj(c) && c.type === "image" && typeof c.data === "string")
      buf.pictures.push({ type: "image", source: { type: "base64", media_type: str(c.mimeType) ?? "image/png", data: c.data } });
    else buf.text += blockText(c) ?? "";
    if (!this.host.loading()) this.flushReplay();
  }

  /** The replayed message gathered so far goes out. */
  flushReplay(): void {
    const b = this.replayBuffer;
    if (!b) return;
    this.replayBuffer = null;
    if (b.speaker === "user") {
      const content = [...b.pictures, ...(b.text !== "" ? [{ type: "text", text: b.text }] : [])];
      if (content.length === 0) return;
      const msg: Json = { type: "user", message: { role: "user", content } };
      if (b.messageId) msg.uuid = b.messageId;
      this.emitContent(msg);
    } else if (b.text !== "") {
      this.emitContent({
        type: "assistant",
        message: { id: b.messageId ?? this.nextId("acp-msg"), role: "assistant", model: this.host.model(), content: [{ type: "text", text: b.text }] },
      });
    }
  }

  /** The load failed: nothing of it is shown as replay. */
  dropReplay(): void {
    this.replaying = false;
    this.replayBuffer = null;
  }

  // ---- tools and plans

  /** The record of a tool call, made at its first mention. */
  toolRecord(u: Json): AcpToolCall {
    const id = nonBlank(u.toolCallId) ?? this.nextId("acp-tool");
    let call = this.tools.get(id);
    if (!call) {
      call = newToolCall(id);
      this.tools.set(id, call);
    }
    return call;
  }

  private onToolUpdate(u: Json): void {
    const call = this.toolRecord(u);
    if (call.done) return;
    applyToolUpdate(call, u);
    const finished = isFinished(call);
    if (!this.host.live()) {
      this.flushReplay();
      this.showTool(call);
      if (finished) this.finishTool(call);
      return;
    }
    if (finished || call.status === "in_progress") {
      this.showTool(call);
      if (finished) this.finishTool(call);
    } else if (!call.shown) {
      this.closeStream();
      if (!this.deferred.includes(call.id)) this.deferred.push(call.id);
    }
  }

  /** Shows the deferred tools, all of them or those deferred before `until`. */
  private showDeferred(until?: string): void {
    const at = until === undefined ? -1 : this.deferred.indexOf(until);
    const ids = at < 0 ? this.deferred : this.deferred.slice(0, at);
    this.deferred = at < 0 ? [] : this.deferred.slice(at + 1);
    for (const id of ids) {
      const call = this.tools.get(id);
      if (call) this.emitTool(call);
    }
  }

  /** Shows a tool after every tool deferred before it, so cards keep the agent's order. */
  showTool(call: AcpToolCall): void {
    if (call.shown) return;
    this.showDeferred(this.deferred.includes(call.id) ? call.id : undefined);
    this.emitTool(call);
  }

  private emitTool(call: AcpToolCall): void {
    if (call.shown) return;
    this.closeStream();
    call.shown = true;
    const { name, input } = mapToolCall(call);
    this.emitContent({
      type: "assistant",
      message: { id: this.nextId("acp-msg"), role: "assistant", model: this.host.model(), content: [{ type: "tool_use", id: call.id, name, input }] },
    });
  }

  private finishTool(call: AcpToolCall): void {
    call.done = true;
    const structured = call.kind === "edit" ? mapToolCall(call).structured : undefined;
    this.emitContent(toolResultMessage(call.id, toolResultContent(call), call.status === "failed", structured));
  }

  private onPlan(entries: unknown): void {
    const todos = planTodos(entries);
    const key = JSON.stringify(todos);
    if (key === this.lastPlan) return;
    this.lastPlan = key;
    if (this.host.live()) {
      this.showDeferred();
      this.closeStream();
    } else {
      this.flushReplay();
    }
    const id = this.nextId("acp-plan");
    this.emitContent({
      type: "assistant",
      message: { id, role: "assistant", model: this.host.model(), content: [{ type: "tool_use", id, name: "TodoWrite", input: { todos } }] },
    });
    this.emitContent(toolResultMessage(id, "Plan updated", false));
  }
}
