// Starts the real Caldrow binary under WebKitWebDriver and drives its window. Reusable by every
// end-to-end test file: one app per file (start it in `before`, stop it in `after`).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { By, Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

// Generous: a loaded 2-core CI machine starts WebKit slowly.
export const LONG = 60_000;

// Screenshots of a run land here (ignored by git).
export const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../artifacts");

// The CSS selector of an element by its data-testid, with more selector text after it.
export function tid(id, rest = "") {
  return `[data-testid="${id}"]${rest}`;
}

export function binaryPath() {
  const binary = process.env.CALDROW_BINARY;
  if (!binary) throw new Error("CALDROW_BINARY is not set (run the tests through e2e/run)");
  return path.resolve(binary);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The app a test drives, so that a wait that runs out can show what the window showed.
let current = null;

// Saves the window as ARTIFACTS/timed-out-<what>.png as it is (a flake on a loaded machine is
// otherwise hard to read from its message alone); answers the file's path, or null.
async function pictureOfTimeout(what) {
  const app = current;
  current = null; // a wait inside the picture's own making must not come back here
  try {
    if (!app?.driver) return null;
    const png = await Promise.race([app.picture(), delay(10_000).then(() => null)]);
    if (!png) return null;
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `timed-out-${what.replace(/[^\w]+/g, "-").slice(0, 80)}.png`);
    fs.writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  } catch {
    return null;
  } finally {
    current = app;
  }
}

// Polls `check` until it answers a truthy value; fails with `what` after `timeout` ms.
export async function waitFor(check, what, timeout = LONG, interval = 50) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      const picture = await pictureOfTimeout(what);
      throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ""}${picture ? ` (the window: ${picture})` : ""}`);
    }
    await delay(interval);
  }
}

export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

// The web view engine's processes the program `pid` started: all of them, or those whose name
// begins with "WebKit" and `kind` ("WebProces" for the ones that run its pages).
export function engineProcessesOf(pid, kind = "") {
  return childrenOf(pid).filter((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/comm`, "utf8").startsWith(`WebKit${kind}`);
    } catch {
      return false; // the process ended meanwhile
    }
  });
}

// Every process under `pid` (its children, theirs, and so on), each with its start time so that a
// number the system gives again to another process is not taken for it.
function descendantsOf(pid) {
  const out = [];
  for (let level = [pid]; level.length; ) {
    level = level.flatMap(childrenOf);
    out.push(...level.map((p) => ({ pid: p, since: startTime(p) })));
  }
  return out;
}

// The fields of /proc/<pid>/stat after the program's name (state first), or null when it is gone.
function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

const startTime = (pid) => statFields(pid)?.[19] ?? null;

const stillRunning = ({ pid, since }) => {
  const fields = statFields(pid);
  return since !== null && fields !== null && fields[19] === since && fields[0] !== "Z";
};

// The web view's own processes may still be writing their storage as the app ends.
export function removeHome(home) {
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}

export function isRunning(pid) {
  const fields = statFields(pid);
  return fields !== null && fields[0] !== "Z";
}

// Where OpenGL is software-only the web view hands its frames over in shared memory, and there the
// engine's snapshot (WebDriver's screenshot) waits for the next frame the page draws: a page at
// rest draws none, and the screenshot never comes. One pixel in a corner, redrawn every frame at a
// strength no eye or picture shows, keeps frames coming until the screenshot is taken.
const KEEP_DRAWING = `if (!window.__e2eStopDrawing) {
  const pixel = document.createElement("div");
  pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;background:#000;opacity:0";
  document.documentElement.appendChild(pixel);
  let drawing = true;
  let odd = false;
  const draw = () => {
    if (!drawing) return pixel.remove();
    odd = !odd;
    pixel.style.opacity = odd ? "0.002" : "0.001";
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  window.__e2eStopDrawing = () => {
    drawing = false;
    window.__e2eStopDrawing = null;
  };
}`;

// Keeps, in the page, the title and text of every toast that appears from now on.
const RECORD_TOASTS = `if (!window.__e2eToasts) {
  const seen = [];
  const recorded = new WeakSet();
  const record = (t) => {
    const title = t.querySelector(".toast-title")?.textContent;
    if (title === undefined || recorded.has(t)) return;
    recorded.add(t);
    seen.push({ title, text: t.textContent });
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        if (node.matches('[data-testid="toast"]')) record(node);
        node.querySelectorAll('[data-testid="toast"]').forEach(record);
      }
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
  window.__e2eToasts = { seen, record };
}`;

// Whether no finite animation moves the element or one of its ancestors (a block gliding to its
// new place, a toast sliding in): a click computed meanwhile lands beside it. Endless ones (a
// pulsing state mark) never end and move nothing.
const AT_REST = `for (let e = arguments[0]; e; e = e.parentElement) {
    if (e.getAnimations().some((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity)) return false;
  }
  return true;`;
// A click first brings its element into sight within its scrolling panel, as a user scrolls to it:
// WebKitGTK's own scroll before a click can leave a control of a long form hidden below the panel.
const INTO_SIGHT = "arguments[0].scrollIntoViewIfNeeded?.(true);";

export class App {
  // `home`: the HOME to run with (kept by stop when given); a fresh temporary one otherwise.
  constructor({ home } = {}) {
    this.keepHome = !!home;
    this.home = home ?? fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-"));
    this.driverProcess = null;
    this.driver = null;
    this.driverLog = "";
  }

  // Starts WebKitWebDriver and a session whose browser is our binary in --automation mode,
  // then waits until the page and its bridge are there.
  // `args`: more arguments for the program after --automation.
  // `onboarding`: leave the first-start welcome in place (it is skipped otherwise).
  async start({ env = {}, args = [], onboarding = false } = {}) {
    current = this;
    const port = await freePort();
    this.driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, HOME: this.home, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const collect = (chunk) => {
      this.driverLog += chunk.toString();
    };
    this.driverProcess.stdout.on("data", collect);
    this.driverProcess.stderr.on("data", collect);
    const url = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${url}/status`)).ok, "WebKitWebDriver to listen");
    const caps = new Capabilities({
      "webkitgtk:browserOptions": { binary: binaryPath(), args: ["--automation", ...args] },
    });
    this.driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
    await this.driver.manage().setTimeouts({ script: LONG });
    await this.pageReady();
    // The first start on a machine shows the welcome; tests that are not about it start past it.
    if (!onboarding) {
      // Past the welcome, a page counts as one that saw this version: no "what's new" greeting.
      const version = (await this.invoke("plugin:app|version")).value;
      const fresh = await this.script(`if (localStorage.getItem("caldrow.onboarded.v1") !== null) return false;
        localStorage.setItem("caldrow.onboarded.v1", "1");
        localStorage.setItem("caldrow.seenVersion.v1", arguments[0]);
        window.__caldrowBeforeReload = true;
        location.reload();
        return true;`, version);
      if (fresh) await this.pageReady();
    }
    this.pid = await waitFor(() => this.appPid(), "the app's process");
    return this;
  }

  async pageReady() {
    await waitFor(
      () =>
        this.driver.executeScript(
          "return !!window.__CALDROW__ && !window.__caldrowBeforeReload && document.readyState === 'complete'",
        ),
      "the page and its bridge",
    );
    await this.script(RECORD_TOASTS);
  }

  // A fresh start's first reading of the workspaces is over, shown by the welcome of an empty Home.
  // That reading ends by storing the page's session list: a layout written before it is lost.
  freshHome() {
    return this.element(`${tid("home")}.home-first`);
  }

  // The app's process: the driver's child running our binary.
  appPid() {
    const binary = fs.realpathSync(binaryPath());
    for (const pid of childrenOf(this.driverProcess.pid)) {
      try {
        if (fs.realpathSync(`/proc/${pid}/exe`) === binary) return pid;
      } catch {
        // not ours to read, or gone
      }
    }
    return 0;
  }

  // Runs window.__CALDROW__.invoke in the page: {ok: true, value} or {ok: false, error}.
  invoke(cmd, args) {
    return this.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       window.__CALDROW__.invoke(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error }));`,
      cmd,
      args,
    );
  }

  script(source, ...args) {
    return this.driver.executeScript(source, ...args);
  }

  // Every element matching `css` now (possibly none).
  all(css) {
    return this.driver.findElements(By.css(css));
  }

  // The first element matching `css`, once there is one.
  element(css, timeout = LONG) {
    return waitFor(async () => (await this.all(css))[0], `an element ${css}`, timeout);
  }

  // Waits until exactly `count` elements match `css`; answers them.
  async count(css, count, timeout = LONG) {
    let seen = -1;
    return waitFor(
      async () => {
        const found = await this.all(css);
        seen = found.length;
        return found.length === count && found;
      },
      `${count} × ${css}`,
      timeout,
    ).catch((error) => {
      error.message += ` (saw ${seen})`;
      throw error;
    });
  }

  // Reloads the page onto the stage with `sessions` ({ id, workspaceId } each) restored, as after a
  // restart: the page makes every one of them, and the first is on screen with the focus.
  async reloadOnSessions(sessions) {
    const stored = sessions.map((s, i) => ({ createdAt: Date.now() + i, ...s }));
    await this.script(
      `const [sessions] = arguments;
       localStorage.setItem("caldrow.sessions.v1", JSON.stringify(sessions));
       localStorage.setItem("caldrow.focus.v1", JSON.stringify({ focusedWorkspaceId: sessions[0].workspaceId, focusedSessionId: sessions[0].id }));
       localStorage.setItem("caldrow.view.v1", "terminals");`,
      stored,
    );
    await this.reload();
  }

  // Reloads the page (it reads workspaces and the like when it starts) and waits until it is up.
  async reload() {
    await this.driver.navigate().refresh();
    await waitFor(() => this.script("return !!window.__CALDROW__ && document.readyState === 'complete'"), "the page after reload");
    await this.script(RECORD_TOASTS);
  }

  // Clicks the element once it is at rest and nothing lies over it: on a slow machine a toast or a
  // closing pop-over can still cover it for a moment, and a click computed while a block still
  // glides to its new place lands on its neighbour.
  async click(css) {
    const transient = new Set(["ElementClickInterceptedError", "StaleElementReferenceError"]);
    let failure = null;
    const element = await waitFor(async () => {
      const el = await this.element(css);
      try {
        if (!(await this.script(INTO_SIGHT + AT_REST, el))) return null;
        await el.click();
        return el;
      } catch (error) {
        if (!transient.has(error.name)) failure = error;
        else return null;
      }
      return failure ? true : null;
    }, `a click on ${css}`);
    if (failure) throw failure;
    return element;
  }

  // Types into the element. Once WebDriver has made a right click, WebKitGTK's simulated keyboard
  // drops Shift for the rest of the session ("~" arrives as "`", "A" as "a"); a text field that
  // doesn't read what was typed fails here, naming that cause, rather than later as a wrong answer
  // of the page. Open context menus with rightClick, which uses the real pointer.
  async type(css, text) {
    const element = await this.element(css);
    await element.sendKeys(text);
    // Keys such as Enter or a line feed may submit and clear the field: only plain text is compared.
    if (text && !/[\uE000-\uF8FF\n]/.test(text)) {
      const value = await this.script(
        "const e = arguments[0]; return e.isConnected && e.tagName === 'INPUT' ? e.value : null",
        element,
      ).catch(() => null);
      if (value !== null && !value.includes(text)) {
        throw new Error(
          `typed ${JSON.stringify(text)} into ${css}, which reads ${JSON.stringify(value)}: ` +
            "after a WebDriver right click the simulated keyboard loses Shift; use app.rightClick",
        );
      }
    }
    return element;
  }

  // The middle of the element at `css` on the X screen, in the window's coordinates.
  async windowPoint(css) {
    const element = await this.element(css);
    const [x, y, innerWidth, innerHeight] = await this.script(
      `const r = arguments[0].getBoundingClientRect();
       return [r.left + r.width / 2, r.top + r.height / 2, window.innerWidth, window.innerHeight];`,
      element,
    );
    // The web view fills the window below the menu bar.
    const win = this.windowId();
    const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", win], { encoding: "utf8" });
    const size = (key) => Number(new RegExp(`^${key}=(\\d+)$`, "m").exec(geometry)[1]);
    return { element, win, left: Math.round(size("WIDTH") - innerWidth + x), top: Math.round(size("HEIGHT") - innerHeight + y) };
  }

  // A right click of the real pointer (xdotool) on the middle of the element. WebDriver's own
  // right click leaves WebKitGTK's simulated keyboard without Shift for the rest of the session.
  async rightClick(css) {
    const { element, win, left, top } = await this.windowPoint(css);
    execFileSync("xdotool", ["mousemove", "--window", win, String(left), String(top), "click", "3"]);
    return element;
  }

  // Moves the X pointer over the middle of the element at `css`, as a user's mouse would.
  async hover(css) {
    const { element, win, left, top } = await this.windowPoint(css);
    execFileSync("xdotool", ["mousemove", "--window", win, String(left), String(top)]);
    return element;
  }

  // The window as the screen shows it now: a PNG in Base64.
  async picture() {
    await this.script(KEEP_DRAWING);
    try {
      return await this.driver.takeScreenshot();
    } finally {
      await this.script("window.__e2eStopDrawing?.()");
    }
  }

  // Resolves after the page has drawn `count` more frames.
  frames(count = 2) {
    return this.driver.executeAsyncScript(
      `const [count, done] = arguments;
       const step = (n) => (n === 0 ? done() : requestAnimationFrame(() => step(n - 1)));
       step(count);`,
      count,
    );
  }

  // Saves a PNG of the window as ARTIFACTS/<name>.png once the page's finite animations and
  // transitions are over and two more frames have been drawn; answers its path. An animation
  // that keeps restarting never lets that moment come: after 15 s the picture is taken anyway,
  // and what still ran is logged.
  async screenshot(name) {
    const running = () =>
      this.script(`return document.getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => (a.animationName ?? a.transitionProperty ?? "animation") + " on " + (a.effect?.target?.className || a.effect?.target?.tagName || "?"))`);
    await waitFor(async () => (await running()).length === 0, "the page's animations to end", 15_000).catch(async () => {
      console.error(`screenshot ${name}: taken while these still ran: ${(await running()).join(", ")}`);
    });
    // A terminal draws what its buffer holds a frame or more later (later still while it streams,
    // or under load): a test that read the buffer has not yet seen the screen. And under Xvfb's
    // software GL the engine at times leaves a WebGL canvas's newest frame off the window until the
    // canvas draws again, so each terminal on screen draws once more.
    const owing = () => this.script("return window.__caldrowTerminalsOwingFrames?.() ?? []");
    const drawn = (what) =>
      waitFor(async () => (await owing()).length === 0, what, 15_000).catch(async () => {
        console.error(`screenshot ${name}: taken while these terminals still had output to draw: ${(await owing()).join(", ")}`);
      });
    await drawn("the terminals on screen to draw their output");
    await this.script(`for (const id of window.__caldrowTerminalsShown?.() ?? []) {
      const term = window.__caldrowTerminal(id);
      term.refresh(0, term.rows - 1);
    }`);
    await drawn("the terminals on screen to draw once more");
    await this.frames(2);
    const png = await this.picture();
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  }

  // Closes the window the way a user does, waits until the program has ended, then stops.
  async close() {
    const pid = this.pid;
    await this.driver.close().catch(() => {});
    await waitFor(() => !isRunning(pid), "the program to end after its window closed");
    await this.stop();
  }

  // Presses keys together: the modifiers held while the last key is typed.
  async chord(...keys) {
    const actions = this.driver.actions();
    const mods = keys.slice(0, -1);
    for (const m of mods) actions.keyDown(m);
    actions.sendKeys(keys[keys.length - 1]);
    for (const m of mods.reverse()) actions.keyUp(m);
    await actions.perform();
  }

  // The toast titled `title`, once it has slid into place: a click computed while it still slides
  // lands beside its buttons (and only pauses it, since the pointer is then over it).
  async toast(title) {
    const toast = await waitFor(async () => {
      for (const t of await this.all(tid("toast"))) {
        if ((await this.script("return arguments[0].querySelector('.toast-title').innerText", t)) === title) return t;
      }
      return null;
    }, `a toast "${title}"`);
    await waitFor(() => this.script(AT_REST, toast), `the toast "${title}" to settle`);
    return toast;
  }

  // The text of the toast titled `title` once one has appeared since the page loaded, even if it
  // has gone again: an info toast lasts 3 s, which a poll on a loaded machine can miss. Recording
  // starts again here should the page have reloaded itself since.
  toastSeen(title) {
    return waitFor(
      () =>
        this.script(
          `${RECORD_TOASTS}
           for (const t of document.querySelectorAll('[data-testid="toast"]')) window.__e2eToasts.record(t);
           return window.__e2eToasts.seen.find((t) => t.title === arguments[0])?.text ?? null;`,
          title,
        ),
      `a toast "${title}"`,
    );
  }

  // Runs `run` with the window at width x height (a user's small window, say), the page laid out
  // at that size, and gives the window its size back afterwards, whatever `run` did.
  async inWindowOf(width, height, run) {
    const win = this.windowId();
    const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", win], { encoding: "utf8" });
    const [before, beforeHeight] = ["WIDTH", "HEIGHT"].map((key) => new RegExp(`^${key}=(\\d+)$`, "m").exec(geometry)[1]);
    execFileSync("xdotool", ["windowsize", "--sync", win, String(width), String(height)]);
    try {
      await waitFor(() => this.script("return innerWidth === arguments[0]", width), `the page to take the window's width of ${width}`);
      return await run(win);
    } finally {
      execFileSync("xdotool", ["windowsize", "--sync", win, before, beforeHeight]);
      await waitFor(() => this.script("return innerWidth === arguments[0]", Number(before)), "the window to take its size back");
    }
  }

  // The X window of the app, for xdotool.
  windowId() {
    const out = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(this.pid), "--name", "^Caldrow$"], {
      encoding: "utf8",
    });
    return out.trim().split("\n")[0];
  }

  async stop() {
    if (current === this) current = null;
    // What the app started (agents, shells, the web view's processes) writes into its home until
    // it ends, and outlives the app by a moment when the app's shutdown stops waiting for it.
    const started = this.pid ? descendantsOf(this.pid) : [];
    if (this.driver) {
      await this.driver.quit().catch(() => {});
      this.driver = null;
    }
    if (this.pid && isRunning(this.pid)) {
      await waitFor(() => !isRunning(this.pid), "the app to end", 10_000).catch(() => {
        process.kill(this.pid, "SIGKILL");
      });
    }
    await waitFor(() => !started.some(stillRunning), "the app's processes to end", 10_000).catch(() => {
      for (const { pid } of started.filter(stillRunning)) process.kill(pid, "SIGKILL");
    });
    if (this.driverProcess && this.driverProcess.exitCode === null) {
      this.driverProcess.kill("SIGTERM");
    }
    if (!this.keepHome) removeHome(this.home);
  }
}

export async function startApp(options = {}) {
  const app = new App(options);
  try {
    return await app.start(options);
  } catch (error) {
    const log = app.driverLog;
    await app.stop();
    error.message += log ? `\nWebKitWebDriver said:\n${log}` : "";
    throw error;
  }
}
