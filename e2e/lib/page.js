// Small steps of driving the page: commands, page keys and terminals (keys pressed together and
// toasts are the app's own: app.chord, app.toast).
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { tid, waitFor } from "./app.js";

// Runs a back-end command through the page's bridge; fails the test on an error.
export async function call(app, cmd, args = {}) {
  const r = await app.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.value;
}

// A page shortcut as Ctrl+Shift+<key>, the chord that works wherever the focus is. The plain
// Ctrl+<key> is the page's only outside a terminal, and the focus may be on its way back into one
// (a palette that just closed returns it): the terminal's shell would take that key.
export async function pageKey(app, key) {
  await app.chord(Key.CONTROL, Key.SHIFT, key);
}

// Starts the page again on one of its views ("hosts", "ports", "keychain", "files", …).
export async function showView(app, view) {
  await app.script("localStorage.setItem('caldrow.view.v1', arguments[0]); location.reload()", view);
  await waitFor(() => app.script("return !!window.__CALDROW__ && document.readyState === 'complete'"), "the reloaded page");
}

/** Opens the stage of workspace `id`, as a pick on Home does. */
export function openWorkspace(app, id) {
  return app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-workspace", { detail: { id: arguments[0] } }))`, id);
}

/** Makes a shell workspace on `cwd`, opens its stage and a terminal in it; answers the workspace's
 *  id and the terminal's session id once the terminal has printed something. */
export async function openShellTerminal(app, cwd) {
  const ws = (await call(app, "workspace_create", { name: "demo", agent: "shell", color: "#3f8cf0", cwd, worktree: null })).id;
  await app.reload();
  await app.element(tid("app-root"));
  await openWorkspace(app, ws);
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
  await app.click(tid("stage-new-terminal"));
  const session = await (await app.element(tid("block"))).getAttribute("data-session-id");
  await waitFor(async () => ((await terminalText(app, session)) ?? "").trim() !== "", "the shell's first output");
  return { ws, session };
}

export function terminalText(app, id) {
  return app.script("return window.__caldrowTerminalText(arguments[0])", id);
}

// Waits until the terminal shows a line matching `test` (a string for the whole line, or a RegExp).
export async function terminalLine(app, id, test) {
  let last = null;
  const matches = (l) => (typeof test === "string" ? l.trimEnd() === test : test.test(l));
  return waitFor(async () => {
    last = await terminalText(app, id);
    return last != null && last.split("\n").some(matches) && last;
  }, `a line ${test} in terminal ${id}`).catch((error) => {
    error.message += `\nthe terminal showed:\n${last}`;
    throw error;
  });
}

export async function typeInto(app, id, keys) {
  await app.element(tid("session-view", `[data-session-id="${id}"][data-shown=true]`));
  await app.type(tid(`terminal-${id}`, " textarea"), keys);
}

// Clicks the enabled button or menu row whose label is `label` (or begins with it, with `prefix`),
// inside the elements `within` selects (the whole page without it), once there is one. A row of
// the chat's pickers is known by its label over its hint; another element by its first line.
export async function clickButton(app, label, { within = "", prefix = false } = {}) {
  await waitFor(
    () =>
      app.script(
        `const [label, within, prefix] = arguments;
        const rows = "button, [role=menuitem], [role=menuitemcheckbox], [role=menuitemradio]";
        const css = within ? within.split(",").map((s) => s.trim() + " :is(" + rows + ")").join(", ") : rows;
        const own = (x) => (x.querySelector(".chat-pick-label") ?? x).innerText.trim().split("\\n")[0];
        const b = [...document.querySelectorAll(css)].find((x) => !x.disabled && (prefix ? own(x).startsWith(label) : own(x) === label));
        b?.click();
        return !!b;`,
        label,
        within,
        prefix,
      ),
    `a button "${label}"${within ? ` in ${within}` : ""}`,
  );
}

// The session whose terminal has the keyboard focus, or null.
export function focusedTerminal(app) {
  return app.script("return document.activeElement?.closest('[data-testid^=terminal-]')?.getAttribute('data-testid')?.slice(9) ?? null");
}

// Waits until the terminal of session `id` has the keyboard focus.
export function inTerminal(app, id) {
  return waitFor(async () => (await focusedTerminal(app)) === id, `the terminal of ${id} to have the focus`);
}
