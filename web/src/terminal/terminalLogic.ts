// Pure pieces of the terminal view: replay trimming, start-command rules, the login detector and the writer queue.

/** Drops an incomplete UTF-8 sequence at the end (at most 3 continuation bytes and their lead). */
export function trimIncompleteUtf8(bytes: Uint8Array): Uint8Array {
  const n = bytes.length;
  let cont = 0;
  while (cont < 3 && cont < n && (bytes[n - 1 - cont] & 0xc0) === 0x80) cont++;
  const leadAt = n - 1 - cont;
  if (leadAt < 0) return bytes;
  const lead = bytes[leadAt];
  const need = lead >= 0xf0 && lead < 0xf8 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
  if (lead < 0xc0 || need <= cont) return bytes;
  return bytes.subarray(0, leadAt);
}

/** True when a command line runs the program claude (optionally with a folder path and NAME=value words before it). */
export function runsClaude(command: string): boolean {
  return /(^|[;&|])\s*(?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*(?:\S*\/)?claude(?=\s|$)/.test(command);
}

/** The start command of a shell session, or null. */
export function startCommandFor(startCommand: string | null | undefined, autoStart: string | null | undefined, hasChat: boolean): string | null {
  const cmd = (startCommand && startCommand.trim() ? startCommand : autoStart ?? "").trim();
  if (!cmd) return null;
  if (hasChat && runsClaude(cmd)) return null;
  return cmd;
}

const ESC = "\x1b";

/** The text without terminal escape sequences and carriage returns. */
export function stripEscapes(text: string): string {
  return text.replace(/\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[@-_]/g, "").replace(/\r/g, "");
}

/** Marks only a logged-in shell prints: bracketed paste, a title or prompt sequence, "Last login: ". */
export function sawLoginMarkers(text: string): boolean {
  if (text.includes(`${ESC}[?2004h`) || /\x1b\](?:0|1|2|7|133);/.test(text)) return true;
  return /(^|\n)Last login: /.test(stripEscapes(text));
}

/** Whether the output of an argument-vector session shows that the login went through. */
export function loginDetected(text: string): boolean {
  if (!text) return false;
  if (sawLoginMarkers(text)) return true;
  const clean = stripEscapes(text);
  const last = clean.slice(clean.lastIndexOf("\n") + 1);
  if (last.length < 1 || last.length > 200) return false;
  const m = /([$#%>]) ?$/.exec(last);
  if (!m) return false;
  const before = last.slice(0, m.index);
  return !/[$#%>]$/.test(before);
}

/** Keeps a session's writes and pastes in order; a failing step does not stop the queue. A queue
 *  made `held` keeps everything until `open`: keys typed before the session exists reach it, in
 *  order, once it does. */
export class WriterQueue {
  private chain: Promise<void>;
  private release: () => void = () => undefined;
  private disposed = false;
  emitting = false;

  constructor(
    private send: (text: string) => Promise<unknown>,
    { held = false } = {},
  ) {
    this.chain = held ? new Promise((resolve) => (this.release = resolve)) : Promise.resolve();
  }

  /** Lets a held queue send what it kept and what comes after. */
  open(): void {
    this.release();
  }

  private enqueue(step: () => Promise<void>): void {
    this.chain = this.chain.then(() => (this.disposed ? undefined : step())).catch(() => undefined);
  }

  write(text: string): void {
    this.enqueue(async () => {
      await this.send(text);
    });
  }

  paste(producer: () => Promise<string> | string, intercept?: (text: string) => boolean): void {
    this.enqueue(async () => {
      const text = await producer();
      if (!text) return;
      let taken = false;
      if (intercept) {
        this.emitting = true;
        try {
          taken = intercept(text);
        } finally {
          this.emitting = false;
        }
      }
      if (!taken) await this.send(text);
    });
  }

  idle(): Promise<void> {
    return this.chain;
  }

  dispose(): void {
    this.disposed = true;
  }
}

/** Keys that are terminal reports and never broadcast. */
export function isTerminalReport(data: string): boolean {
  return data.startsWith(`${ESC}[<`) || data.startsWith(`${ESC}[M`) || data.startsWith(`${ESC}]`) || data === `${ESC}[I` || data === `${ESC}[O`;
}

/** The grid a fit proposes, taken whole: the fit counts only whole cells, so the last row never
 *  clips, and a row less left a full-screen program's bottom line a row short of the block's foot. */
export function fittedGrid(proposed: { cols: number; rows: number } | undefined): { cols: number; rows: number } | null {
  if (!proposed) return null;
  const { cols, rows } = proposed;
  if (!Number.isFinite(cols) || !Number.isFinite(rows) || rows <= 2 || cols < 1) return null;
  return { cols, rows };
}
