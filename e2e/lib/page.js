// Small steps of driving the page: commands, keys, terminals and toasts.
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { tid, waitFor } from "./app.js";

// Runs a back-end command through the page's bridge; fails the test on an error.
export async function call(app, cmd, args = {}) {
  const r = await app.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.value;
}

// Keys pressed wherever the focus is (the page's window-level shortcuts see them).
export async function chord(app, ...keys) {
  const actions = app.driver.actions();
  const mods = keys.slice(0, -1);
  for (const m of mods) actions.keyDown(m);
  actions.sendKeys(keys[keys.length - 1]);
  for (const m of mods.reverse()) actions.keyUp(m);
  await actions.perform();
}

// A page shortcut written Ctrl+<key>: inside a terminal the Linux key map makes it Ctrl+Shift+<key>.
export async function pageKey(app, key) {
  const inTerminal = await app.script("return !!document.activeElement?.closest('.terminal-view')");
  await (inTerminal ? chord(app, Key.CONTROL, Key.SHIFT, key) : chord(app, Key.CONTROL, key));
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

// The toast with this title, once it shows.
export async function toast(app, title) {
  return waitFor(async () => {
    for (const t of await app.all(tid("toast"))) {
      if ((await app.script("return arguments[0].querySelector('.toast-title').innerText", t)) === title) return t;
    }
    return null;
  }, `a toast "${title}"`);
}
