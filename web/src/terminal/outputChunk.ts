// One chunk of a session's output as the output taps see it. Decoding every chunk of a terminal
// that prints fast to text is work for nobody: the taps mostly want to know whether a command mark
// is in it and what its end says. So the bytes are searched as they are, and only the part of the
// text a tap reads is decoded, when it reads it.
import { trimIncompleteUtf8 } from "./terminalLogic";

const decoder = new TextDecoder();
const LINE_FEED = 0x0a;
const BELL = 0x07;
const ESCAPE = 0x1b;
const STRING_INTRODUCER = 0x5d; // "]", after an escape: a string (a title, a mark) up to its terminator

export class OutputChunk {
  private decoded: string | null = null;

  /** `source`: the chunk's bytes after what the previous chunk left of a split character;
   *  `end`: where its last whole character ends (what follows goes with the next chunk). */
  private constructor(
    private readonly source: Uint8Array,
    private readonly end: number,
  ) {}

  /** The chunk that follows `carry` (the unfinished character the stream's previous chunk ended
   *  with), and what this one leaves unfinished in turn. */
  static after(carry: Uint8Array | undefined, bytes: Uint8Array): { chunk: OutputChunk; carry: Uint8Array | undefined } {
    let source = bytes;
    if (carry?.length) {
      source = new Uint8Array(carry.length + bytes.length);
      source.set(carry);
      source.set(bytes, carry.length);
    }
    const end = trimIncompleteUtf8(source).length;
    return { chunk: new OutputChunk(source, end), carry: end < source.length ? source.slice(end) : undefined };
  }

  /** An upper bound of the text's length: the bytes it is decoded from. */
  get length(): number {
    return this.end;
  }

  /** The whole text: a character split between chunks comes whole with the chunk that completes it. */
  get text(): string {
    return (this.decoded ??= decoder.decode(this.source.subarray(0, this.end)));
  }

  /** Whether the chunk's bytes hold `ascii` (a sequence of ASCII characters). */
  includes(ascii: string): boolean {
    return includesAscii(this.source, ascii, this.end);
  }

  /** The text after the last line feed, or null when the chunk ends no line. */
  afterLastLine(): string | null {
    const at = this.source.subarray(0, this.end).lastIndexOf(LINE_FEED);
    if (at < 0) return null;
    return this.decoded !== null ? this.decoded.slice(this.decoded.lastIndexOf("\n") + 1) : decoder.decode(this.source.subarray(at + 1, this.end));
  }

  /** The text after the first line feed among about the last `bytes` bytes, or null when that
   *  would begin inside an escape string (which, unlike a control sequence, may run over line
   *  ends) or there is no such line feed. Output cleaned of its control sequences ends as this
   *  text cleaned does. */
  lastLines(bytes: number): string | null {
    const from = this.end - bytes;
    if (from <= 0) return null;
    const at = this.source.subarray(0, this.end).indexOf(LINE_FEED, from);
    if (at < 0 || inEscapeString(this.source, at)) return null;
    return decoder.decode(this.source.subarray(at + 1, this.end));
  }

  /** The text of about the last `bytes` bytes, from the first whole character among them. */
  tail(bytes: number): string {
    let from = Math.max(0, this.end - bytes);
    while (from < this.end && (this.source[from] & 0xc0) === 0x80) from++;
    return decoder.decode(this.source.subarray(from, this.end));
  }
}

/** Whether `bytes` (up to `end`) hold `ascii`, a sequence of ASCII characters, searched without decoding. */
export function includesAscii(bytes: Uint8Array, ascii: string, end = bytes.length): boolean {
  // Found by its second character where it has one: the sequences searched for begin with an
  // escape, which coloured output holds every few words.
  const anchor = ascii.length > 1 ? 1 : 0;
  const code = ascii.charCodeAt(anchor);
  const last = end - ascii.length + anchor;
  for (let at = bytes.indexOf(code, anchor); at >= 0 && at <= last; at = bytes.indexOf(code, at + 1)) {
    const i = at - anchor;
    let j = 0;
    while (j < ascii.length && bytes[i + j] === ascii.charCodeAt(j)) j++;
    if (j === ascii.length) return true;
  }
  return false;
}

// Whether an escape string begun before `at` is still open there: no bell or string terminator
// follows its start.
function inEscapeString(bytes: Uint8Array, at: number): boolean {
  // Looked for by its second byte, for the reason given above.
  for (let i = at > 1 ? bytes.lastIndexOf(STRING_INTRODUCER, at - 1) : -1; i > 0; i = i > 1 ? bytes.lastIndexOf(STRING_INTRODUCER, i - 1) : -1) {
    if (bytes[i - 1] !== ESCAPE) continue;
    const body = bytes.subarray(i + 1, at);
    return body.indexOf(BELL) < 0 && !includesAscii(body, "\x1b\\");
  }
  return false;
}

/** The text of a string or an output chunk. */
export function textOf(text: string | OutputChunk): string {
  return typeof text === "string" ? text : text.text;
}
