// The stream-JSON lines the page writes to an agent, and the inbound shapes it reads besides the
// ones the chat model folds (model.ts). Adapters receive exactly these outbound objects.

export interface ImageBlock {
  type: "image";
  source: { type: "base64"; media_type: string; data: string };
}

export interface TextBlock {
  type: "text";
  text: string;
}

export interface UserMessageLine {
  type: "user";
  uuid?: string;
  message: { role: "user"; content: string | (ImageBlock | TextBlock)[] };
  parent_tool_use_id: null;
  session_id: string;
}

export interface ControlRequestLine {
  type: "control_request";
  request_id: string;
  request: { subtype: string; [key: string]: unknown };
}

export type ControlResponseBody =
  | { subtype: "success"; request_id: string; response?: Record<string, unknown> }
  | { subtype: "error"; request_id: string; error: string };

export interface ControlResponseLine {
  type: "control_response";
  response: ControlResponseBody;
}

/** Everything the page sends towards an agent (or its adapter). */
export type OutboundLine = UserMessageLine | ControlRequestLine | ControlResponseLine;

/** A picture attached to a user message. */
export interface Picture {
  mediaType: string;
  /** Base64 without the data-URL prefix. */
  data: string;
  /** A smaller data URL shown in the transcript, when one exists. */
  thumbnail?: string;
}

export function userContent(text: string, pictures: readonly Picture[]): UserMessageLine["message"]["content"] {
  if (pictures.length === 0) return text;
  const blocks: (ImageBlock | TextBlock)[] = pictures.map((p) => ({
    type: "image",
    source: { type: "base64", media_type: p.mediaType, data: p.data },
  }));
  if (text !== "") blocks.push({ type: "text", text });
  return blocks;
}

export function userMessageLine(text: string, pictures: readonly Picture[], uuid?: string): UserMessageLine {
  const line: UserMessageLine = {
    type: "user",
    message: { role: "user", content: userContent(text, pictures) },
    parent_tool_use_id: null,
    session_id: "",
  };
  if (uuid) line.uuid = uuid;
  return line;
}

export function successLine(requestId: string, response: Record<string, unknown> = {}): ControlResponseLine {
  return { type: "control_response", response: { subtype: "success", request_id: requestId, response } };
}

export function errorLine(requestId: string, error: string): ControlResponseLine {
  return { type: "control_response", response: { subtype: "error", request_id: requestId, error } };
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** One line of an agent's output or transcript; anything but a JSON object is none. */
export function parseRecord(line: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(line);
    return isRecord(v) ? v : null;
  } catch {
    return null;
  }
}
