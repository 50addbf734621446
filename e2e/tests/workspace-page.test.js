// The workspace and terminal page in the real window: the command palette switches workspace, the
// search palette finds a terminal's output, copy and paste take the Linux terminal keys, a trigger
// shows its notice, the shortcut sheet opens with "?", a workspace's settings are edited, it is
// deleted and brought back with Undo, and a snippet runs from the Library. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-page-"));
const alphaDir = path.join(home, "projects", "alpha");
const betaDir = path.join(home, "projects", "beta");
fs.mkdirSync(alphaDir, { recursive: true });
fs.mkdirSync(betaDir, { recursive: true });
fs.writeFileSync(path.join(alphaDir, "README.md"), "# Alpha\n\nA *demo* project.\n\n| step | state |\n|---|---|\n| build | done |\n\n- [x] write tests\n- [ ] ship\n\n[Docs](https://example.com)\n");
fs.mkdirSync(path.join(alphaDir, "notes"));
fs.writeFileSync(path.join(alphaDir, "notes", "plan.md"), "# Plan\n\nSteps.\n");

let app;
let alpha;
let beta;
let session;

const shown = (css) => app.element(css).then((e) => app.script("return arguments[0].innerText", e));
const call = (cmd, args) => page.call(app, cmd, args);
const chord = (...keys) => app.chord(...keys);
const pageKey = (key) => page.pageKey(app, key);
const terminalText = (id) => page.terminalText(app, id);
const terminalLine = (id, line) => page.terminalLine(app, id, line);
const typeInto = (id, keys) => page.typeInto(app, id, keys);
const toast = (title) => app.toast(title);

// The terminal takes the focus a moment after its stage shows; a page key sent before then would
// be chosen for the page but reach the shell.
async function stageFocused(id) {
  await app.element(tid("stage", `[data-workspace-id="${id}"]`));
  await waitFor(() => app.script("return !!document.activeElement?.closest('.terminal-view')"), "the terminal to take the focus");
}

before(async () => {
  app = await startApp({ home });
  await app.element(tid("app-root"));
  alpha = (await call("workspace_create", { name: "alpha", agent: "shell", color: "#7c9cff", cwd: alphaDir, worktree: null })).id;
  beta = (await call("workspace_create", { name: "beta", agent: "shell", color: "#8ee5a1", cwd: betaDir, worktree: null })).id;
  // A setting an older version left in alpha's former home folder (older than the time the first
  // scan took as the change to shared homes): the palette offers the dialog only to a user who has
  // one. Marked seen, so no notice comes up over the tests.
  const data = path.join(home, "Library", "Application Support", "Caldrow");
  const oldHome = path.join(data, "workspaces", alpha, "home");
  fs.mkdirSync(oldHome, { recursive: true });
  fs.writeFileSync(path.join(oldHome, ".gitconfig"), "[user]\n\tname = Old Me\n");
  fs.writeFileSync(path.join(data, "left-behind-cutoff"), String(Math.floor(Date.now() / 1000) + 86_400));
  await call("snippet_create", { input: { name: "Greet", command: "echo snippet-$((40+2))-ran" } });
  await call("snippet_create", { input: { name: "Serve", command: "python3 -m http.server {{port:8000}} --bind {{host}}" } });
  await app.script(
    "localStorage.setItem('caldrow.triggers.v1', JSON.stringify([{ id: 't1', pattern: 'build failed', flags: 'i', action: 'notify', label: 'Build failed', enabled: true, createdAt: 1 }]));" +
      "localStorage.setItem('caldrow.leftBehindSeen.v1', JSON.stringify([arguments[0] + ':.gitconfig']))",
    alpha,
  );
  await app.reload();
  await app.element(tid("app-root"));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("the command palette switches workspace", async () => {
  // Start on the other workspace, so the switch shows.
  await app.click(tid("home-button"));
  await app.click(tid("home-row", `[data-workspace-id="${beta}"]`));
  await app.element(tid("stage", `[data-workspace-id="${beta}"]`));
  await chord(Key.CONTROL, "k");
  await app.element(tid("command-palette"));
  await app.type(tid("command-palette-input"), "alph");
  await app.element(tid("palette-row", `[data-key="w:${alpha}"].is-selected`));
  await app.screenshot("palette");
  await app.type(tid("command-palette-input"), Key.ENTER);
  await app.count(tid("command-palette"), 0);
  await app.element(tid("stage", `[data-workspace-id="${alpha}"]`));
});

test("a terminal's output is found by the search palette, and a trigger shows its notice", async () => {
  await app.click(tid("stage-new-terminal"));
  const block = await app.element(tid("block"));
  session = await block.getAttribute("data-session-id");
  await waitFor(async () => ((await terminalText(session)) ?? "").trim() !== "", "the shell's prompt");
  await typeInto(session, "printf 'nee''dle-%s\\n' 42; printf 'BUILD ''FAILED at step %s\\n' 3\n");
  await terminalLine(session, "needle-42");
  const notice = await toast("Trigger · Build failed");
  assert.match(await app.script("return arguments[0].innerText", notice), /\[alpha\] BUILD FAILED at step 3/);
  // Pointing at the notice holds it while the picture is taken.
  await app.driver.actions().move({ origin: notice }).perform();
  await app.screenshot("watcher-notice");

  await app.click(tid("home-button"));
  await app.element(tid("home"));
  await chord(Key.CONTROL, Key.ALT, Key.SHIFT, "f");
  await app.element(tid("search-palette"));
  await app.type(tid("search-palette-input"), "needle-4");
  const row = await app.element(tid("search-row"));
  await app.screenshot("search-palette");
  assert.match(await app.script("return arguments[0].innerText", row), /alpha › .*\n?needle-42/);
  await app.type(tid("search-palette-input"), Key.ENTER);
  await app.element(tid("stage", `[data-workspace-id="${alpha}"]`));
  await app.element(tid("session-view", `[data-session-id="${session}"][data-shown=true]`));
});

test("copy and paste take Ctrl+Shift+C and Ctrl+Shift+V in a terminal", async () => {
  await typeInto(session, "clear; printf 'paste''-me\\n'\n");
  const text = await terminalLine(session, "paste-me");
  const row = text.split("\n").findIndex((l) => l.trimEnd() === "paste-me");
  await app.script("window.__caldrowTerminal(arguments[0]).select(0, arguments[1], 8)", session, row);
  await app.type(tid(`terminal-${session}`, " textarea"), Key.chord(Key.CONTROL, Key.SHIFT, "c"));
  await waitFor(async () => (await app.invoke("plugin:clipboard-manager|read_text", {})).value === "paste-me", "the selection on the clipboard");
  // Ctrl+C still belongs to the shell: it interrupts, and copies nothing.
  await typeInto(session, "echo X-");
  await app.type(tid(`terminal-${session}`, " textarea"), Key.chord(Key.CONTROL, Key.SHIFT, "v"));
  await typeInto(session, "\n");
  await terminalLine(session, "X-paste-me");
});

test("the shortcut sheet opens with ? and lists the Linux keys", async () => {
  await app.click(tid("home-button"));
  await app.element(tid("home"));
  await chord("?");
  const sheet = await app.element(tid("shortcut-sheet"));
  const text = await app.script("return arguments[0].innerText", sheet);
  assert.match(text, /Copy selection\s*Ctrl\s*Shift\s*C/);
  await app.screenshot("shortcut-sheet");
  await chord(Key.ESCAPE);
  await app.count(tid("shortcut-sheet"), 0);
});

test("a workspace's settings are edited and saved", async () => {
  const row = tid("home-row", `[data-workspace-id="${beta}"]`);
  const el = await app.element(row);
  await app.driver.actions().contextClick(el).perform();
  await app.click(tid("menu-settings"));
  await app.element(tid("workspace-settings"));
  const name = await app.element(tid("ws-name"));
  await name.clear();
  await name.sendKeys("beta two");
  // The Claude account card is there only while the workspace runs Claude.
  await app.click(tid("ws-section-agent"));
  await app.count(tid("workspace-account-card"), 0);
  const agents = await app.all('.ws-agents [role="radio"]');
  await agents[0].click();
  await app.element(`${tid("workspace-account-card")} [role="radio"][aria-checked="true"]`);
  await app.screenshot("workspace-settings-agent");
  await agents[agents.length - 1].click();
  await app.count(tid("workspace-account-card"), 0);
  await app.click(tid("ws-section-env"));
  await app.click(tid("ws-env-add"));
  const fields = await app.all(`${tid("ws-env-row")} input`);
  await fields[0].sendKeys("apitoken");
  await fields[1].sendKeys("s3cret");
  assert.equal(await fields[1].getAttribute("type"), "password");
  const problems = await app.script("return [...document.querySelectorAll('.ws-problem')].map((e) => e.innerText).join(' | ')");
  assert.equal(await shown(tid("ws-foot-note")), "Unsaved changes", problems);
  await app.screenshot("workspace-settings");
  await app.click(tid("ws-save"));
  await app.count(tid("workspace-settings"), 0);
  const w = (await call("workspace_list")).find((x) => x.id === beta);
  assert.equal(w.name, "beta two");
  assert.deepEqual(await call("workspace_get_env_vars", { id: beta }), { apitoken: "s3cret" });
});

test("a workspace is deleted and comes back with Undo", async () => {
  const row = tid("home-row", `[data-workspace-id="${beta}"]`);
  await app.driver.actions().contextClick(await app.element(row)).perform();
  await app.click(tid("menu-delete"));
  const dialog = await app.element(tid("confirm-dialog"));
  assert.match(await app.script("return arguments[0].innerText", dialog), /Recently deleted for 30 days/);
  await app.click(tid("confirm-ok"));
  await app.count(row, 0);
  assert.equal((await call("workspace_list")).some((x) => x.id === beta), false);
  const notice = await toast('Deleted "beta two"');
  await (await notice.findElement({ css: ".toast-action" })).click();
  await toast('"beta two" is back');
  await app.element(row);
  assert.equal((await call("workspace_list")).some((x) => x.id === beta), true);
});

test("a snippet runs from the Library in the workspace's terminal", async () => {
  await app.click(tid("home-row", `[data-workspace-id="${alpha}"]`));
  await stageFocused(alpha);
  await pageKey("k");
  await app.type(tid("command-palette-input"), "go to library" + Key.ENTER);
  await app.element(tid("library"));
  await app.click(tid("library-tab-snippets"));
  await app.element(tid("library-row"));
  await app.screenshot("library");
  // A snippet's placeholders show by name, a default as the tip.
  const pick = (title) =>
    app.script(
      `[...document.querySelectorAll('[data-testid="library-row"]')].find((r) => r.textContent.includes(arguments[0]))?.click()`,
      title,
    );
  await pick("Serve");
  await waitFor(async () => (await app.script(`return document.querySelectorAll('[data-testid="library-hole"]').length`)) === 2, "the placeholders");
  assert.deepEqual(
    await app.script(`return [...document.querySelectorAll('[data-testid="library-hole"]')].map((h) => [h.textContent, h.dataset.tip ?? null])`),
    [["port", "Default: 8000"], ["host", null]],
  );
  await app.screenshot("library-placeholders");
  await pick("Greet");
  await app.count(tid("library-hole"), 0);
  await app.click(tid("library-go"));
  await app.element(tid("stage", `[data-workspace-id="${alpha}"]`));
  await terminalLine(session, "snippet-42-ran");
  await toast('Sent "Greet"');
});

test("a saved prompt sent from the Library to a shell prompt is typed there, not run", async () => {
  await app.script(
    "localStorage.setItem('caldrow.prompts.v1', JSON.stringify([{ id: 'p-e2e', title: 'Risky', body: 'echo prompt-$((40+3))-ran', createdAt: 2, updatedAt: 2 }, { id: 'p-fill', title: 'Filled', body: 'echo fill-{{word}}-{{tail:done}}', createdAt: 1, updatedAt: 1 }]))",
  );
  await app.reload();
  await app.element(tid("app-root"));
  await app.click(tid("home-button"));
  await app.click(tid("home-row", `[data-workspace-id="${alpha}"]`));
  await stageFocused(alpha);
  // The title holds the session's glyph, then its label.
  const label = (await shown(`${tid("block", `[data-session-id="${session}"]`)} .quiet-block-title`)).trim().split("\n").pop();
  await pageKey("k");
  await app.type(tid("command-palette-input"), "go to library" + Key.ENTER);
  await app.element(tid("library"));
  await app.click(tid("library-tab-prompts"));
  await app.element(tid("library-row"));
  // The button names the terminal it types into, as its block does.
  const go = await shown(tid("library-go"));
  assert.ok(label && go.startsWith(`Send to ${label.trim()}`), `${go} / ${label}`);
  await app.screenshot("library-send-to");
  await app.click(tid("library-go"));
  await toast("Typed, not run");
  await app.element(tid("stage", `[data-workspace-id="${alpha}"]`));
  const typed = await terminalLine(session, /echo prompt-\$\(\(40\+3\)\)-ran\s*$/);
  assert.ok(!typed.split("\n").some((l) => l.trimEnd() === "prompt-43-ran"), typed);
  // Enter is the user's: only then does it run.
  await typeInto(session, Key.ENTER);
  await terminalLine(session, "prompt-43-ran");
});

test("a saved prompt taken from the prompts palette asks for its placeholders first", async () => {
  await stageFocused(alpha);
  await pageKey("j");
  await app.type(`${tid("prompts-palette")} input`, "filled");
  await app.type(`${tid("prompts-palette")} input`, Key.ENTER);
  await app.element(tid("prompt-fill"));
  const fields = await app.all(tid("prompt-fill-field"));
  assert.deepEqual(await Promise.all(fields.map((f) => f.getAttribute("value"))), ["", "done"]);
  await fields[0].sendKeys("ok");
  await app.screenshot("prompt-fill");
  await fields[0].sendKeys(Key.ENTER);
  await fields[1].sendKeys(Key.ENTER);
  await app.count(tid("prompt-fill"), 0);
  await terminalLine(session, /echo fill-ok-done\s*$/);
  await typeInto(session, Key.ENTER);
  await terminalLine(session, "fill-ok-done");
});

test("the other overlays open: quick switcher, saved prompts, terminal menu, docs, Recently deleted, left-behind files", async () => {
  await stageFocused(alpha);
  await pageKey("p");
  await app.element(tid("quick-switcher"));
  await app.count(tid("switcher-row"), 3);
  await app.screenshot("quick-switcher");
  await chord(Key.ESCAPE);
  await app.count(tid("quick-switcher"), 0);

  await pageKey("j");
  await app.element(tid("prompts-palette"));
  await app.screenshot("prompts-palette");
  await chord(Key.ESCAPE);
  await app.count(tid("prompts-palette"), 0);

  const canvas = await app.element(`${tid(`terminal-${session}`)} .terminal-canvas`);
  await app.driver.actions().contextClick(canvas).perform();
  await app.element(tid("terminal-menu"));
  await app.screenshot("terminal-menu");
  await chord(Key.ESCAPE);
  await app.count(tid("terminal-menu"), 0);

  await pageKey("k");
  await app.type(tid("command-palette-input"), "markdown docs" + Key.ENTER);
  await app.element(tid("docs-drawer"));
  await app.count(tid("docs-row"), 2);
  const rows = await app.all(tid("docs-row"));
  const names = await Promise.all(rows.map((r) => app.script("return arguments[0].querySelector('.docs-name').innerText", r)));
  await rows[names.indexOf("README.md")].click();
  const reader = await app.element(tid("docs-reader"));
  await waitFor(() => app.script("return !!arguments[0].querySelector('table')", reader), "the rendered table");
  await app.screenshot("docs");
  await chord(Key.ESCAPE);
  await app.count(tid("docs-reader"), 0);
  await chord(Key.ESCAPE);
  await app.count(tid("docs-drawer"), 0);

  await app.click(tid("home-button"));
  const row = tid("home-row", `[data-workspace-id="${beta}"]`);
  await app.driver.actions().contextClick(await app.element(row)).perform();
  await app.click(tid("menu-delete"));
  await app.click(tid("confirm-ok"));
  await app.count(row, 0);
  await pageKey("k");
  await app.type(tid("command-palette-input"), "recently deleted" + Key.ENTER);
  await app.element(tid("trash-entry"));
  await app.screenshot("recently-deleted");
  await app.click(tid("trash-restore"));
  await app.count(tid("trash-entry"), 0);
  // The pressed button went with its entry; Escape still reaches the dialog.
  await chord(Key.ESCAPE);
  await app.count(tid("recently-deleted"), 0);
  await app.element(row);

  await pageKey("k");
  await app.type(tid("command-palette-input"), "left in workspace" + Key.ENTER);
  const lb = await app.element(tid("left-behind"));
  await waitFor(async () => !/Looking…/.test(await app.script("return arguments[0].innerText", lb)), "the scan");
  assert.match(await app.script("return arguments[0].innerText", lb), /\.gitconfig/);
  await app.screenshot("left-behind");
  await chord(Key.ESCAPE);
  await app.count(tid("left-behind"), 0);
});

test("a terminal restored out of sight builds its screen when it first shows, with what it printed meanwhile, filling its block, the caret where it was", async () => {
  await app.click(tid("home-button"));
  await app.click(tid("home-row", `[data-workspace-id="${beta}"]`));
  await app.element(tid("stage", `[data-workspace-id="${beta}"]`));
  await app.click(tid("stage-new-terminal"));
  const away = await (await app.element(`${tid("stage", `[data-workspace-id="${beta}"]`)} ${tid("block")}`)).getAttribute("data-session-id");
  await waitFor(async () => ((await terminalText(away)) ?? "").trim() !== "", "the shell's prompt");
  // A later start in alpha: beta's terminal is restored, out of sight.
  await app.click(tid("home-button"));
  await app.click(tid("home-row", `[data-workspace-id="${alpha}"]`));
  await stageFocused(alpha);
  await app.reload();
  await app.element(tid("app-root"));
  await app.element(tid("session-view", `[data-session-id="${away}"][data-shown=false]`));
  await waitFor(async () => ((await terminalText(away)) ?? "").includes("scrollback restored"), "the restored terminal's replay");
  // Its shell starts once the replay is parsed.
  await waitFor(async () => (await app.invoke("pty_cwd", { id: away })).ok, "the restored terminal's shell");
  await call("pty_write", { id: away, data: "echo while-away-$((6*7))\r" });
  await terminalLine(away, "while-away-42");
  const screen = () =>
    app.script(
      `const view = document.querySelector('[data-testid="session-view"][data-session-id="' + arguments[0] + '"]');
       const t = window.__caldrowTerminal(arguments[0]);
       const b = t.buffer.active;
       const cell = t._core._renderService?.dimensions.css.cell;
       const box = view.querySelector(".terminal-canvas");
       return { built: !!view.querySelector(".xterm"), cols: t.cols, rows: t.rows, cellWidth: cell?.width, cellHeight: cell?.height,
                width: box.clientWidth, height: box.clientHeight,
                caret: b.getLine(b.baseY + b.cursorY).translateToString(true), above: b.getLine(b.baseY + b.cursorY - 1).translateToString(true) }`,
      away,
    );
  // The prompt after the output may come in a later chunk than the output.
  const hidden = await waitFor(async () => {
    const s = await screen();
    return s.above.trim() === "while-away-42" && s.caret.trim() !== "" && s;
  }, "the prompt after the output");
  assert.equal(hidden.built, false, "a terminal never shown has no screen");

  await app.click(tid("home-button"));
  await app.click(tid("home-row", `[data-workspace-id="${beta}"]`));
  await app.element(tid("session-view", `[data-session-id="${away}"][data-shown=true]`));
  await waitFor(() => app.script(`return !!document.querySelector('[data-session-id="' + arguments[0] + '"] .xterm-screen canvas')`, away), "the shown terminal's renderer");
  const shownNow = await screen();
  assert.equal(shownNow.built, true);
  // The grid fills the block as the emulator's fit makes it: no column or row more would fit.
  const SCROLL_BAR = 14;
  assert.ok(shownNow.cols * shownNow.cellWidth <= shownNow.width - SCROLL_BAR && (shownNow.cols + 1) * shownNow.cellWidth > shownNow.width - SCROLL_BAR, JSON.stringify(shownNow));
  assert.ok(shownNow.rows * shownNow.cellHeight <= shownNow.height && (shownNow.rows + 2) * shownNow.cellHeight > shownNow.height, JSON.stringify(shownNow));
  assert.equal(shownNow.above.trim(), "while-away-42", JSON.stringify(shownNow));
  assert.equal(shownNow.caret, hidden.caret);
  await app.screenshot("terminal-first-shown-after-restore");
});
