// The app's first start and its settings in the real window: the welcome on a fresh machine
// creating the first workspace, dropped files typed into its terminal, Settings changing the terminal theme and a notification setting,
// a desktop notification reaching a real notification daemon (dunst), the What's new sheet, and
// the notice after an update.
// Screenshots of the welcome, the empty stage, Settings, the font licence and What's new go to
// e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-periphery-"));
const folder = path.join(home, "code", "api");
fs.mkdirSync(folder, { recursive: true });

let app;
let dunst;

before(async () => {
  // The notification daemon of this test session's D-Bus; it must own the name before the app
  // sends its first notification.
  dunst = spawn("dunst", [], { stdio: "ignore", env: { ...process.env, HOME: home } });
  await waitFor(() => {
    try {
      execFileSync("dunstctl", ["is-paused"], { stdio: "ignore" });
      return true;
    } catch {
      return false;
    }
  }, "dunst to run");
  app = await startApp({ home, onboarding: true });
});
after(async () => {
  await app?.stop();
  dunst?.kill("SIGTERM");
  removeHome(home);
});

const setting = (key) => app.script("return window.__caldrowSettings.current()[arguments[0]]", key);

test("a first start shows the welcome, which creates the first workspace", async () => {
  await app.element(tid("onboarding-step-1"));
  // Each step's picture is served from the program and drawn.
  const drawn = (art) =>
    app.script("const i = document.querySelector(`[data-testid=onboarding-art-${arguments[0]}]`); return !!i && i.complete && i.naturalWidth > 0", art);
  await waitFor(() => drawn("app"), "the first step's picture");
  await app.screenshot("onboarding");
  // The page's storage reads empty on a first start, as on a full disk: only the latter says so.
  const unread = `return [...document.querySelectorAll('[data-testid="toast"] .toast-title')].filter((t) => /couldn't be read/.test(t.textContent)).length`;
  assert.equal(await app.script(unread), 0);
  for (const [step, art] of [[2, "home"], [3, "chat"], [4, "newWorkspace"]]) {
    await app.click(tid("onboarding-next"));
    await app.element(tid(`onboarding-step-${step}`));
    await waitFor(() => drawn(art), `the picture of step ${step}`);
    // The chat step teaches the keys, in the chords that work in a terminal too.
    if (step === 3) {
      assert.match(await app.script("return document.querySelector('.onb-keys').innerText"), /Ctrl\s*Shift\s*K\s*Run anything/);
      await app.screenshot("onboarding-keys");
    }
  }
  await app.screenshot("onboarding-create");
  // In a 860x540 window the last step is taller than the window: it scrolls, and its Create
  // button stays in sight.
  await app.inWindowOf(860, 540, async () => {
    const sight = await app.script(
      "const side = document.querySelector('.onb-left'), s = side.getBoundingClientRect(), b = arguments[0].getBoundingClientRect(); return { scrolls: side.scrollHeight > side.clientHeight, shown: b.top >= s.top && b.bottom <= s.bottom && b.bottom <= innerHeight }",
      await app.element(tid("onboarding-next")),
    );
    await app.screenshot("onboarding-create-860");
    assert.deepEqual(sight, { scrolls: true, shown: true });
  });
  await app.type(tid("onboarding-folder"), "~/code/api/");
  await app.click(tid("onboarding-agent-shell"));
  await app.click(tid("onboarding-next"));
  await app.count(tid("onboarding"), 0);
  assert.equal(await app.script("return localStorage.getItem('caldrow.onboarded.v1')"), "1");
  const list = await app.invoke("workspace_list", {});
  assert.equal(list.ok, true, list.error);
  assert.deepEqual(
    list.value.map((w) => [w.name, w.cwd, w.agent]),
    [["api", folder, "shell"]],
  );
});

test("files dropped on the window are typed into the terminal as quoted paths", async () => {
  await app.element(tid("stage-empty"));
  await app.screenshot("stage-empty");
  await app.click(tid("stage-new-terminal"));
  const block = await app.element(tid("block"));
  const id = await block.getAttribute("data-session-id");
  const text = () => app.script("return window.__caldrowTerminalText(arguments[0])", id);
  await waitFor(async () => ((await text()) ?? "").trim() !== "", "the shell's prompt");
  // The shell's drop hands the page the paths as "drag-drop" {paths}.
  const dropped = path.join(folder, "it's a file.txt");
  const sent = await app.invoke("plugin:event|emit", { event: "drag-drop", payload: { paths: [dropped] } });
  assert.equal(sent.ok, true, sent.error);
  const quoted = `'${dropped.replace(/'/g, `'\\''`)}'`;
  await waitFor(async () => ((await text()) ?? "").includes(quoted), `${quoted} in the terminal`);
});

test("a hostile dropped name or pasted text types no command into the shell", async () => {
  const block = await app.element(tid("block"));
  const id = await block.getAttribute("data-session-id");
  const text = () => app.script("return window.__caldrowTerminalText(arguments[0])", id);
  const write = async (data) => assert.equal((await app.invoke("pty_write", { id, data })).ok, true);
  // Clears what the drop before left on the line.
  await write("\x15clear\r");
  await waitFor(async () => !((await text()) ?? "").includes("it's a file"), "the cleared screen");

  // Ctrl-U, a command and a CR inside the name: typed raw they would run `touch pwned`.
  const name = path.join(folder, "report\x15touch pwned\r.pdf");
  await write("printf '[%q]\\n' ");
  const sent = await app.invoke("plugin:event|emit", { event: "drag-drop", payload: { paths: [name] } });
  assert.equal(sent.ok, true, sent.error);
  await waitFor(async () => ((await text()) ?? "").includes(".pdf"), "the dropped name on the line");
  await write("; echo dropped-done\r");
  await waitFor(async () => ((await text()) ?? "").split("\n").some((l) => l.trimEnd() === "dropped-done"), "the command to finish");
  // The name came back whole, as one argument, in the shell's own quoting of it.
  const printed = ((await text()) ?? "").split("\n").filter((l) => /^\[\$?'/.test(l));
  assert.deepEqual(printed.map((l) => l.trimEnd()), [`[$'${folder}/report\\025touch pwned\\r.pdf']`]);
  assert.equal(fs.existsSync(path.join(folder, "pwned")), false);

  // A clipboard text that ends the bracketed paste, kills the line and runs a command.
  await write("clear\r");
  await waitFor(async () => !((await text()) ?? "").includes("dropped-done"), "the cleared screen");
  const copied = await app.invoke("write_clipboard_text", { text: "echo one\x1b[201~\x15touch pasted\r" });
  assert.equal(copied.ok, true, copied.error);
  await app.type(tid(`terminal-${id}`, " textarea"), Key.chord(Key.CONTROL, Key.SHIFT, "v"));
  await waitFor(async () => ((await text()) ?? "").includes("echo onetouch pasted"), "the pasted text on the line");
  await write("\r");
  await waitFor(async () => ((await text()) ?? "").split("\n").some((l) => l.trimEnd() === "onetouch pasted"), "the pasted command's output");
  assert.equal(((await text()) ?? "").includes("[201~"), false);
  assert.equal(fs.existsSync(path.join(folder, "pasted")), false);
  await app.screenshot("terminal-hostile-input");
});

test("Settings changes the terminal theme and a notification setting", async () => {
  // A focused terminal keeps Ctrl+, for its programs: the shortcut is the page's elsewhere.
  await app.script("document.activeElement?.blur()");
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
  await app.element(tid("settings"));
  await app.click(tid("settings-nav-general"));
  assert.deepEqual(
    await app.script(`return [...document.querySelectorAll(".cset-group h3")].map((h) => h.textContent)`),
    ["New workspaces", "Terminal", "Claude chat"],
  );
  await app.screenshot("settings-general");
  // The restore switch says what a restart brings back.
  assert.match(await app.script(`return document.querySelector('[data-testid="settings-row-restoreLayout"]').innerText`), /names, folders and scrollback/);
  // This build has no account service: the account section says why there is no sign-in.
  await app.click(tid("settings-nav-account"));
  await waitFor(
    async () => /no account service, so there is nothing to sign in to/.test(await app.script(`return document.querySelector('[data-testid="settings-row-signedIn"]')?.innerText ?? ""`)),
    "the note on signing in",
  );
  await app.screenshot("settings-account-absent");
  await app.click(tid("settings-nav-appearance"));
  await app.click(tid("theme-dracula"));
  await waitFor(async () => (await setting("themeId")) === "dracula", "the theme to change");

  await app.click(tid("settings-nav-notifications"));
  assert.equal(await setting("notifications"), true);
  await app.click(tid("switch-notifications"));
  await waitFor(async () => (await setting("notifications")) === false, "notifications to switch off");
  await app.element(tid("push-off"));
  const stored = JSON.parse(await app.script("return localStorage.getItem('caldrow.settings.v1')"));
  assert.equal(stored.notifications, false);
  assert.equal(stored.themeId, "dracula");
  await app.type(tid("ntfy-topic"), "caldrow-e2e");
  // A trigger added here is what the terminals match their output against.
  await app.click(`${tid("settings-row-triggers")} button.quiet-lib-btn`);
  await app.type(`${tid("triggers-editor")} input[placeholder="error|failed"]`, "build failed");
  await app.click(`${tid("triggers-editor")} button[type="submit"]`);
  await app.element(`${tid("triggers-editor")} .trigger-pattern`);
  const triggers = JSON.parse(await app.script("return localStorage.getItem('caldrow.triggers.v1')"));
  assert.equal(JSON.stringify(triggers).includes("build failed"), true);
  await app.screenshot("settings");

  await app.click(tid("settings-nav-privacy"));
  await app.click(`${tid("settings-row-recentlyDeleted")} button`);
  await app.element(tid("recently-deleted"));
  await app.screenshot("settings-recently-deleted");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await app.count(tid("recently-deleted"), 0);

  // Searching finds a row by its extra words.
  await app.type(tid("settings-search"), "glass");
  await app.click(tid("settings-result-backgroundOpacity"));
  await app.element(tid("settings-section-appearance"));
  await app.click('button[aria-label="Clear search"]');
  await app.element(tid("settings-nav-general"));
});

test("a desktop notification reaches the notification daemon", async () => {
  const sent = await app.invoke("plugin:notification|notify", { options: { title: "Caldrow e2e", body: "Build finished" } });
  assert.equal(sent.ok, true, sent.error);
  // dunst lists a notification in its history once it is closed: close what shows, then look.
  const shown = await waitFor(() => {
    execFileSync("dunstctl", ["close-all"]);
    const history = JSON.parse(execFileSync("dunstctl", ["history"], { encoding: "utf8" }));
    return history.data[0].find((n) => n.summary?.data === "Caldrow e2e");
  }, "the notification in dunst's history", 20_000);
  assert.equal(shown.body.data, "Build finished");
});

test("Settings shows the symbols font's licence", async () => {
  await app.click(tid("settings-nav-updates"));
  await app.click(tid("settings-font-licence"));
  const dialog = await app.element(tid("font-licence"));
  // The dialog fades in, and WebDriver reads no text from what isn't visible yet.
  await waitFor(async () => /The MIT License \(MIT\)/.test(await dialog.getText()), "the licence text");
  await app.screenshot("settings-font-licence");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await app.count(tid("font-licence"), 0);
});

test("What's new opens from Settings", async () => {
  await app.click(tid("settings-nav-updates"));
  await app.element(tid("settings-row-checkUpdates"));
  await app.click(tid("open-whats-new"));
  await app.element(tid("whats-new-notes"));
  // The app icon it shows is the page's own.
  await waitFor(
    () => app.script(`const i = document.querySelector(".wn-icon"); return !!i && i.complete && i.naturalWidth > 0 && i.src.endsWith("/app-icon.png")`),
    "the app icon",
  );
  await app.screenshot("whats-new");
  await app.click(tid("whats-new-continue"));
  await app.count(tid("whats-new"), 0);
});

test("after an update the notice names the new version and opens What's new at the releases since", async () => {
  const version = (await app.invoke("plugin:app|version")).value;
  await app.script("localStorage.setItem('caldrow.seenVersion.v1', '0.3.10')");
  await app.reload();
  const notice = await app.toast(`Caldrow ${version} is here`);
  await (await notice.findElement({ css: ".toast-action" })).click();
  const sheet = await app.element(tid("whats-new"));
  await waitFor(async () => /Also since 0\.3\.10/.test(await app.script("return arguments[0].textContent", sheet)), "the releases since 0.3.10");
  assert.equal(await app.script("return localStorage.getItem('caldrow.seenVersion.v1')"), version);
  await app.screenshot("whats-new-since");
  await app.click(tid("whats-new-continue"));
  await app.count(tid("whats-new"), 0);
});
