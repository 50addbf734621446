// The shapes of the chat model that the views read. They mirror the chat model's own records so the
// derived views stay pure functions that tests can feed with plain objects.

export type ToolStatus = "running" | "done" | "error" | "stopped";

export interface ViewToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
  status: ToolStatus;
  parentId?: string | null;
  output?: string;
  structured?: unknown;
  images?: string[];
}

export type ViewItem =
  | { kind: "user"; id: string; text: string; images: number; previews?: string[]; uuid?: string; queued?: boolean; unsent?: boolean }
  | { kind: "text"; id: string; text: string; streaming: boolean }
  | { kind: "tool"; id: string }
  | { kind: "notice"; id: string; text: string; tone: string; limit?: unknown; compact?: unknown };
