// Flow-control credit of the agents' output: the back end stops reading an agent while too much
// of what it relayed is unacknowledged, so every "chat-event" the page takes is counted here and
// given back with `chat_ack` once 64 KiB or more of one chat's lines were processed.

/** Bytes of one chat handed back in one acknowledgement at least. */
export const ACK_BATCH = 65_536;

/** The UTF-8 length of a string (what the back end counted when it relayed the line). */
export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

/** Counts processed lines per chat and sends the credit in batches through `ack`. */
export function lineAcknowledger(ack: (id: string, bytes: number) => void): (id: string, line: string) => void {
  const pending = new Map<string, number>();
  return (id, line) => {
    const total = (pending.get(id) ?? 0) + utf8Length(line);
    if (total < ACK_BATCH) {
      pending.set(id, total);
      return;
    }
    pending.delete(id);
    ack(id, total);
  };
}
