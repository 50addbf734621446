// Codex thread items as the tool calls and tool results of the chat.
import { isObj, nonBlank, num, str, type Json } from "../adapterKit";
import { deletionHunk, hunksToEdits, parseUnifiedDiff } from "./unifiedDiff";

export interface ToolUse {
  id: string;
  name: string;
  input: Json;
}

export interface ToolResult {
  id: string;
  content: unknown;
  isError: boolean;
  structured?: Json;
}

export const STREAMED_OUTPUT_KEEP = 60_000;
const OUTPUT_KEEP = 30_000;

// ---- commands

export function commandToolUse(id: string, item: Json): ToolUse {
  const command = str(item.command) ?? "";
  const actions = Array.isArray(item.commandActions) ? item.commandActions.filter(isObj) : [];
  if (actions.length === 1) {
    const a = actions[0];
    if (a.type === "read" && nonBlank(a.path)) return { id, name: "Read", input: { file_path: a.path, command } };
    if (a.type === "listFiles") return { id, name: "LS", input: { path: nonBlank(a.path) ?? ".", command } };
    if (a.type === "search" && nonBlank(a.query)) {
      const input: Json = { pattern: a.query };
      if (nonBlank(a.path)) input.path = a.path;
      input.command = command;
      return { id, name: "Grep", input };
    }
  }
  return { id, name: "Bash", input: { command } };
}

export function commandResult(id: string, item: Json, streamed: string): ToolResult {
  if (item.status === "declined") return { id, content: "The user declined this command.", isError: true };
  let output = str(item.aggregatedOutput) ?? streamed;
  if (output.length > OUTPUT_KEEP) output = "… (earlier output cut)\n" + output.slice(-OUTPUT_KEEP);
  const exit = num(item.exitCode);
  if (exit !== undefined && exit !== 0) output = output === "" ? `Exit code ${exit}` : `${output}\nExit code ${exit}`;
  return { id, content: output, isError: item.status === "failed" || (exit !== undefined && exit !== 0) };
}

// ---- file changes

export interface FileChange {
  path: string;
  kind: "add" | "delete" | "update";
  diff: string;
  movePath?: string;
}

function changeKind(v: unknown): "add" | "delete" | "update" {
  return v === "add" || v === "delete" ? v : "update";
}

/** Changes from an item's list, or from the older approval's map of path → change. */
export function readChanges(v: unknown): FileChange[] {
  if (Array.isArray(v)) {
    return v.filter(isObj).flatMap((c) => {
      const path = str(c.path);
      if (path === undefined) return [];
      const kind = isObj(c.kind) ? c.kind : { type: c.kind };
      const change: FileChange = { path, kind: changeKind(kind.type), diff: str(c.diff) ?? "" };
      if (nonBlank(kind.move_path)) change.movePath = kind.move_path;
      return [change];
    });
  }
  if (!isObj(v)) return [];
  return Object.entries(v).flatMap(([path, c]) => {
    if (!isObj(c)) return [];
    const change: FileChange = {
      path,
      kind: changeKind(c.type),
      diff: str(c.content) ?? str(c.unified_diff) ?? "",
    };
    if (nonBlank(c.move_path)) change.movePath = c.move_path;
    return [change];
  });
}

export function changeToolId(itemId: string, index: number): string {
  return index === 0 ? itemId : `${itemId}#${index}`;
}

function withoutFinalBreak(text: string): string {
  return text.endsWith("\n") ? text.slice(0, -1) : text;
}

export function changeToolUse(id: string, c: FileChange): ToolUse {
  if (c.kind === "add") return { id, name: "Write", input: { file_path: c.path, content: withoutFinalBreak(c.diff) } };
  if (c.kind === "delete")
    return { id, name: "Edit", input: { file_path: c.path, old_string: withoutFinalBreak(c.diff), new_string: "" } };
  const input: Json = { file_path: c.path, edits: hunksToEdits(parseUnifiedDiff(c.diff)) };
  if (c.movePath) input.move_path = c.movePath;
  return { id, name: "Edit", input };
}

export function changeResult(id: string, c: FileChange, status: unknown): ToolResult {
  if (status === "declined") return { id, content: "The user declined this change.", isError: true };
  if (status === "failed") return { id, content: `Couldn't change ${c.path}.`, isError: true };
  const verb = c.kind === "add" ? "Created" : c.kind === "delete" ? "Deleted" : "Updated";
  const moved = c.movePath ? ` (moved to ${c.movePath})` : "";
  const structured: Json =
    c.kind === "add"
      ? { type: "create", filePath: c.path, content: withoutFinalBreak(c.diff) }
      : {
          type: "update",
          filePath: c.path,
          structuredPatch: c.kind === "delete" ? [deletionHunk(c.diff)] : parseUnifiedDiff(c.diff),
        };
  return { id, content: `${verb} ${c.path}${moved}`, isError: false, structured };
}

// ---- other tools

function argumentsObject(v: unknown): Json {
  if (isObj(v)) return v;
  if (v === null || v === undefined) return {};
  return { arguments: v };
}

function pictureBlock(mediaType: string, data: string): Json {
  return { type: "image", source: { type: "base64", media_type: mediaType, data } };
}

function dataUrlPicture(url: string): Json | null {
  const m = /^data:([^;,]+);base64,(.*)$/s.exec(url);
  return m ? pictureBlock(m[1], m[2]) : null;
}

export function mcpToolUse(id: string, item: Json): ToolUse {
  return {
    id,
    name: `mcp__${nonBlank(item.server) ?? "mcp"}__${nonBlank(item.tool) ?? "tool"}`,
    input: argumentsObject(item.arguments),
  };
}

export function mcpResult(id: string, item: Json): ToolResult {
  if (isObj(item.error) && typeof item.error.message === "string")
    return { id, content: item.error.message || "The tool call failed.", isError: true };
  const result = isObj(item.result) ? item.result : {};
  const blocks: Json[] = [];
  for (const c of Array.isArray(result.content) ? result.content : []) {
    if (isObj(c) && c.type === "text" && typeof c.text === "string") blocks.push({ type: "text", text: c.text });
    else if (isObj(c) && c.type === "image" && typeof c.data === "string")
      blocks.push(pictureBlock(str(c.mimeType) ?? "image/png", c.data));
    else blocks.push({ type: "text", text: JSON.stringify(c) });
  }
  if (blocks.length === 0 && result.structuredContent !== undefined)
    blocks.push({ type: "text", text: JSON.stringify(result.structuredContent) });
  return { id, content: blocks, isError: item.status === "failed" };
}

export function dynamicToolUse(id: string, item: Json): ToolUse {
  const tool = nonBlank(item.tool) ?? "tool";
  const name = nonBlank(item.namespace) ? `${item.namespace}__${tool}` : tool;
  return { id, name, input: argumentsObject(item.arguments) };
}

export function dynamicResult(id: string, item: Json): ToolResult {
  const blocks: Json[] = [];
  for (const c of Array.isArray(item.contentItems) ? item.contentItems : []) {
    if (!isObj(c)) continue;
    if (c.type === "inputText" && typeof c.text === "string") blocks.push({ type: "text", text: c.text });
    else if (c.type === "inputImage" && typeof c.imageUrl === "string") {
      const pic = dataUrlPicture(c.imageUrl);
      if (pic) blocks.push(pic);
    }
  }
  return { id, content: blocks, isError: item.status === "failed" || item.success === false };
}

export function webSearchToolUse(id: string, item: Json): ToolUse {
  const action = isObj(item.action) ? item.action : {};
  if ((action.type === "openPage" || action.type === "findInPage") && nonBlank(action.url)) {
    const input: Json = { url: action.url };
    if (nonBlank(action.pattern)) input.pattern = action.pattern;
    return { id, name: "WebFetch", input };
  }
  const queries = Array.isArray(action.queries) ? action.queries.filter((q: unknown) => typeof q === "string") : [];
  const query = nonBlank(action.query) ?? (queries.length > 0 ? queries.join(", ") : str(item.query) ?? "");
  return { id, name: "WebSearch", input: { query } };
}

/** Tool uses of the simple item kinds; null for kinds that are not tools. */
export function simpleToolUse(id: string, item: Json): ToolUse | null {
  switch (item.type) {
    case "mcpToolCall":
      return mcpToolUse(id, item);
    case "dynamicToolCall":
      return dynamicToolUse(id, item);
    case "webSearch":
      return webSearchToolUse(id, item);
    case "imageView":
      return { id, name: "Read", input: { file_path: str(item.path) ?? "" } };
    case "collabAgentToolCall": {
      const input: Json = { prompt: str(item.prompt) ?? "" };
      if (nonBlank(item.model)) input.model = item.model;
      return { id, name: `agent_${nonBlank(item.tool) ?? "call"}`, input };
    }
    case "imageGeneration":
      return { id, name: "ImageGeneration", input: nonBlank(item.revisedPrompt) ? { prompt: item.revisedPrompt } : {} };
    default:
      return null;
  }
}

export function simpleResult(id: string, item: Json): ToolResult {
  switch (item.type) {
    case "mcpToolCall":
      return mcpResult(id, item);
    case "dynamicToolCall":
      return dynamicResult(id, item);
    case "collabAgentToolCall":
      return { id, content: str(item.status) ?? "", isError: item.status === "failed" };
    case "imageGeneration":
      return {
        id,
        content: nonBlank(item.savedPath) ? `Saved to ${item.savedPath}` : "",
        isError: item.status === "failed",
      };
    default:
      return { id, content: "", isError: false };
  }
}

// ---- plans

export interface Todo {
  content: string;
  status: "pending" | "in_progress" | "completed";
  activeForm: string;
}

export function planTodos(plan: unknown): Todo[] {
  if (!Array.isArray(plan)) return [];
  return plan.filter(isObj).flatMap((s) => {
    const step = nonBlank(s.step);
    if (step === undefined) return [];
    const status = s.status === "inProgress" ? "in_progress" : s.status === "completed" ? "completed" : "pending";
    return [{ content: step, status, activeForm: step } as Todo];
  });
}
