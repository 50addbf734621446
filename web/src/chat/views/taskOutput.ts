// The output of a background shell command as the task panel shows it: a byte-counted tail buffer
// merged from the agent's answers, the kept buffers of recently opened tasks, the reader that polls
// the agent, and the texts the panel words from them.
import { errorText } from "../../ipc/errors";
import { LruCache } from "../../lib/lru";

/** What the agent answers to "get_task_output". */
export interface TaskOutputAnswer {
  output: string;
  totalBytes: number | null;
  truncated: boolean;
}

/** A piece of the whole output: `text` holds `bytes` UTF-8 bytes starting at byte `start` of `total`. */
export interface OutputBuffer {
  text: string;
  bytes: number;
  start: number;
  total: number;
  /** The whole output was loaded from its file once: the buffer may then keep more. */
  full: boolean;
  /** Read after the task ended: its output cannot change any more. */
  final: boolean;
}

export const TAIL_LIMIT = 524_288;
export const FULL_LIMIT = 4_194_304;
export const POLL_MS = 1_000;
export const RETRY_MS = 4_000;
export const KEPT_TASKS = 16;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export const byteLength = (text: string): number => encoder.encode(text).length;

/** The last `n` bytes of `text`, moved forward to the start of a character when the cut falls inside one. */
function tailBytes(text: string, n: number): { text: string; bytes: number } {
  const all = encoder.encode(text);
  if (n >= all.length) return { text, bytes: all.length };
  let from = all.length - Math.max(0, n);
  while (from < all.length && (all[from] & 0xc0) === 0x80) from++;
  return { text: decoder.decode(all.subarray(from)), bytes: all.length - from };
}

function cutTo(buf: OutputBuffer, limit: number): OutputBuffer {
  if (buf.bytes <= limit) return buf;
  const kept = tailBytes(buf.text, limit);
  return { ...buf, text: kept.text, bytes: kept.bytes, start: buf.start + (buf.bytes - kept.bytes) };
}

/** Folds one answer into the buffer (null before the first). */
export function mergeOutput(buf: OutputBuffer | null, a: TaskOutputAnswer): OutputBuffer {
  const size = byteLength(a.output);
  const replaced = (): OutputBuffer => {
    const total = a.totalBytes ?? size;
    const start = a.truncated ? Math.max(1, total - size) : 0;
    return cutTo({ text: a.output, bytes: size, start, total, full: false, final: false }, TAIL_LIMIT);
  };
  if (!buf || a.totalBytes == null || a.totalBytes < buf.total) return replaced();
  if (a.totalBytes === buf.total) return buf;
  const growth = a.totalBytes - buf.total;
  if (growth > size) return replaced();
  const added = tailBytes(a.output, growth);
  const grown = { ...buf, text: buf.text + added.text, bytes: buf.bytes + added.bytes, total: a.totalBytes };
  return cutTo(grown, buf.full ? FULL_LIMIT : TAIL_LIMIT);
}

/** The buffer after the whole output was read from its file. */
export function wholeOutput(text: string, final: boolean): OutputBuffer {
  const bytes = byteLength(text);
  return cutTo({ text, bytes, start: 0, total: bytes, full: true, final }, FULL_LIMIT);
}

// CSI sequences, OSC sequences (ended by BEL or ST) and character-set selections.
const CONTROL_SEQUENCES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()*+][ -~]/g;

/** The text the pane shows: no control sequences, each line only as its last carriage return left it. */
export function shownText(raw: string): string {
  const lines = raw.replace(CONTROL_SEQUENCES, "").replace(/\r+\n/g, "\n").split("\n");
  return lines
    .map((line) => line.slice(line.lastIndexOf("\r") + 1))
    .join("\n")
    .replace(/\n+$/, "");
}

const OUTPUT_FILE = /Output is being written to:?\s+(\S+?\.output)(?=$|\s|[.,;)"'](?:\s|$))/;

/** The file a background command's output goes to, as the starting call's result names it. */
export function outputFile(result: string | undefined): string | null {
  return result ? (OUTPUT_FILE.exec(result)?.[1] ?? null) : null;
}

/** The buffers of the most recently used tasks, so that a reopened task shows its output at once. */
export const keptOutputs = new LruCache<OutputBuffer>(KEPT_TASKS);

export const outputKey = (chatId: string, taskId: string): string => `${chatId}\u0000${taskId}`;

export interface OutputReader {
  read(): Promise<TaskOutputAnswer>;
  /** Polls while true; an ended task is read once. */
  live: boolean;
  onAnswer(a: TaskOutputAnswer): void;
  onError(message: string): void;
}

const GONE = /no shell or monitor task/i;

/** Starts reading at once; answers the function that stops it. */
export function startOutputReader(r: OutputReader): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = async () => {
    try {
      const a = await r.read();
      if (stopped) return;
      r.onAnswer(a);
      if (r.live) timer = setTimeout(run, POLL_MS);
    } catch (e) {
      if (stopped) return;
      const message = errorText(e);
      r.onError(message);
      if (r.live && !GONE.test(message)) timer = setTimeout(run, RETRY_MS);
    }
  };
  void run();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
