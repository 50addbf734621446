// A workspace's life in the real window: created from a folder through the dialog, listed on
// Home, opened, a shell run in its terminal (and its scrollback cleared once), the terminal left
// behind Home until it gave its renderer back and shown again, split into two terminals and back
// to one, then the program quit and started again with the workspace, its layout, its terminal's
// scrollback and the page's settings kept; then deleted from Home's row menu, after which new
// workspaces are made on existing folders. Screenshots of Home, the dialog and two terminals go to
// e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-workspace-"));
const folder = path.join(home, "projects", "demo-app");
fs.mkdirSync(folder, { recursive: true });
// Existing folders for the workspaces made after deletions.
const later = ["later-one", "later-two"].map((name) => path.join(home, "projects", name));
for (const f of later) fs.mkdirSync(f, { recursive: true });
const NAME = "Demo app";

let app;
// What the steps learn and the later ones check.
let workspaceId;
let firstSession;

before(async () => {
  app = await startApp({ home });
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

const attr = async (css, name) => (await app.element(css)).getAttribute(name);
const terminalText = (id) => app.script("return window.__caldrowTerminalText(arguments[0])", id);
const sessionIds = async () => Promise.all((await app.all(tid("block"))).map((b) => b.getAttribute("data-session-id")));

// The rendered text (innerText) of an element once it equals (or matches) `expected`.
// WebDriver's own text of an element leaves out what fades in or sits in a clipped box.
async function shownText(css, expected) {
  let last;
  const ok = (t) => (expected instanceof RegExp ? expected.test(t) : t === expected);
  const read = async () => app.script("return arguments[0].innerText", await app.element(css));
  return waitFor(async () => ok((last = await read())) && last, `${css} to show ${expected}`).catch((error) => {
    error.message += ` (it showed ${JSON.stringify(last)})`;
    throw error;
  });
}

// Waits until the shell shows its prompt (text after `after`, when given): keys typed while a view
// still loads its saved scrollback are not sent, as nothing the replay produces may reach the shell.
function prompt(id, after = "") {
  return waitFor(async () => {
    const t = await terminalText(id);
    return t != null && t.includes(after) && t.slice(t.indexOf(after) + after.length).trim() !== "";
  }, `the prompt of terminal ${id}`);
}

// Makes the page's WebGL contexts fail (or work again), as on a system without them.
const refuseWebgl = (on) =>
  app.script(
    `if (arguments[0]) {
       window.__getContext ??= HTMLCanvasElement.prototype.getContext;
       HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return kind === "webgl2" ? null : window.__getContext.call(this, kind, ...rest); };
     } else if (window.__getContext) HTMLCanvasElement.prototype.getContext = window.__getContext;`,
    on,
  );

// Types into a terminal once its view is on screen.
async function typeInto(id, keys) {
  await app.element(tid("session-view", `[data-session-id="${id}"][data-shown=true]`));
  await app.type(tid(`terminal-${id}`, " textarea"), keys);
}

// Waits until the terminal's buffer has a line that is exactly `line`; answers the whole text.
async function terminalLine(id, line) {
  let last = null;
  return waitFor(
    async () => {
      last = await terminalText(id);
      return last != null && last.split("\n").some((l) => l.trimEnd() === line) && last;
    },
    `a line "${line}" in terminal ${id}`,
  ).catch((error) => {
    error.message += `\nthe terminal showed:\n${last}`;
    throw error;
  });
}

test("a workspace is created from a folder through the dialog", async () => {
  await app.element(tid("home"));
  await app.click(tid("home-new-workspace"));
  await app.element(tid("new-workspace-dialog"));
  assert.equal(await attr(tid("nw-mode-folder"), "aria-checked"), "true");

  await app.type(tid("nw-folder"), "~/projects/demo-app");
  await shownText(tid("nw-check"), /Folder found/);
  // The name is derived from the folder until one is typed.
  assert.equal(await attr(tid("nw-name"), "placeholder"), "demo-app");
  await app.type(tid("nw-name"), NAME);
  await app.click(tid("nw-agent-shell"));
  assert.equal(await attr(tid("nw-agent-shell"), "aria-checked"), "true");
  await app.screenshot("new-workspace-dialog");

  await app.click(tid("nw-create"));
  await app.count(tid("new-workspace-dialog"), 0);
  const stage = await app.element(tid("stage"));
  workspaceId = await stage.getAttribute("data-workspace-id");
  assert.match(workspaceId, /^[A-Za-z0-9_-]{1,128}$/);
  await app.element(tid("stage-empty"));
  await app.element(tid("workspace-tab", `[data-workspace-id="${workspaceId}"]`));

  // The back end has it, with the resolved folder and the chosen agent.
  const list = await app.invoke("workspace_list", {});
  assert.equal(list.ok, true, list.error);
  const created = list.value.find((w) => w.id === workspaceId);
  assert.ok(created, `workspace ${workspaceId} in ${JSON.stringify(list.value)}`);
  assert.equal(created.name, NAME);
  assert.equal(created.cwd, folder);
  assert.equal(created.agent, "shell");
});

test("Home lists it with its name and folder", async () => {
  await app.click(tid("home-button"));
  const row = tid("home-row", `[data-workspace-id="${workspaceId}"]`);
  await app.element(row);
  await app.screenshot("home");
  await shownText(`${row} ${tid("home-row-name")}`, NAME);
  await shownText(`${row} ${tid("home-row-path")}`, "~/projects/demo-app");
});

test("Home's row and the stage say what their counts are and lead to the review and the tasks", async () => {
  // The folder becomes a repository with four new files, and its board gets three open tasks.
  const git = (...args) =>
    execFileSync("git", ["-c", "user.name=E2E", "-c", "user.email=e2e@example.com", ...args], { cwd: folder, env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1" } });
  git("init", "-q", "-b", "main");
  fs.writeFileSync(path.join(folder, "README.md"), "demo\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "start");
  for (const name of ["a.txt", "b.txt", "c.txt", "d.txt"]) fs.writeFileSync(path.join(folder, name), `${name}\n`);
  const task = (num, title, kind, status = "todo") => ({ id: `t${num}`, num, title, status, kind, priority: "medium", createdAt: "2026-12-01T10:00:00.000Z", updatedAt: "2026-12-01T10:00:00.000Z" });
  const board = { version: 1, nextNum: 5, tasks: [task(1, "Fix the login", "bug"), task(2, "Dark mode", "feature"), task(3, "Tidy", "task"), task(4, "Ship", "task", "done")] };
  const wrote = await app.invoke("tasks_write", { root: folder, json: JSON.stringify(board), removed: [], syncRev: null });
  assert.equal(wrote.ok, true, wrote.error);
  await app.script("location.reload()");
  await waitFor(() => app.script("return !!window.__CALDROW__ && document.readyState === 'complete'"), "the reloaded page");
  await app.click(tid("home-button"));
  const row = tid("home-row", `[data-workspace-id="${workspaceId}"]`);
  await shownText(`${row} ${tid("home-row-git")}`, "⎇ main · 4 changes");
  await shownText(`${row} ${tid("home-row-open-tasks")}`, "3 open tasks, 1 bug");
  await app.screenshot("home-row-counts");
  // Pointed at, the row's buttons float over its age, which stays in line with the others otherwise.
  await app.driver.actions().move({ origin: await app.element(row) }).perform();
  const actions = await app.element(`${row} .home-row-actions`);
  await waitFor(() => app.script("return getComputedStyle(arguments[0]).opacity === '1'", actions), "the row's buttons");
  await app.screenshot("home-row-hover");
  // In a small window the buttons still stay within their row.
  const win = app.windowId();
  const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", win], { encoding: "utf8" });
  const [width, height] = ["WIDTH", "HEIGHT"].map((key) => new RegExp(`^${key}=(\\d+)$`, "m").exec(geometry)[1]);
  execFileSync("xdotool", ["windowsize", "--sync", win, "860", "540"]);
  try {
    await waitFor(() => app.script("return window.innerWidth <= 860"), "the window to shrink");
    await app.driver.actions().move({ origin: await app.element(row) }).perform();
    const inside = await app.script(
      "const r = arguments[0].getBoundingClientRect(), a = arguments[1].getBoundingClientRect(); return a.left >= r.left && a.right <= r.right && a.top >= r.top && a.bottom <= r.bottom",
      await app.element(row),
      actions,
    );
    assert.ok(inside, "the row's buttons inside the row");
    await app.screenshot("home-row-hover-860");
    // The new-workspace dialog is taller than this window: it scrolls, and its buttons stay in sight.
    await app.click(tid("home-new-workspace"));
    const dialog = await app.element(tid("new-workspace-dialog"));
    const sight = await app.script(
      "const d = arguments[0], b = arguments[1].getBoundingClientRect(), r = d.getBoundingClientRect(); return { scrolls: d.scrollHeight > d.clientHeight, shown: b.top >= r.top && b.bottom <= r.bottom && b.bottom <= window.innerHeight }",
      dialog,
      await app.element(tid("nw-create")),
    );
    await app.screenshot("new-workspace-860");
    assert.deepEqual(sight, { scrolls: true, shown: true });
    // Refused for want of a name, the dialog says why where the user looks: by its button.
    await app.click(tid("nw-create"));
    const why = await app.element(tid("nw-error"));
    const whySeen = await app.script(
      "const e = arguments[1].getBoundingClientRect(), d = arguments[0].getBoundingClientRect(), b = arguments[2].getBoundingClientRect(); return [arguments[1].innerText, e.top >= d.top && e.bottom <= d.bottom && e.bottom <= window.innerHeight && e.bottom <= b.top]",
      dialog,
      why,
      await app.element(tid("nw-create")),
    );
    await app.screenshot("new-workspace-860-refused");
    assert.deepEqual(whySeen, ["Give it a name.", true]);
    await app.script("arguments[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))", dialog);
    await app.count(tid("new-workspace-dialog"), 0);
    // Notices, many and long, each stay wholly inside the window, the newest in sight.
    const long = "The folder ~/projects/" + "a-very-long-folder-name-without-a-break".repeat(3) + " could not be read, and nothing was changed in it.";
    await app.script(
      "for (let i = 1; i <= 8; i++) window.__caldrowToasts.push({ kind: i % 2 ? 'error' : 'info', title: i === 8 ? 'Newest notice' : `Notice ${i} ` + 'x'.repeat(60), body: arguments[0], duration: 0 })",
      long,
    );
    await app.count(tid("toast"), 8);
    await app.screenshot("toasts-860");
    const toasts = await app.script(`
      const host = document.querySelector("[data-testid=toast-host]").getBoundingClientRect();
      const within = (r, box) => r.top >= box.top - 0.5 && r.left >= box.left - 0.5 && r.bottom <= box.bottom + 0.5 && r.right <= box.right + 0.5;
      const meets = (r, box) => r.bottom > box.top && r.top < box.bottom && r.right > box.left && r.left < box.right;
      const view = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
      const all = [...document.querySelectorAll("[data-testid=toast]")].map((t) => [t.querySelector(".toast-title").innerText.slice(0, 14), t.getBoundingClientRect()]);
      // A notice is drawn wholly inside the window, or is wholly outside the stack's clipping box.
      return {
        cut: all.filter(([, r]) => meets(r, host) && !(within(r, host) && within(r, view))).map(([title]) => title).concat(within(host, view) ? [] : ["the stack"]),
        shown: all.filter(([, r]) => meets(r, host)).map(([title]) => title),
      };
    `);
    assert.deepEqual(toasts.cut, []);
    assert.ok(toasts.shown.includes("Newest notice"), `the newest notice in sight (shown: ${toasts.shown})`);
    await app.script("window.__caldrowToasts.clear()");
    await app.count(tid("toast"), 0);
    // A timed notice's bar runs down with its time, in even steps, as the window draws it. The bar
    // waits while the window is in the background, so the window is looked at first.
    execFileSync("xdotool", ["windowfocus", "--sync", win]);
    await waitFor(() => app.script("return !document.documentElement.hasAttribute('data-away')"), "the window in the foreground");
    const bar = await app.script(`
      const duration = 8000;
      const start = performance.now();
      window.__caldrowToasts.push({ kind: "info", title: "Done", body: "Claude finished.", duration });
      const seen = [];
      return new Promise((done) => {
        const look = () => {
          const el = document.querySelector("[data-testid=toast] .toast-bar");
          const length = Number(/scaleX\\(([\\d.e-]+)\\)/.exec(el?.style.transform ?? "")?.[1] ?? NaN);
          seen.push({ left: 1 - (performance.now() - start) / duration, length });
          if (performance.now() - start < 1300) setTimeout(look, 50);
          else done(seen);
        };
        requestAnimationFrame(look);
      });
    `);
    const lengths = [...new Set(bar.map((s) => s.length))];
    assert.ok(lengths.length >= 2 && lengths.every((l, k) => k === 0 || l < lengths[k - 1]), `the bar shrinks (${lengths})`);
    // Never more than a step (and a frame) from the time left.
    for (const { left, length } of bar) assert.ok(length >= left - 0.01 && length <= left + 500 / 8000 + 0.01, `${length} with ${left} left`);
    await app.screenshot("toast-countdown-860");
    await app.script("window.__caldrowToasts.clear()");
    await app.count(tid("toast"), 0);
  } finally {
    execFileSync("xdotool", ["windowsize", "--sync", win, width, height]);
    await waitFor(() => app.script("return window.innerWidth > 860"), "the window to grow back");
  }

  await app.click(`${row} ${tid("home-row-changes")}`);
  await app.element(tid("review-view"));
  await app.screenshot("home-row-review");
  await app.script("document.querySelector('[data-testid=review-view]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await app.count(tid("review-view"), 0);

  // On the stage the same count sits in the toolbar; the pop-over offers the workspace's settings.
  await app.click(`${row} .home-mono`);
  await shownText(tid("stage-changes"), "4 changes");
  await app.screenshot("stage-changes");
  await app.click(tid("workspace-add"));
  await shownText(tid("workspace-popover-settings"), new RegExp(`^Settings for ${NAME}\\s*$`));
  await app.screenshot("workspace-popover-settings");
  await app.click(tid("workspace-popover-settings"));
  await app.element(tid("workspace-settings"));
  await app.script("document.querySelector('[data-testid=workspace-settings]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await app.count(tid("workspace-settings"), 0);
  await app.click(tid("home-button"));
});

test("opening it from Home shows its stage", async () => {
  await app.click(tid("home-row", `[data-workspace-id="${workspaceId}"]`));
  await app.element(tid("stage", `[data-workspace-id="${workspaceId}"]`));
  await app.count(tid("home"), 0);
});

test("a command runs in its terminal", async () => {
  await app.click(tid("stage-new-terminal"));
  await app.count(tid("block"), 1);
  [firstSession] = await sessionIds();
  await prompt(firstSession);
  // Something typed in the wrong place and cleared away: it must not come back after the restart.
  await typeInto(firstSession, "echo token-$((6*7))-secret\n");
  await terminalLine(firstSession, "token-42-secret");
  await app.rightClick(`${tid(`terminal-${firstSession}`)} .terminal-canvas`);
  await app.click(tid("terminal-menu-clear"));
  await waitFor(async () => !(await terminalText(firstSession)).includes("token-42-secret"), "the cleared rows to go");
  await typeInto(firstSession, "echo hi\n");
  await terminalLine(firstSession, "hi");
});

test("the terminal's lower corners follow the block's, under a square clip", async () => {
  // A rounded clip around the terminal's WebGL canvas makes every composited frame mask it pixel by
  // pixel; the rounding is on the view's background and the canvas sits inside the curve instead.
  const view = await app.element(tid("session-view", `[data-session-id="${firstSession}"][data-shown=true]`));
  const shape = await app.script(
    `const [view] = arguments;
     const clip = getComputedStyle(view);
     const bg = getComputedStyle(view, "::before");
     const canvas = view.querySelector(".xterm-screen canvas:not(.xterm-link-layer)");
     return {
       overflow: clip.overflow,
       clipRadius: clip.borderBottomLeftRadius + " " + clip.borderBottomRightRadius,
       radii: [bg.borderTopLeftRadius, bg.borderTopRightRadius, bg.borderBottomRightRadius, bg.borderBottomLeftRadius].join(" "),
       view: view.getBoundingClientRect().toJSON(),
       canvas: canvas && canvas.getBoundingClientRect().toJSON(),
     };`,
    view,
  );
  assert.equal(shape.overflow, "hidden");
  assert.equal(shape.clipRadius, "0px 0px");
  assert.equal(shape.radii, "0px 0px 14px 14px");
  assert.ok(shape.canvas, "the terminal draws on a WebGL canvas");
  // Each lower corner of the canvas lies within the view's rounded corner of radius 14.
  const r = 14;
  const { view: v, canvas: c } = shape;
  for (const [x, cx] of [[c.left, v.left + r], [c.right, v.right - r]]) {
    const y = c.bottom;
    const cy = v.bottom - r;
    const outside = (x < v.left + r || x > v.right - r) && y > cy && Math.hypot(x - cx, y - cy) > r;
    assert.ok(!outside, `canvas corner (${x}, ${y}) lies outside the view's rounded corner`);
  }
  await app.screenshot("workspace-terminal-corners");
});

test("the link layer is on screen only while a link is hovered, and draws its underline", async () => {
  // The layer is a transparent canvas as large as the terminal; left on screen it is blended into
  // every composited frame although it holds nothing.
  await typeInto(firstSession, "echo https://example.com/docs\n");
  await terminalLine(firstSession, "https://example.com/docs");
  const view = await app.element(tid("session-view", `[data-session-id="${firstSession}"][data-shown=true]`));
  const layer = async () =>
    app.script(
      `const [view, id] = arguments;
       const canvas = view.querySelector(".xterm-link-layer");
       const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
       let inked = 0;
       for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) inked++;
       const term = window.__caldrowTerminal(id);
       const lines = Array.from({ length: term.rows }, (_, y) => term.buffer.active.getLine(term.buffer.active.viewportY + y)?.translateToString(true) ?? "");
       const row = lines.findIndex((l) => l === "https://example.com/docs");
       const box = canvas.getBoundingClientRect();
       const cell = { w: box.width / term.cols, h: box.height / term.rows };
       return { visibility: getComputedStyle(canvas).visibility, inked, link: { x: Math.round(box.left + cell.w * 5), y: Math.round(box.top + cell.h * (row + 0.5)) }, away: { x: Math.round(box.left + box.width / 2), y: Math.round(box.bottom - cell.h) } };`,
      view,
      firstSession,
    );
  const before = await layer();
  assert.equal(before.visibility, "hidden");
  await app.driver.actions().move({ x: before.link.x, y: before.link.y }).perform();
  await waitFor(async () => {
    const l = await layer();
    return l.visibility === "visible" && l.inked > 0;
  }, "the hovered link's underline on a shown layer");
  await app.screenshot("workspace-terminal-link-hover");
  await app.driver.actions().move({ x: before.away.x, y: before.away.y }).perform();
  await waitFor(async () => (await layer()).visibility === "hidden", "the link layer hidden once the pointer leaves the link");
});

test("a terminal drawn with DOM rows draws nothing off screen, and what it missed once back", async () => {
  // A terminal without WebGL is drawn with xterm.js's DOM rows, which xterm.js rebuilt on every
  // scroll even out of sight.
  const rows = (id) =>
    app.script(
      `const rows = document.querySelector('[data-testid="session-view"][data-session-id="' + arguments[0] + '"] .xterm-rows');
       return rows ? rows.textContent : null;`,
      id,
    );
  const settle = () => app.script("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))))");
  let dom;
  await refuseWebgl(true);
  try {
    await app.click(tid("stage-new-session"));
    await app.click(tid("menu-new-terminal"));
    await app.count(tid("block"), 2);
    dom = (await sessionIds()).find((id) => id !== firstSession);
    await prompt(dom);
    await typeInto(dom, "echo shown\n");
    await terminalLine(dom, "shown");
    await waitFor(async () => (await rows(dom))?.includes("shown"), "the terminal's DOM rows to show its output");

    await app.click(tid("home-button"));
    await app.element(tid("session-view", `[data-session-id="${dom}"][data-shown=false]`));
    // xterm.js learns it is out of sight from an intersection observer, a frame or two later.
    await settle();
    const before = await rows(dom);
    await app.invoke("pty_write", { id: dom, data: "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30; do echo away $i; done\r" });
    await terminalLine(dom, "away 30");
    // Frames for the scrolls' redraws to have happened, had they not been held.
    await settle();
    assert.equal(await rows(dom), before, "nothing is drawn while the terminal is off screen");

    await app.click(tid("home-row", `[data-workspace-id="${workspaceId}"]`));
    await app.element(tid("session-view", `[data-session-id="${dom}"][data-shown=true]`));
    await waitFor(async () => (await rows(dom))?.includes("away 30"), "what was printed meanwhile, drawn once it shows");
  } finally {
    await refuseWebgl(false);
    // The later steps start from the one terminal.
    if (dom) {
      const shown = tid("session-view", `[data-session-id="${dom}"][data-shown=true]`);
      if (!(await app.all(shown)).length) await app.click(tid("home-row", `[data-workspace-id="${workspaceId}"]`));
      await app.click(`${tid("block", `[data-session-id="${dom}"]`)} ${tid("block-close")}`);
      await app.click(tid("confirm-ok"));
      await app.count(tid("block"), 1);
    }
  }
});

test("a terminal that gave its renderer back off screen holds no DOM rows, and shows again as it was", async () => {
  // What the terminal holds to draw with, and where its text and caret are.
  const looks = (id) =>
    app.script(
      `const id = arguments[0];
       const el = document.querySelector('[data-testid="terminal-' + id + '"] .xterm');
       const canvas = el.querySelector(".xterm-screen canvas:not(.xterm-link-layer)");
       const term = window.__caldrowTerminal(id);
       const b = term.buffer.active;
       return {
         webgl: !!canvas && canvas.width > 1,
         domRows: el.querySelectorAll(".xterm-rows").length,
         styles: [...document.querySelectorAll("style")].filter((s) => /xterm-dom-renderer-owner-\\d+/.test(s.textContent)).length,
         size: { cols: term.cols, rows: term.rows },
         caret: { x: b.cursorX, y: b.baseY + b.cursorY },
         text: window.__caldrowTerminalText(id),
       };`,
      id,
    );
  try {
    await typeInto(firstSession, "echo before-away\n");
    await terminalLine(firstSession, "before-away");
    const shown = await waitFor(async () => {
      const l = await looks(firstSession);
      return l.webgl && l;
    }, "the terminal drawn with WebGL");

    await app.click(tid("home-button"));
    await app.element(tid("session-view", `[data-session-id="${firstSession}"][data-shown=false]`));
    await app.invoke("pty_write", { id: firstSession, data: "echo while-away\r" });
    await terminalLine(firstSession, "while-away");
    // The renderer goes after a while out of sight.
    const away = await waitFor(async () => {
      const l = await looks(firstSession);
      return !l.webgl && l;
    }, "the hidden terminal's renderer given back");
    assert.equal(away.domRows, 0, "no DOM rows stand in for the renderer off screen");
    assert.equal(away.styles, shown.styles, "nor a style sheet of theirs");

    await app.click(tid("home-row", `[data-workspace-id="${workspaceId}"]`));
    await app.element(tid("session-view", `[data-session-id="${firstSession}"][data-shown=true]`));
    const back = await waitFor(async () => {
      const l = await looks(firstSession);
      return l.webgl && l;
    }, "the terminal drawn with WebGL again");
    assert.equal(back.domRows, 0);
    assert.deepEqual(back.size, shown.size, "the grid it had on screen");
    assert.deepEqual(back.caret, away.caret, "the caret where it was");
    assert.equal(back.text, away.text, "the same text, what came while away included");
    await app.screenshot("workspace-terminal-shown-again");

    // Away once more, and back where WebGL is refused: the DOM rows draw it.
    await app.click(tid("home-button"));
    await waitFor(async () => !(await looks(firstSession)).webgl, "the renderer given back again");
    await refuseWebgl(true);
    await app.click(tid("home-row", `[data-workspace-id="${workspaceId}"]`));
    await waitFor(async () => {
      const rows = await app.script(
        `const rows = document.querySelector('[data-testid="terminal-' + arguments[0] + '"] .xterm-rows');
         return rows ? rows.textContent : "";`,
        firstSession,
      );
      return rows.includes("while-away");
    }, "the terminal drawn with DOM rows without WebGL");
  } finally {
    await refuseWebgl(false);
    // The later steps start from the workspace on screen, drawn with WebGL.
    const onScreen = tid("session-view", `[data-session-id="${firstSession}"][data-shown=true]`);
    if (!(await app.all(onScreen)).length) await app.click(tid("home-row", `[data-workspace-id="${workspaceId}"]`));
  }
});

test("a second terminal splits the stage; closing it leaves one", async () => {
  await app.click(tid("stage-new-session"));
  await app.click(tid("menu-new-terminal"));
  await app.count(tid("block"), 2);
  await app.count(tid("session-view", "[data-shown=true]"), 2);
  const second = (await sessionIds()).find((id) => id !== firstSession);
  assert.ok(second);
  await app.click(tid("layout-rows"));
  await app.element(tid("stage", "[data-layout=rows]"));

  // Both shells answer, each in its own view.
  await prompt(second);
  await typeInto(second, "echo second\n");
  await terminalLine(second, "second");
  assert.ok(!(await terminalText(firstSession)).includes("second"));
  await app.screenshot("workspace-two-terminals");

  await app.click(`${tid("block", `[data-session-id="${second}"]`)} ${tid("block-close")}`);
  await shownText(`${tid("confirm-dialog")} h2`, /^Close .+\?$/);
  await app.click(tid("confirm-ok"));
  await app.count(tid("block"), 1);
  assert.deepEqual(await sessionIds(), [firstSession]);
  await app.count(tid("confirm-dialog"), 0);
  await app.count(tid("session-view"), 1);
});

test("a terminal opened after another closed draws on the WebGL context that one left", async () => {
  // The WebGL canvas of a terminal's renderer, marked so that its next owner can be told.
  const glCanvas = (id) =>
    app.script(
      `const canvas = document.querySelector('[data-testid="terminal-' + arguments[0] + '"] .xterm-screen canvas:not(.xterm-link-layer)');
       if (!canvas) return null;
       const gl = canvas.getContext("webgl2");
       return { mark: canvas.dataset.e2eMark ?? null, width: canvas.width, lost: !gl || gl.isContextLost(), domRows: canvas.closest(".xterm").querySelectorAll(".xterm-rows > div").length };`,
      id,
    );
  const open = async () => {
    const before = await sessionIds();
    await app.click(tid("stage-new-session"));
    await app.click(tid("menu-new-terminal"));
    await app.count(tid("block"), before.length + 1);
    const id = (await sessionIds()).find((s) => !before.includes(s));
    await prompt(id);
    return id;
  };
  const close = async (id) => {
    await app.click(`${tid("block", `[data-session-id="${id}"]`)} ${tid("block-close")}`);
    await app.click(tid("confirm-ok"));
    await app.count(tid("block"), 1);
  };
  const left = await open();
  await waitFor(async () => (await glCanvas(left))?.width > 1, "the first terminal's WebGL canvas");
  await app.script(
    `document.querySelector('[data-testid="terminal-' + arguments[0] + '"] .xterm-screen canvas:not(.xterm-link-layer)').dataset.e2eMark = "left";`,
    left,
  );
  await close(left);

  const next = await open();
  await typeInto(next, "echo drawn-again\n");
  await terminalLine(next, "drawn-again");
  const canvas = await waitFor(async () => {
    const c = await glCanvas(next);
    return c?.width > 1 && c;
  }, "the next terminal's WebGL canvas");
  assert.equal(canvas.mark, "left", "the next terminal's renderer took the context the closed one left");
  assert.equal(canvas.lost, false);
  assert.equal(canvas.domRows, 0, "it draws with WebGL, not DOM rows");
  await app.screenshot("workspace-terminal-reused-context");
  await close(next);
});

test("after a restart the workspace, its layout, scrollback (without what was cleared) and settings are kept", async () => {
  // A settings change through the page's store, written to local storage.
  await app.script("window.__caldrowSettings.update({ defaultFontSize: 15, cursorStyle: 'block' })");
  const stored = await app.script("return localStorage.getItem('caldrow.settings.v1')");
  assert.equal(JSON.parse(stored).defaultFontSize, 15);

  await app.close();
  app = await startApp({ home });
  await app.element(tid("app-root"));

  await app.element(tid("workspace-tab", `[data-workspace-id="${workspaceId}"]`));
  await app.element(tid("stage", `[data-workspace-id="${workspaceId}"][data-layout=rows]`));
  await app.count(tid("block"), 1);
  assert.deepEqual(await sessionIds(), [firstSession]);
  // The saved output comes back above a new shell's prompt.
  await prompt(firstSession, "— scrollback restored —");
  const restored = await terminalText(firstSession);
  const [before] = restored.split("— scrollback restored —");
  assert.ok(before.split("\n").some((l) => l.trimEnd() === "hi"), restored);
  assert.ok(!restored.includes("token-42-secret"), restored);
  await typeInto(firstSession, "echo again\n");
  await terminalLine(firstSession, "again");

  assert.equal(await app.script("return localStorage.getItem('caldrow.settings.v1')"), stored);
  const settings = await app.script("return window.__caldrowSettings.current()");
  assert.equal(settings.defaultFontSize, 15);
  assert.equal(settings.cursorStyle, "block");
});

// Opens the dialog from Home and types a folder that exists; waits for the dialog to find it.
async function dialogOn(typed) {
  await app.click(tid("home-button"));
  await app.click(tid("home-new-workspace"));
  await app.element(tid("new-workspace-dialog"));
  await app.type(tid("nw-folder"), typed);
  await shownText(tid("nw-check"), "Folder found · not a git repository");
}

test("after deletions, from Home's menu and by command, new workspaces go on existing folders", async () => {
  await app.click(tid("home-button"));
  const row = tid("home-row", `[data-workspace-id="${workspaceId}"]`);
  await app.rightClick(row);
  await app.click(tid("menu-delete"));
  await app.click(tid("confirm-ok"));
  await app.count(row, 0);
  // The workspace goes to Recently deleted; its folder stays where it was.
  assert.ok(fs.statSync(folder).isDirectory());

  for (const [i, cwd] of later.entries()) {
    await dialogOn(`~/projects/${path.basename(cwd)}`);
    if (i === 0) await app.screenshot("new-workspace-after-delete");
    await app.click(tid("nw-create"));
    await app.count(tid("new-workspace-dialog"), 0);
    const id = await (await app.element(tid("stage"))).getAttribute("data-workspace-id");
    const list = await app.invoke("workspace_list", {});
    assert.equal(list.ok, true, list.error);
    assert.deepEqual(
      list.value.map((w) => [w.id, w.cwd]),
      [[id, cwd]],
    );
    // The next one comes after a deletion by command.
    const gone = await app.invoke("workspace_delete", { id });
    assert.equal(gone.ok, true, gone.error);
  }
});
