// The shapes of the chat model that the views read.
export type { ToolStatus, ToolCall as ViewToolCall, ChatItem as ViewItem } from "../model";
