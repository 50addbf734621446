// One terminal session on screen. The view owns the emulator and puts together the rooms that each
// do one thing with it: its look (terminalLook), links (terminalLinks), renderer (webglRenderer),
// screen (terminalScreen), fit (fitting) and the grid its session is told of (sessionGrid, behind
// fontSettling), its keys (terminalKeys) and actions (terminalActions), the page escapes of its
// output (pageEscapes), the session's start and take-over (sessionStart) after the replay of its
// saved scrollback (scrollbackRestore), its output (sessionOutput) and input (sessionInput), and
// the session's end when the view is removed. What floats over it is TerminalOverlays.
import { useEffect, useRef, useState } from "react";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import "@xterm/xterm/css/xterm.css";
import { commands } from "../ipc/commands";
import { collectSoon } from "../lib/collector";
import { currentSettings, useSettings } from "../state/settings";
import { registerTerminal, unregisterTerminal } from "../state/terminalRegistry";
import { useTerminalPresence } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { fontStack } from "../theme/themes";
import { TerminalOverlays, type OverlayState } from "./TerminalOverlays";
import { CursorBlink } from "./cursorBlink";
import { gridOfBox, refitOnResize, takeGrid } from "./fitting";
import { FontSettling } from "./fontSettling";
import { applyGraphemeWidths } from "./graphemes";
import type { Live } from "./live";
import { attachPageEscapes } from "./pageEscapes";
import { PromptMarks } from "./promptMarks";
import { addExitListener } from "./ptyBus";
import { RemoteConnection } from "./remoteConnection";
import { ScrollbackRestore } from "./scrollbackRestore";
import { ScrollbackSaving } from "./scrollbackSaving";
import { FolderFollower } from "./sessionFolder";
import { SessionGrid } from "./sessionGrid";
import { sendInput } from "./sessionInput";
import { SessionOutput } from "./sessionOutput";
import { SessionStart } from "./sessionStart";
import { StartingShell } from "./startingShell";
import { StartRecord } from "./startTerminal";
import { terminalActions } from "./terminalActions";
import { attachKeys, followPageCommands } from "./terminalKeys";
import { attachLinks } from "./terminalLinks";
import { WriterQueue } from "./terminalLogic";
import { followLook, newEmulator, paintBackground } from "./terminalLook";
import { terminalPointer } from "./terminalPointer";
import { TerminalScreen } from "./terminalScreen";
import { useKeyboard } from "./useKeyboard";
import { useOnScreen } from "./useOnScreen";
import { type ClaimProps, useStartClaim } from "./useStartClaim";
import { webglSlot } from "./webglRenderer";

export { CONNECT_TIMEOUT_MS, CONNECT_TIMEOUT_TEXT } from "./remoteConnection";
export { BLINK_TIMEOUT_MS } from "./caretRest";

interface Props extends ClaimProps {
  sessionId: string;
  /** Not shown yet but on its way: its block is on the stage, its place not measured yet. Its
   *  session waits for the grid it will show, as a shown one's does. */
  arriving?: boolean;
  tileW?: number;
  tileH?: number;
}

export function TerminalView(props: Props) {
  const { sessionId: id, workspaceId, argv } = props;
  const box = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const [overlay, setOverlay] = useState<OverlayState>({});
  // Until the shell's prompt: the block says the terminal is on its way.
  const [starting, setStarting] = useState(true);

  useEffect(() => {
    const container = box.current!;
    const settings = currentSettings();
    const isArgv = !!argv && argv.length > 0;
    const term = newEmulator(settings);
    const fit = new FitAddon();
    const search = new SearchAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    const unlink = attachLinks(term, setOverlay);
    applyGraphemeWidths(term);
    paintBackground(container, settings);
    const disposers: (() => void)[] = [];

    // The cursor, the font and the grid the session is told of, which waits for the font.
    const blink = new CursorBlink(term, () => leads(propsRef.current));
    const fonts = new FontSettling(term, {
      alive: () => state.alive,
      settled: () => {
        state.fitNow();
        grid.settle();
      },
      refit: () => state.fitNow(),
    });
    disposers.push(() => fonts.dispose());
    const grid = new SessionGrid(id, term, () => fonts.settled, () => propsRef.current.active || !!propsRef.current.arriving);
    const state: Live = {
      term,
      fit,
      renderer: webglSlot(term, () => state.alive),
      alive: true,
      replaying: false,
      // Held until the session exists: keys typed while it starts reach it, in order.
      queue: new WriterQueue((text) => commands.ptyWrite(id, text), { held: true }),
      open: () => undefined,
      fitNow: () => undefined,
      wakeBlink: () => blink.wake(),
      prompt: "pending",
      search,
      paste: () => undefined,
      copy: () => undefined,
      type: () => undefined,
      clear: () => undefined,
      startRecord: new StartRecord(id, () =>
        grid.shown
          ? {
              id,
              workspaceId,
              cwd: propsRef.current.initialCwd ?? null,
              ...grid.shown,
              launchToken: useSettings.getState().claudeOpensChat,
            }
          : null,
      ),
    };
    live.current = state;

    // The saved scrollback's replay, which the session's output follows.
    const restore = new ScrollbackRestore(id, state, () => {
      blink.apply();
      state.fitNow();
    });

    // The screen, built when the terminal first shows, and its grid fitted to the box: every fit
    // of the view comes here. While a replay is being parsed the terminal keeps the grid its bytes
    // were drawn at (a shell's redraw of a wrapped line lands elsewhere at another width): the
    // box's grid is known meanwhile, the session starts at it, and the terminal takes it once the
    // replay is drawn.
    const screen = new TerminalScreen(term, container);
    disposers.push(() => screen.dispose());
    state.open = () => {
      if (state.alive && screen.open()) state.fitNow();
    };
    state.fitNow = () => {
      const box = state.alive ? gridOfBox(term, fit, container, screen.opened) : null;
      if (!box) return;
      if (grid.fitted(box, box.measured)) state.startRecord.changed();
      grid.settle();
      if (restore.drawing) return;
      takeGrid(term, box);
      grid.send();
    };
    state.fitNow();
    registerTerminal(id, { term, search, open: state.open, owesFrame: () => screen.owesFrame() });

    // What keys, menus and the page do with it.
    const hideSelectionBar = () => setOverlay((o) => (o.selBar ? { ...o, selBar: undefined } : o));
    Object.assign(state, terminalActions(id, state, hideSelectionBar));

    const prompts = new PromptMarks(term);
    disposers.push(
      followPageCommands(id, {
        openSearch: () => setOverlay((o) => (o.search ? o : { ...o, search: { text: "" } })),
        clear: () => state.clear(),
      }),
    );
    attachKeys(term, state, prompts, { toggleSearch: () => setOverlay((o) => ({ ...o, search: o.search ? undefined : { text: "" } })) });

    // Until the shell shows its prompt, the block says the terminal is starting.
    const startingShell = new StartingShell(isArgv, () => {
      state.prompt = propsRef.current.active ? "seen" : "unseen";
      setStarting(false);
    });
    disposers.push(() => startingShell.dispose());
    disposers.push(
      attachPageEscapes(id, state, {
        promptBegins: () => {
          startingShell.mark();
          prompts.add();
        },
        launchToken: () => start.launchToken,
      }),
      unlink,
    );

    fonts.check(fontStack(settings.fontFamilyId));

    // The session's output, after the replay of its saved scrollback, and its input.
    const saving = new ScrollbackSaving(id, isArgv);
    disposers.push(() => saving.dispose());
    const remote = isArgv ? new RemoteConnection(id) : null;
    const output = new SessionOutput(id, term, restore, {
      leads: () => leads(propsRef.current),
      output: (bytes) => {
        startingShell.output();
        remote?.output(bytes);
        saving.output(bytes);
      },
      ended: () => {
        if (start.exitExpected()) return false;
        startingShell.mark();
        remote?.ended();
        useTerminalPresence.getState().setPty(id, false);
        return true;
      },
    });
    disposers.push(() => output.dispose());

    disposers.push(sendInput(id, workspaceId, state, isArgv));
    disposers.push(refitOnResize(container, () => state.fitNow()));

    const folder = new FolderFollower(id, () => state.alive);
    folder.follow(useWorkspaceState.getState().focusedSessionId === id);
    // The selection bar belongs to the terminal the user works in: it goes when another one takes over.
    const onFocusMoved = (focused: boolean) => {
      folder.follow(focused);
      if (!focused) hideSelectionBar();
    };
    disposers.push(useWorkspaceState.subscribe((s) => onFocusMoved(s.focusedSessionId === id)), () => folder.follow(false));

    // The session itself, started or taken over once its grid has settled.
    const start = new SessionStart(id, workspaceId, isArgv ? argv! : null, state, { grid, restore, output, remote, startingShell, props: () => propsRef.current });
    start.begin();
    disposers.push(start.followReconnects());

    disposers.push(
      followLook(term, container, {
        fontChanged: (stack) => fonts.check(stack),
        refit: () => state.fitNow(),
        blinkChanged: () => state.wakeBlink(),
      }),
    );

    return () => {
      state.alive = false;
      state.queue.dispose();
      blink.dispose();
      start.dispose();
      grid.dispose();
      remote?.dispose();
      for (const d of disposers) d();
      unregisterTerminal(id, term);
      state.renderer.dispose();
      useTerminalPresence.getState().setPty(id, false);
      commands.ptyKill(id).catch(() => undefined);
      term.dispose();
      live.current = null;
      collectSoon();
    };
    // A new session id or workspace makes a new view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, workspaceId]);

  useOnScreen(live, props.active, id);
  useStartClaim(live, props);
  useKeyboard(live, props);

  return (
    <div className="terminal-view terminal-host" data-testid={`terminal-${id}`} data-session-id={id} {...terminalPointer(id, live, setOverlay)}>
      <div ref={box} className="terminal-canvas" />
      {starting && (
        <div className="terminal-starting" data-testid="terminal-starting" role="status">
          Starting…
        </div>
      )}
      <TerminalOverlays sessionId={id} state={overlay} setState={setOverlay} live={live} />
    </div>
  );
}

/** The terminal the user works in: shown, and focused where the view tells focus apart. */
function leads(p: Props): boolean {
  return p.active && p.focused !== false;
}

/** Waiters other features use for a session's end (for example a key-install terminal). */
export { addExitListener };
