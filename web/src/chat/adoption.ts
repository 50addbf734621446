// A chat this page adopted as it runs: its agent worked on while the page's web process was
// replaced. The page rebuilds the conversation from the agent's transcript, as a resumed chat is,
// and then takes the agent's output from the moment the old page was gone. What of that output the
// transcript already holds (a message the agent finished meanwhile) is left out, and so is the
// streaming of a message whose start the page never saw: the message itself shows once finished.
import { isRecord, parseRecord } from "./protocol";

/** What a transcript holds, by the ids the agent's output names it with. */
export interface Transcribed {
  uuids: Set<string>;
  messages: Set<string>;
}

export function transcribed(lines: readonly string[]): Transcribed {
  const out: Transcribed = { uuids: new Set(), messages: new Set() };
  for (const line of lines) {
    const entry = parseRecord(line);
    if (!entry) continue;
    if (typeof entry.uuid === "string") out.uuids.add(entry.uuid);
    if (entry.type === "assistant" && isRecord(entry.message) && typeof entry.message.id === "string") out.messages.add(entry.message.id);
  }
  return out;
}

/** Answers for each line of the adopted agent's output whether the page takes it. */
export function adoptionFilter(known: Transcribed): (msg: Record<string, unknown>) => boolean {
  // Whether the message streaming now started where this page saw it.
  let streaming = false;
  return (msg) => {
    if (typeof msg.uuid === "string" && known.uuids.has(msg.uuid)) return false;
    if (msg.type !== "stream_event" || msg.parent_tool_use_id != null) return true;
    const event = isRecord(msg.event) ? msg.event : {};
    if (event.type === "message_start") {
      const id = isRecord(event.message) ? event.message.id : null;
      streaming = !(typeof id === "string" && known.messages.has(id));
    }
    return streaming;
  };
}
