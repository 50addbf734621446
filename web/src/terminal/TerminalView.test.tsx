import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ACK_BATCH, ptyBusSessionsHeld, resetPtyBusForTests } from "./ptyBus";
import { liveRendererCount, terminalOf } from "../state/terminalRegistry";
import { useTerminalPresence } from "../state/terminalStores";
import { useSettings, DEFAULT_SETTINGS } from "../state/settings";
import { useWorkspaceState } from "../state/workspaceState";
import { useConfirm } from "../common/confirm";
import { useToasts } from "../common/toasts";
import { onPageEvent } from "../lib/events";
import { startTypeAhead } from "../lib/typeAhead";
import { emitPageEvent } from "../lib/events";
import { usePrompts } from "../library/promptLibrary";
import { FillDialog } from "../library/FillDialog";
import { forgetCellsForTests, rememberCell } from "./cellSize";
import { fontStack } from "../theme/themes";

const terms: FakeTerminal[] = [];

class FakeTerminal {
  options: Record<string, unknown>;
  cols = 80;
  rows = 24;
  written: string[] = [];
  modes = { mouseTrackingMode: "none" };
  buffer = { active: { type: "normal", length: 0, getLine: () => undefined } };
  unicode = { activeVersion: "6" };
  onDataCb: ((d: string) => void) | null = null;
  textarea = document.createElement("textarea");
  osc = new Map<number, (payload: string) => boolean>();
  keys: ((e: KeyboardEvent) => boolean) | null = null;
  parser = {
    registerOscHandler: (n: number, h: (payload: string) => boolean) => {
      this.osc.set(n, h);
      return { dispose() {} };
    },
  };
  constructor(options: Record<string, unknown>) {
    this.options = options;
    terms.push(this);
  }
  loadAddon() {}
  openedIn: HTMLElement[] = [];
  open(parent: HTMLElement) { this.openedIn.push(parent); }
  write(data: string | Uint8Array, cb?: () => void) {
    this.written.push(typeof data === "string" ? data : new TextDecoder().decode(data));
    cb?.();
  }
  resizeCb: ((size: { cols: number; rows: number }) => void) | null = null;
  resize(c: number, r: number) {
    const changed = c !== this.cols || r !== this.rows;
    this.cols = c;
    this.rows = r;
    if (changed) this.resizeCb?.({ cols: c, rows: r });
  }
  attachCustomKeyEventHandler(h: (e: KeyboardEvent) => boolean) { this.keys = h; }
  registerLinkProvider() { return { dispose() {} }; }
  registerMarker() { return undefined; }
  selectAll() {}
  onResize(cb: (size: { cols: number; rows: number }) => void) {
    this.resizeCb = cb;
    return { dispose() {} };
  }
  onData(cb: (d: string) => void) { this.onDataCb = cb; return { dispose() {} }; }
  onBinary() { return { dispose() {} }; }
  onBell() { return { dispose() {} }; }
  onRender() { return { dispose() {} }; }
  onWriteParsed() { return { dispose() {} }; }
  onTitleChange() { return { dispose() {} }; }
  focused = 0;
  focus() { this.focused++; }
  refresh() {}
  clearTextureAtlas() {}
  clear() {}
  pasted: string[] = [];
  paste(text: string) { this.pasted.push(text); }
  getSelection() { return ""; }
  disposed = false;
  dispose() { this.disposed = true; }
}

vi.mock("@xterm/xterm", () => ({ Terminal: FakeTerminal }));
vi.mock("@xterm/xterm/css/xterm.css", () => ({}));
// The grid a shown terminal's fit proposes.
const fitProposal = vi.hoisted(() => ({ cols: 100, rows: 31 }));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: class { proposeDimensions() { return { ...fitProposal }; } fit() {} } }));
vi.mock("@xterm/addon-search", () => ({ SearchAddon: class {} }));
vi.mock("@xterm/addon-web-links", () => ({ WebLinksAddon: class {} }));
vi.mock("./graphemes", () => ({ applyGraphemeWidths: () => undefined }));
const webgl: { disposed: boolean }[] = [];
vi.mock("@xterm/addon-webgl", () => ({
  WebglAddon: class {
    disposed = false;
    constructor() { webgl.push(this); }
    onContextLoss() {}
    dispose() { this.disposed = true; }
  },
}));

const { TerminalView, BLINK_TIMEOUT_MS } = await import("./TerminalView");

let bridge: FakeBridge;
const b64 = (s: string) => btoa(s);

beforeEach(() => {
  terms.length = 0;
  webgl.length = 0;
  resetPtyBusForTests();
  useTerminalPresence.setState({ ids: {}, pty: {} });
  useSettings.setState({ ...DEFAULT_SETTINGS });
  Object.assign(fitProposal, { cols: 100, rows: 31 });
  bridge = installFakeBridge({
    pty_load_scrollback: () => [],
    pty_create: () => null,
    pty_kill: () => null,
    pty_write: () => null,
    pty_resize: () => null,
    pty_ack: () => null,
    pty_on_screen: () => null,
  });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 500 });
  // The cell a shown terminal of the default font measured: a hidden one fits its 800x500 box by
  // it to the grid the fit addon proposes for a shown one.
  forgetCellsForTests();
  rememberCell({ fontFamily: fontStack(DEFAULT_SETTINGS.fontFamilyId), fontSize: DEFAULT_SETTINGS.defaultFontSize, lineHeight: DEFAULT_SETTINGS.defaultLineHeight }, { width: 7.8, height: 16 });
});
afterEach(() => vi.useRealTimers());

async function flush() {
  for (let i = 0; i < 10; i++) await act(async () => undefined);
}

/** The terminals' boxes become width x height and the window says it resized: each view refits. */
async function refitIn(width: number, height: number) {
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => width });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => height });
  window.dispatchEvent(new Event("resize"));
  await act(async () => void (await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))));
  await flush();
}

describe("terminal view", () => {
  it("replays saved scrollback as the back end answers it, makes the session meanwhile, and holds live output until after the replay", async () => {
    let resolveLoad!: (v: number[]) => void;
    bridge.handlers.pty_load_scrollback = () => new Promise((r) => (resolveLoad = r));
    render(<TerminalView sessionId="s1" workspaceId="w" active={false} initialCwd="/p" />);
    await flush();
    // Asked for in this order, the session without waiting for the scrollback.
    expect(bridge.calls.map(([cmd]) => cmd).filter((cmd) => cmd === "pty_load_scrollback" || cmd === "pty_create")).toEqual(["pty_load_scrollback", "pty_create"]);
    bridge.emit("pty-data", { id: "s1", data: b64("live") });
    // The answer ends with the back end's notice; the view adds nothing of its own, which the
    // back end's copy would lack.
    resolveLoad([...new TextEncoder().encode("ok\r\n— scrollback restored —\r\n")]);
    await flush();
    const t = terms[0];
    expect(t.written.join("")).toBe("ok\r\n— scrollback restored —\r\nlive");
    const create = bridge.callsOf("pty_create")[0];
    expect(create).toMatchObject({ id: "s1", cols: 100, rows: 31, workspaceId: "w", cwd: "/p", argv: null });
    expect(create.launchToken).toMatch(/^[0-9a-f]{32}$/);
    expect(useTerminalPresence.getState().pty.s1).toBe(true);
  });

  it("replays the saved scrollback at the grid it was drawn at, then fits and remembers the new grid", async () => {
    localStorage.setItem("caldrow.scrollbackGrid.v1", JSON.stringify({ s9: { cols: 40, rows: 10 } }));
    let resolveLoad!: (v: number[]) => void;
    bridge.handlers.pty_load_scrollback = () => new Promise((r) => (resolveLoad = r));
    render(<TerminalView sessionId="s9" workspaceId="w" active={false} />);
    await flush();
    const t = terms[0];
    const seen: string[] = [];
    const write = t.write.bind(t);
    t.write = (data, cb) => (seen.push(`${t.cols}x${t.rows}`), write(data, cb));
    // Saved before the back end noted grids: the grid this page remembers, then each noted one.
    resolveLoad([...new TextEncoder().encode("saved\x1b_caldrow-grid;60;12\x1b\\wider")]);
    await flush();
    expect(seen.slice(0, 2)).toEqual(["40x10", "60x12"]);
    expect(t.written.slice(0, 2)).toEqual(["saved", "wider"]);
    expect(bridge.callsOf("pty_create")[0]).toMatchObject({ cols: 100, rows: 31 });
    expect([t.cols, t.rows]).toEqual([100, 31]);
    expect(bridge.callsOf("pty_resize")).toEqual([]);
    expect(JSON.parse(localStorage.getItem("caldrow.scrollbackGrid.v1")!).s9).toEqual({ cols: 100, rows: 31 });
  });

  it("keeps the replay's grids until the emulator has parsed the replay, whatever fits meanwhile, then takes the box's", async () => {
    render(<TerminalView sessionId="s10" workspaceId="w" active={false} />);
    const t = terms[0];
    // The emulator parses a write later, in its own time: its callbacks wait here.
    const parsing: (() => void)[] = [];
    const seen: string[] = [];
    t.write = (data, cb) => {
      seen.push(`${t.cols}x${t.rows}`);
      t.written.push(typeof data === "string" ? data : new TextDecoder().decode(data));
      if (cb) parsing.push(cb);
    };
    let resolveLoad!: (v: number[]) => void;
    bridge.handlers.pty_load_scrollback = () => new Promise((r) => (resolveLoad = r));
    await flush();
    resolveLoad([...new TextEncoder().encode("\x1b_caldrow-grid;40;10\x1b\\narrow\x1b_caldrow-grid;60;12\x1b\\wider")]);
    await flush();
    expect([t.cols, t.rows]).toEqual([40, 10]);
    // The window grows while the emulator parses: the view fits.
    await refitIn(950, 640);
    expect([t.cols, t.rows]).toEqual([40, 10]);
    // The session is made at the grid the box holds, not the replay's, and told of none meanwhile.
    expect(bridge.callsOf("pty_create")[0]).toMatchObject({ cols: 100, rows: 31 });
    expect(bridge.callsOf("pty_resize")).toEqual([]);
    parsing.shift()!();
    await flush();
    await refitIn(950, 640);
    expect([t.cols, t.rows]).toEqual([60, 12]);
    parsing.shift()!();
    await flush();
    // Drawn: the terminal takes the box's grid, and the session hears of no other.
    expect(seen).toEqual(["40x10", "60x12"]);
    expect([t.cols, t.rows]).toEqual([120, 40]);
    expect(bridge.callsOf("pty_resize")).toEqual([{ id: "s10", cols: 120, rows: 40 }]);
  });

  it("sends no launch token when typing claude should not open a chat", async () => {
    useSettings.setState({ claudeOpensChat: false });
    render(<TerminalView sessionId="s2" workspaceId="w" active={false} />);
    await flush();
    expect(bridge.callsOf("pty_create")[0].launchToken).toBeNull();
  });

  it("ends a session the window left running before a reload and starts afresh, keeping the scrollback it replayed", async () => {
    let first = true;
    bridge.handlers.pty_create = () => {
      if (first) {
        first = false;
        throw "session already exists: s3";
      }
      return null;
    };
    bridge.handlers.pty_kill = () => {
      setTimeout(() => bridge.emit("pty-exit", { id: "s3", code: null }), 0);
      return null;
    };
    vi.useFakeTimers();
    render(<TerminalView sessionId="s3" workspaceId="w" active={false} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: "s3", keepScrollback: true }]);
    expect(bridge.callsOf("pty_create")).toHaveLength(2);
    expect(terms[0].written.join("")).not.toContain("session exited");
    expect(useTerminalPresence.getState().pty.s3).toBe(true);
  });

  it("takes over as it runs a session that outlived the page's web process: nothing ended, typed or waited for", async () => {
    const { useConnectionStatus } = await import("../state/terminalStores");
    const { somethingRunning } = await import("./watchers");
    const shown: Record<string, string> = { loop: "$ ./count\r\n\x1b]133;C\x07tick 6\r\n", ssh: "$ ssh host\r\nme@host:~$ " };
    bridge.handlers.pty_load_scrollback = (args) => [...new TextEncoder().encode(shown[(args as { id: string }).id])];
    bridge.handlers.pty_create = (args) => ({ launchToken: (args as { argv: unknown }).argv ? null : "f".repeat(32), resumed: true });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shell = render(<TerminalView sessionId="loop" workspaceId="w" active={false} startCommand="npm run dev" />);
    const remote = render(<TerminalView sessionId="ssh" workspaceId="w" active={false} argv={["ssh", "host"]} />);
    await flush();
    bridge.emit("pty-data", { id: "loop", data: b64("tick 7\r\n") });
    await act(async () => void (await vi.advanceTimersByTimeAsync(61_000)));
    // Shown as it was, without the seam that ends an earlier run, and followed by what it prints on.
    expect(terms[0].written.join("")).toBe(`${shown.loop}tick 7\r\n`);
    expect(terms[1].written.join("")).toBe(shown.ssh);
    // What runs in it runs for the page too (closing its tab keeps it), by the last mark it showed.
    expect(somethingRunning("loop")).toBe(true);
    expect(bridge.callsOf("pty_kill")).toEqual([]);
    expect(bridge.callsOf("pty_write")).toEqual([]);
    for (const view of [shell, remote]) expect(view.container.querySelector('[data-testid="terminal-starting"]')).toBeNull();
    expect(useConnectionStatus.getState().status.ssh).toMatchObject({ phase: "connected" });
    expect(useTerminalPresence.getState().pty).toMatchObject({ loop: true, ssh: true });
  });

  it("leaves nothing of its session behind once unmounted, however many come and go", async () => {
    const ROUNDS = 12;
    for (let r = 0; r < ROUNDS; r++) {
      const id = `round-${r}`;
      const view = render(<TerminalView sessionId={id} workspaceId="w" active />);
      await flush();
      await act(async () => void (await new Promise((done) => requestAnimationFrame(done))));
      bridge.emit("pty-data", { id, data: b64("output\r\n") });
      view.unmount();
      // The session's last words and its end arrive after the view is gone.
      bridge.emit("pty-data", { id, data: b64("bye\r\n") });
      bridge.emit("pty-exit", { id, code: 0 });
    }
    expect(terms).toHaveLength(ROUNDS);
    expect(terms.filter((t) => t.disposed)).toHaveLength(ROUNDS);
    expect(webgl.length).toBeGreaterThan(0);
    expect(webgl.every((w) => w.disposed)).toBe(true);
    expect(liveRendererCount()).toBe(0);
    expect(ptyBusSessionsHeld()).toBe(0);
    expect(terms.map((_, r) => terminalOf(`round-${r}`)).filter(Boolean)).toEqual([]);
    expect(useTerminalPresence.getState().pty).toEqual({});
  });

  it("shows a hidden terminal's end after the output it still had waiting for its turn", async () => {
    render(<TerminalView sessionId="busy" workspaceId="w" active={false} />);
    render(<TerminalView sessionId="ending" workspaceId="w" active={false} />);
    await flush();
    const [busy, ending] = terms;
    // The other hidden terminal's emulator is slow to parse its chunk: this one's output waits.
    const parsing: (() => void)[] = [];
    busy.write = (_data, cb) => void parsing.push(() => cb?.());
    bridge.emit("pty-data", { id: "busy", data: b64("busy output\r\n") });
    bridge.emit("pty-data", { id: "ending", data: b64("last words\r\n") });
    bridge.emit("pty-exit", { id: "ending", code: 0 });
    expect(ending.written.join("")).not.toContain("session exited");
    for (const parsed of parsing) parsed();
    await waitFor(() => expect(ending.written.join("")).toContain("session exited"));
    const text = ending.written.join("");
    expect(text.indexOf("last words")).toBeGreaterThanOrEqual(0);
    expect(text.indexOf("last words")).toBeLessThan(text.indexOf("session exited"));
  });

  it("lets only the focused terminal on screen write past the others' turns", async () => {
    render(<TerminalView sessionId="hidden" workspaceId="w" active={false} />);
    render(<TerminalView sessionId="beside" workspaceId="w" active focused={false} />);
    render(<TerminalView sessionId="focused" workspaceId="w" active focused />);
    await flush();
    const [hidden, beside, focused] = terms;
    const parsing: (() => void)[] = [];
    hidden.write = (_data, cb) => void parsing.push(() => cb?.());
    bridge.emit("pty-data", { id: "hidden", data: b64("hidden output\r\n") });
    bridge.emit("pty-data", { id: "beside", data: b64("beside output\r\n") });
    bridge.emit("pty-data", { id: "focused", data: b64("focused output\r\n") });
    expect(focused.written.join("")).toContain("focused output");
    expect(beside.written.join("")).not.toContain("beside output");
    for (const parsed of parsing) parsed();
    await waitFor(() => expect(beside.written.join("")).toContain("beside output"));
  });

  it("names the plain shell terminal on screen with the keyboard as the one the next start opens on", async () => {
    const views = [
      render(<TerminalView sessionId="plain" workspaceId="w" active focused />),
      render(<TerminalView sessionId="beside" workspaceId="w" active focused={false} />),
      render(<TerminalView sessionId="hidden" workspaceId="w" active={false} />),
      render(<TerminalView sessionId="remote" workspaceId="w" active focused argv={["ssh", "host"]} />),
      render(<TerminalView sessionId="chat" workspaceId="w" active focused hasChat />),
      render(<TerminalView sessionId="runs" workspaceId="w" active focused startCommand="npm run dev" />),
    ];
    await flush();
    expect(bridge.callsOf("start_terminal_set")).toEqual([
      { id: "plain", workspaceId: "w", cwd: null, cols: 100, rows: 31, viewWidth: innerWidth, viewHeight: innerHeight, launchToken: DEFAULT_SETTINGS.claudeOpensChat },
    ]);
    expect(bridge.callsOf("start_terminal_clear")).toEqual([]);
    // Home in front: the window no longer opens on it.
    views[0].rerender(<TerminalView sessionId="plain" workspaceId="w" active={false} />);
    expect(bridge.callsOf("start_terminal_clear")).toEqual([{ id: "plain" }]);
  });

  it("shows a failed spawn in red", async () => {
    bridge.handlers.pty_create = () => {
      throw "no such shell";
    };
    render(<TerminalView sessionId="s4" workspaceId="w" active={false} />);
    await flush();
    expect(terms[0].written.join("")).toContain("\x1b[31mfailed to spawn pty: no such shell\x1b[0m");
  });

  it("kills a session created after the view was torn down, and kills on teardown", async () => {
    let resolveCreate!: () => void;
    bridge.handlers.pty_create = () => new Promise<null>((r) => (resolveCreate = () => r(null)));
    const view = render(<TerminalView sessionId="s5" workspaceId="w" active={false} />);
    await flush();
    view.unmount();
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: "s5" }]);
    resolveCreate();
    await flush();
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: "s5" }, { id: "s5" }]);
  });

  it("gives the session the grid fitted while it was being made once it exists, and never a replay's saved grid", async () => {
    let resolveCreate!: () => void;
    bridge.handlers.pty_create = () => new Promise<null>((r) => (resolveCreate = () => r(null)));
    render(<TerminalView sessionId="s7" workspaceId="w" active={false} />);
    await flush();
    expect(bridge.callsOf("pty_create")[0]).toMatchObject({ cols: 100, rows: 31 });
    // The window grows: a 950x640 box fits 120x40 by the measured cell.
    await refitIn(950, 640);
    expect(terms[0]).toMatchObject({ cols: 120, rows: 40 });
    expect(bridge.callsOf("pty_resize")).toEqual([]);
    resolveCreate();
    await flush();
    expect(bridge.callsOf("pty_resize")).toEqual([{ id: "s7", cols: 120, rows: 40 }]);
    // Later fits go straight through, and an unchanged grid is not sent again.
    await refitIn(950, 640);
    await refitIn(716, 320);
    // The emulator put on another grid by anything but a fit (a replay at its saved grid).
    terms[0].resize(132, 43);
    await flush();
    expect(bridge.callsOf("pty_resize")).toEqual([
      { id: "s7", cols: 120, rows: 40 },
      { id: "s7", cols: 90, rows: 20 },
    ]);
  });

  it("starts a terminal on screen at the grid of its own font, and tells its session of no grid fitted by another", async () => {
    let fontLoaded!: () => void;
    const fonts = {
      check: () => false,
      load: () => new Promise<void>((r) => (fontLoaded = r)),
      forEach: () => undefined,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    };
    Object.defineProperty(document, "fonts", { configurable: true, value: fonts });
    try {
      // Measured by the fallback's cell while the font loads.
      Object.assign(fitProposal, { cols: 116, rows: 31 });
      render(<TerminalView sessionId="font" workspaceId="w" active focused />);
      await flush();
      await act(async () => void (await new Promise((done) => requestAnimationFrame(done))));
      expect(terms[0]).toMatchObject({ cols: 116, rows: 31 });
      expect(bridge.callsOf("pty_create")).toEqual([]);
      expect(bridge.callsOf("start_terminal_set")).toEqual([]);
      Object.assign(fitProposal, { cols: 116, rows: 22 });
      fontLoaded();
      await flush();
      expect(bridge.callsOf("pty_create")).toEqual([expect.objectContaining({ id: "font", cols: 116, rows: 22 })]);
      expect(bridge.callsOf("pty_resize")).toEqual([]);
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("starts a terminal on its way on screen at the grid it shows there, never at the place it waited in", async () => {
    // The place it waits in: an 800x500 box that fits 102x31 by the remembered cell.
    const view = render(<TerminalView sessionId="arr" workspaceId="w" active={false} arriving />);
    await flush();
    expect(bridge.callsOf("pty_create")).toEqual([]);
    Object.assign(fitProposal, { cols: 70, rows: 20 });
    view.rerender(<TerminalView sessionId="arr" workspaceId="w" active arriving={false} />);
    await flush();
    await act(async () => void (await new Promise((done) => requestAnimationFrame(done))));
    await flush();
    expect(bridge.callsOf("pty_create")).toEqual([expect.objectContaining({ id: "arr", cols: 70, rows: 20 })]);
    expect(bridge.callsOf("pty_resize")).toEqual([]);
  });

  it("sends no resize after creation when the size held still", async () => {
    render(<TerminalView sessionId="s8" workspaceId="w" active={false} />);
    await flush();
    expect(bridge.callsOf("pty_create")).toHaveLength(1);
    expect(bridge.callsOf("pty_resize")).toEqual([]);
  });

  it("gives its menu the keyboard: the Escape that closes it, and keys typed while it is open, never reach the program", async () => {
    const view = render(<TerminalView sessionId="ctx" workspaceId="w" active focused />);
    await flush();
    const t = terms[0];
    // The emulator's text field, where the keyboard was when the right click came.
    view.container.querySelector(".terminal-canvas")!.appendChild(t.textarea);
    const read: string[] = [];
    t.textarea.addEventListener("keydown", (e) => read.push(e.key));
    t.textarea.focus();
    fireEvent.contextMenu(t.textarea, { clientX: 40, clientY: 30 });
    const menu = view.getByTestId("terminal-menu");
    // On the page's own layer: the block it was opened in cuts none of it.
    expect(menu.parentElement).toBe(document.body);
    expect(document.activeElement).toBe(menu);
    // The arrows walk its rows (Copy is off without a selection).
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toMatch(/^Paste/);
    const before = t.focused;
    for (const target of [document.activeElement!, t.textarea]) {
      if (!view.queryByTestId("terminal-menu")) fireEvent.contextMenu(t.textarea, { clientX: 40, clientY: 30 });
      fireEvent.keyDown(target, { key: "Escape" });
      expect(view.queryByTestId("terminal-menu")).toBeNull();
    }
    expect(read).toEqual([]);
    // Closed by its key, it hands the keyboard back to the terminal.
    expect(t.focused).toBeGreaterThan(before);
  });

  it("types through the writer queue and acknowledges processed output", async () => {
    render(<TerminalView sessionId="s6" workspaceId="w" active={false} />);
    await flush();
    terms[0].onDataCb!("echo hi\r");
    await flush();
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "s6", data: "echo hi\r" }]);
    bridge.emit("pty-data", { id: "s6", data: b64("x".repeat(ACK_BATCH + 7)) });
    expect(bridge.callsOf("pty_ack")).toEqual([{ id: "s6", bytes: ACK_BATCH + 7 }]);
  });

  it("says the terminal is starting until the shell's prompt mark, its end, or a while after output of a shell without marks", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const ids = ["marked", "ended", "unmarked", "remote"];
    const views = ids.map((id) => render(<TerminalView sessionId={id} workspaceId="w" active={false} argv={id === "remote" ? ["ssh", "h"] : undefined} />));
    await flush();
    const startingOf = () => ids.filter((_, i) => views[i].container.querySelector('[data-testid="terminal-starting"]'));
    expect(startingOf()).toEqual(ids);
    expect(views[0].container.querySelector('[data-testid="terminal-starting"]')?.textContent).toBe("Starting…");
    // The echo of keys typed ahead is output before any prompt.
    for (const id of ids) act(() => bridge.emit("pty-data", { id, data: b64("touch f") }));
    await flush();
    expect(startingOf()).toEqual(["marked", "ended", "unmarked"]);
    act(() => void terms[0].osc.get(133)!("A"));
    act(() => bridge.emit("pty-exit", { id: "ended" }));
    await flush();
    expect(startingOf()).toEqual(["unmarked"]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
    expect(startingOf()).toEqual([]);
  });

  it("types what was typed at the page while it started into the terminal that takes the keyboard, before its own keys", async () => {
    startTypeAhead(() => true);
    for (const key of ["l", "s", "Enter"]) document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    render(<TerminalView sessionId="a1" workspaceId="w" active focused />);
    render(<TerminalView sessionId="a2" workspaceId="w" active={false} focused={false} />);
    await waitFor(() => expect(terms[0].focused).toBe(1));
    terms[0].onDataCb!("x");
    await flush();
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "a1", data: "ls\r" }, { id: "a1", data: "x" }]);
  });

  it("keeps keys typed while the session starts and sends them whole, in order, once it exists", async () => {
    let resolveLoad!: (v: number[]) => void;
    let resolveCreate!: (v: null) => void;
    bridge.handlers.pty_load_scrollback = () => new Promise((r) => (resolveLoad = r));
    bridge.handlers.pty_create = () => new Promise((r) => (resolveCreate = r));
    render(<TerminalView sessionId="s7" workspaceId="w" active={false} />);
    await flush();
    const t = terms[0];
    // A key of the user is data the emulator gives while its text field handles a key event.
    const type = (data: string) => {
      const onKey = () => t.onDataCb!(data);
      t.textarea.addEventListener("keydown", onKey, { once: true });
      t.textarea.dispatchEvent(new KeyboardEvent("keydown", { key: data }));
    };
    // While the saved scrollback is replayed: typed keys count, the emulator's answers to the replay don't.
    type("t");
    type("o");
    t.onDataCb!("\x1b[?1;2c");
    resolveLoad([...new TextEncoder().encode("old output")]);
    await flush();
    // While the session is being made.
    for (const key of ["u", "c", "h", " ", "f", "\r"]) type(key);
    await flush();
    expect(bridge.callsOf("pty_create")).toHaveLength(1);
    expect(bridge.callsOf("pty_write")).toEqual([]);
    resolveCreate(null);
    await flush();
    type("!");
    await flush();
    expect(bridge.callsOf("pty_write").map((c) => c.data).join("")).toBe("touch f\r!");
    const order = bridge.calls.map(([cmd]) => cmd).filter((cmd) => cmd === "pty_create" || cmd === "pty_write");
    expect(order[0]).toBe("pty_create");
  });

  it("blinks the cursor of the terminal that has the keyboard only, and only when blinking is on", async () => {
    const view = (focusedId: string) => (
      <>
        <TerminalView sessionId="b1" workspaceId="w" active focused={focusedId === "b1"} />
        <TerminalView sessionId="b2" workspaceId="w" active focused={focusedId === "b2"} />
        <TerminalView sessionId="b3" workspaceId="w" active={false} focused={focusedId === "b3"} />
      </>
    );
    useSettings.setState({ cursorBlink: true });
    const r = render(view("b1"));
    await flush();
    const blinking = () => terms.map((t) => t.options.cursorBlink);
    expect(blinking()).toEqual([true, false, false]);
    r.rerender(view("b2"));
    expect(blinking()).toEqual([false, true, false]);
    // Focus left on a terminal of a workspace that is not on screen blinks nothing.
    r.rerender(view("b3"));
    expect(blinking()).toEqual([false, false, false]);
    r.rerender(view("b2"));
    act(() => useSettings.setState({ cursorBlink: false }));
    expect(blinking()).toEqual([false, false, false]);
    act(() => useSettings.setState({ cursorBlink: true }));
    expect(blinking()).toEqual([false, true, false]);
  });

  it("takes the keyboard when shown or resized, but not from a menu or dialog opened meanwhile", async () => {
    const view = (tileW: number) => <TerminalView sessionId="k1" workspaceId="w" active focused tileW={tileW} tileH={400} />;
    const r = render(view(600));
    await waitFor(() => expect(terms[0].focused).toBe(1));
    for (const markup of ['<div class="quiet-menu" role="menu"></div>', '<div class="confirm-overlay"></div>']) {
      const overlay = document.createElement("div");
      overlay.innerHTML = markup;
      document.body.append(overlay);
      r.rerender(view(700));
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      expect(terms[0].focused).toBe(1);
      overlay.remove();
      r.rerender(view(600));
      await waitFor(() => expect(terms[0].focused).toBe(2));
      terms[0].focused = 1;
    }
  });

  it("stops blinking a cursor left alone, counted from its creation whatever the layout does, and blinks again on typing", async () => {
    vi.useFakeTimers();
    useSettings.setState({ cursorBlink: true });
    const view = (tileW: number) => <TerminalView sessionId="b4" workspaceId="w" active focused tileW={tileW} tileH={400} />;
    const r = render(view(500));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS - 300);
    });
    // The tile settles as more terminals open: the blink keeps its count.
    r.rerender(view(480));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    const t = terms[0];
    expect(t.options.cursorBlink).toBe(true);
    // A focus report from the emulator is not the user.
    act(() => t.onDataCb!("\x1b[I"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(t.options.cursorBlink).toBe(false);
    act(() => t.onDataCb!("l"));
    expect(t.options.cursorBlink).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS);
    });
    expect(t.options.cursorBlink).toBe(false);
  });

  it("makes the WebGL renderer only once the terminal shows, and disposes it with the terminal", async () => {
    const r = render(<TerminalView sessionId="g1" workspaceId="w" active={false} />);
    await flush();
    expect(webgl).toHaveLength(0);
    r.rerender(<TerminalView sessionId="g1" workspaceId="w" active />);
    await waitFor(() => expect(webgl).toHaveLength(1));
    r.unmount();
    expect(webgl[0].disposed).toBe(true);
  });

  it("tells the back end whether it is on screen, a session made out of sight once the session exists", async () => {
    const view = (active: boolean) => <TerminalView sessionId="v1" workspaceId="w" active={active} />;
    const r = render(view(false));
    await flush();
    const commandsSent = bridge.calls.map(([cmd, args]) => (cmd === "pty_on_screen" ? `shown ${(args as { shown: boolean }).shown}` : cmd));
    expect(commandsSent.lastIndexOf("shown false")).toBeGreaterThan(commandsSent.indexOf("pty_create"));
    const told = () => bridge.callsOf("pty_on_screen").map((c) => c.shown);
    r.rerender(view(true));
    await flush();
    expect(told().at(-1)).toBe(true);
    r.rerender(view(false));
    await flush();
    expect(told().at(-1)).toBe(false);
    expect(bridge.callsOf("pty_on_screen").every((c) => c.id === "v1")).toBe(true);
  });

  it("builds the screen of a terminal only when it first shows, once, and takes its output into the buffer meanwhile", async () => {
    const view = (active: boolean) => <TerminalView sessionId="o1" workspaceId="w" active={active} />;
    const r = render(view(false));
    await flush();
    const t = terms[0];
    act(() => bridge.emit("pty-data", { id: "o1", data: b64("printed while hidden") }));
    expect(t.written.join("")).toContain("printed while hidden");
    expect(t.openedIn).toEqual([]);
    r.rerender(view(true));
    await waitFor(() => expect(webgl).toHaveLength(1));
    expect(t.openedIn).toEqual([r.container.querySelector(".terminal-canvas")]);
    for (const active of [false, true, false, true]) r.rerender(view(active));
    await flush();
    expect(t.openedIn).toHaveLength(1);
  });

  it("builds the screen of a hidden terminal that a feature pastes into, which goes through it", async () => {
    render(<TerminalView sessionId="o2" workspaceId="w" active={false} />);
    await flush();
    const t = terms[0];
    expect(t.openedIn).toHaveLength(0);
    const reached = terminalOf("o2")!.term;
    expect(t.openedIn).toHaveLength(1);
    reached.paste("ls");
    expect(t.pasted).toEqual(["ls"]);
    // Readers of the buffer leave it as it is.
    render(<TerminalView sessionId="o3" workspaceId="w" active={false} />);
    await flush();
    expect(window.__caldrowTerminalText?.("o3")).toBe("");
    expect(terms[1].openedIn).toHaveLength(0);
  });

  it("gives the renderer back at once when the terminal leaves the screen before its prompt was seen, and keeps it a while after", async () => {
    const view = (id: string, active: boolean) => <TerminalView sessionId={id} workspaceId="w" active={active} />;
    // Shown, and hidden again before its prompt came.
    const early = render(view("p1", true));
    await waitFor(() => expect(webgl).toHaveLength(1));
    early.rerender(view("p1", false));
    expect(webgl[0].disposed).toBe(true);
    // Its prompt came while it was out of sight, and it showed again, briefly.
    act(() => void terms[0].osc.get(133)!("A"));
    early.rerender(view("p1", true));
    await waitFor(() => expect(webgl).toHaveLength(2));
    early.rerender(view("p1", false));
    expect(webgl[1].disposed).toBe(false);
    // Prompt seen on screen: kept through a short absence.
    const seen = render(view("p2", true));
    await waitFor(() => expect(webgl).toHaveLength(3));
    act(() => void terms[1].osc.get(133)!("A"));
    seen.rerender(view("p2", false));
    expect(webgl[2].disposed).toBe(false);
  });

  it("keeps idle terminals asleep: the scrollback is saved only after output, the folder read only for the focused session", async () => {
    vi.useFakeTimers();
    bridge.handlers.pty_save_scrollback = () => null;
    bridge.handlers.pty_cwd = () => "/somewhere";
    useWorkspaceState.setState({ sessions: [], focusedSessionId: "i1" });
    render(
      <>
        <TerminalView sessionId="i1" workspaceId="w" active focused />
        <TerminalView sessionId="i2" workspaceId="w" active={false} />
      </>,
    );
    const idle = async (ms: number) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    };
    await idle(60_000);
    expect(bridge.callsOf("pty_save_scrollback")).toEqual([]);
    const cwdCalls = bridge.callsOf("pty_cwd").length;
    expect(cwdCalls).toBeGreaterThan(0);
    expect(bridge.callsOf("pty_cwd").every((c) => c.id === "i1")).toBe(true);

    // A burst of output is saved once, a while after it.
    act(() => {
      for (let i = 0; i < 5; i++) bridge.emit("pty-data", { id: "i2", data: b64(`line ${i}\r\n`) });
    });
    await idle(60_000);
    expect(bridge.callsOf("pty_save_scrollback")).toEqual([{ id: "i2" }]);

    // Focus moves: the folder is read for the newly focused session only.
    act(() => useWorkspaceState.setState({ focusedSessionId: "i2" }));
    const before = bridge.callsOf("pty_cwd").length;
    await idle(60_000);
    const after = bridge.callsOf("pty_cwd").slice(before);
    expect(after.length).toBeGreaterThan(0);
    expect(after.every((c) => c.id === "i2")).toBe(true);
  });

  it("saves a shell's scrollback only once a command ran in it, a shell without marks and a remote program after their output", async () => {
    vi.useFakeTimers();
    bridge.handlers.pty_save_scrollback = () => null;
    const ids = ["marked", "unmarked", "remote"];
    render(
      <>
        {ids.map((id) => (
          <TerminalView key={id} sessionId={id} workspaceId="w" active={false} argv={id === "remote" ? ["ssh", "h"] : undefined} />
        ))}
      </>,
    );
    const idle = async (ms: number) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    };
    const print = (id: string, text: string) => act(() => bridge.emit("pty-data", { id, data: b64(text) }));
    const saved = () => bridge.callsOf("pty_save_scrollback").map((c) => c.id);
    await idle(100);
    print("marked", "\x1b]133;D;0\x07\x1b]133;A\x07$ \x1b]133;B\x07");
    print("unmarked", "$ ");
    print("remote", "Welcome\r\n");
    print("marked", "echo hi");
    await idle(60_000);
    expect(saved().sort()).toEqual(["remote", "unmarked"]);

    // Entering the command: its mark comes split over two chunks.
    print("marked", "\r\n\x1b]13");
    print("marked", "3;C\x07hi\r\n\x1b]133;D;0\x07\x1b]133;A\x07$ ");
    await idle(60_000);
    expect(saved().filter((id) => id === "marked")).toEqual(["marked"]);
  });

  describe("escape sequences and clipboard keys", () => {
    const enc = (t: string) => btoa(String.fromCharCode(...new TextEncoder().encode(t)));
    const key = (mods: string, k: string, code: string) =>
      ({ type: "keydown", key: k, code, ctrlKey: mods.includes("c"), shiftKey: mods.includes("s"), altKey: mods.includes("a"), metaKey: false, preventDefault() {} }) as unknown as KeyboardEvent;

    beforeEach(() => {
      bridge.handlers.write_clipboard_text = () => null;
      useWorkspaceState.setState({ sessions: [{ id: "e1", workspaceId: "w", createdAt: 1 }], focusedSessionId: "e1" });
      useConfirm.setState({ current: null, queue: [] });
      vi.spyOn(document, "hasFocus").mockReturnValue(true);
    });

    it("asks once per session before a program writes the clipboard, only from the focused session", async () => {
      render(<TerminalView sessionId="e1" workspaceId="w" active={false} />);
      await flush();
      const osc52 = terms[0].osc.get(52)!;
      expect(osc52("c;?")).toBe(true);
      expect(osc52(`c;${enc("hello")}`)).toBe(true);
      await flush();
      const pending = useConfirm.getState().current!;
      expect(pending.confirmLabel).toBe("Allow");
      act(() => useConfirm.getState().answer(pending.id, "confirm"));
      await flush();
      expect(bridge.callsOf("write_clipboard_text")).toEqual([{ text: "hello" }]);
      osc52(`c;${enc("again")}`);
      await flush();
      expect(useConfirm.getState().current).toBeNull();
      expect(bridge.callsOf("write_clipboard_text")).toEqual([{ text: "hello" }, { text: "again" }]);
      act(() => useWorkspaceState.setState({ focusedSessionId: "other" }));
      osc52(`c;${enc("from behind")}`);
      await flush();
      expect(bridge.callsOf("write_clipboard_text")).toHaveLength(2);
    });

    it("hands an agent launch over only with the view's token, and never from replayed output", async () => {
      const opened: unknown[] = [];
      const off = onPageEvent("open-chat-from-terminal", (d) => opened.push(d));
      render(<TerminalView sessionId="e1" workspaceId="w" active={false} />);
      await flush();
      const token = bridge.callsOf("pty_create")[0].launchToken as string;
      const osc = terms[0].osc.get(1337)!;
      expect(osc(`File=inline=1:AAAA`)).toBe(false);
      const wrong = (token[0] === "a" ? "b" : "a") + token.slice(1);
      expect(osc(`CaldrowClaude=${wrong};${enc("/p")};`)).toBe(true);
      expect(opened).toEqual([]);
      expect(osc(`CaldrowCodex=${token};${enc("/p")};${enc("exec\0")}`)).toBe(true);
      expect(opened).toEqual([{ sessionId: "e1", folder: "/p", args: ["exec"], agent: "codex" }]);
      off();
    });

    it("copies with Ctrl+Shift+C and pastes with Ctrl+Shift+V, typing a plain line as it is", async () => {
      bridge.handlers.read_clipboard_text = () => "ls -la";
      render(<TerminalView sessionId="e1" workspaceId="w" active={false} />);
      await flush();
      const t = terms[0];
      t.getSelection = () => "picked";
      expect(t.keys!(key("cs", "C", "KeyC"))).toBe(false);
      expect(t.keys!(key("c", "c", "KeyC"))).toBe(true);
      await flush();
      expect(bridge.callsOf("write_clipboard_text")).toEqual([{ text: "picked" }]);
      const pasted: string[] = [];
      t.paste = (x: string) => void pasted.push(x);
      expect(t.keys!(key("cs", "V", "KeyV"))).toBe(false);
      await flush();
      expect(bridge.callsOf("pty_write")).toEqual([{ id: "e1", data: "ls -la" }]);
      bridge.handlers.read_clipboard_text = () => "two\nlines";
      t.keys!(key("cs", "V", "KeyV"));
      await flush();
      expect(pasted).toEqual(["two\nlines"]);
    });

    it("Clear scrollback clears the saved copy too and hides the selection bar, from the key and the menu", async () => {
      bridge.handlers.pty_clear_scrollback = () => null;
      const view = render(<TerminalView sessionId="e1" workspaceId="w" active={false} />);
      await flush();
      const t = terms[0];
      let clears = 0;
      t.clear = () => void clears++;
      t.getSelection = () => "token-123";
      fireEvent.mouseUp(view.getByTestId("terminal-e1"), { button: 0 });
      await waitFor(() => expect(view.container.querySelector(".sel-bar")).not.toBeNull());
      expect(t.keys!(key("cas", "K", "KeyK"))).toBe(false);
      await flush();
      expect(view.container.querySelector(".sel-bar")).toBeNull();
      fireEvent.contextMenu(view.getByTestId("terminal-e1"));
      fireEvent.click(view.getByText("Clear scrollback"));
      await flush();
      expect(clears).toBe(2);
      // With the line the clear left (none in this stand-in emulator) to keep in its place.
      expect(bridge.callsOf("pty_clear_scrollback")).toEqual([{ id: "e1", kept: "" }, { id: "e1", kept: "" }]);
      // The block menu and the palette ask by the session's id; another session's ask is not this one's.
      act(() => emitPageEvent("clear-scrollback", { sessionId: "other" }));
      act(() => emitPageEvent("clear-scrollback", { sessionId: "e1" }));
      expect(clears).toBe(3);
    });

    it("the selection bar goes when another terminal takes the focus", async () => {
      const view = render(<TerminalView sessionId="e1" workspaceId="w" active={false} />);
      await flush();
      terms[0].getSelection = () => "picked";
      fireEvent.mouseUp(view.getByTestId("terminal-e1"), { button: 0 });
      await waitFor(() => expect(view.container.querySelector(".sel-bar")).not.toBeNull());
      act(() => useWorkspaceState.setState({ focusedSessionId: "other" }));
      expect(view.container.querySelector(".sel-bar")).toBeNull();
    });

    it("a prompt inserted from the context menu asks for its placeholders, then types the filled text", async () => {
      usePrompts.setState({ prompts: [{ id: "p1", title: "Grep", body: "grep -rn {{pattern}} .", createdAt: 1, updatedAt: 1 }] });
      const view = render(
        <>
          <TerminalView sessionId="e1" workspaceId="w" active={false} />
          <FillDialog />
        </>,
      );
      await flush();
      fireEvent.contextMenu(view.getByTestId("terminal-e1"));
      fireEvent.click(view.getByText("Insert prompt"));
      fireEvent.click(view.getByText("Grep"));
      const [field] = (await view.findAllByTestId("prompt-fill-field")) as HTMLInputElement[];
      expect(bridge.callsOf("pty_write")).toEqual([]);
      fireEvent.change(field, { target: { value: "TODO" } });
      fireEvent.keyDown(field, { key: "Enter" });
      await flush();
      expect(bridge.callsOf("pty_write")).toEqual([{ id: "e1", data: "grep -rn TODO ." }]);
    });

    it.each([
      ["a shell that takes bracketed paste gets it pasted", true, ["Review this\ntouch pwned\nThanks!"], []],
      ["a program that doesn't gets nothing, and a notice", false, [], ["Not typed into the terminal"]],
    ])("a prompt of several lines inserted from the context menu: %s", async (_what, bracketed, pasted, notices) => {
      usePrompts.setState({ prompts: [{ id: "p1", title: "Review", body: "Review this\ntouch pwned\nThanks!", createdAt: 1, updatedAt: 1 }] });
      useToasts.getState().clear();
      const view = render(<TerminalView sessionId="e1" workspaceId="w" active={false} />);
      await flush();
      (terms[0].modes as Record<string, unknown>).bracketedPasteMode = bracketed;
      fireEvent.contextMenu(view.getByTestId("terminal-e1"));
      fireEvent.click(view.getByText("Insert prompt"));
      fireEvent.click(view.getByText("Review"));
      await flush();
      expect(terms[0].pasted).toEqual(pasted);
      expect(bridge.callsOf("pty_write")).toEqual([]);
      expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(notices);
    });

    it("the context menu's Paste follows the paste mode, as the key does", async () => {
      bridge.handlers.read_clipboard_text = () => "ls -la";
      useSettings.setState({ pasteMode: "bracketed" });
      const view = render(<TerminalView sessionId="e1" workspaceId="w" active={false} />);
      await flush();
      const pasted: string[] = [];
      terms[0].paste = (x: string) => void pasted.push(x);
      fireEvent.contextMenu(view.getByTestId("terminal-e1"));
      expect(view.getByText("Ctrl+Shift+V")).toBeTruthy();
      fireEvent.click(view.getByText("Paste"));
      await flush();
      expect(pasted).toEqual(["ls -la"]);
      expect(bridge.callsOf("pty_write")).toEqual([]);
    });
  });
});
