// The glyph sheet: a file holding what agents and shells print (their symbols, box drawing, block
// elements, CJK, Hangul, emoji and emoji sequences, Nerd Font icons, combining marks) is shown with `cat` in a workspace
// terminal. The terminal's buffer must hold exactly its text with the wide characters in two cells;
// the screenshots show how it is drawn, once with every font installed and once with the emoji
// fonts hidden from the app, where a missing emoji must show as a box, never as other text.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";
import { typeKeys } from "../lib/keyboard.js";

const SHEET = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/glyphs.txt");
const lines = fs.readFileSync(SHEET, "utf8").trimEnd().split("\n");

const wide = /\p{Emoji_Presentation}|\p{Script=Han}|\p{Script=Hangul}|\p{Script=Katakana}|\p{Script=Hiragana}/u;
const graphemes = (line) => Array.from(new Intl.Segmenter("en", { granularity: "grapheme" }).segment(line), (s) => s.segment);

// The cells a line must fill: each grapheme in one cell, a wide one followed by an empty cell of
// width 0, so that what follows a wide character stays in its column.
function expectedCells(line) {
  const cells = [];
  for (const g of graphemes(line)) {
    // A symbol asked for as emoji (VS16) keeps its one cell, as wcwidth counts it for shells;
    // an emoji sequence (skin tone, family, flag) is one wide cluster.
    if (wide.test(g) && !g.endsWith("\ufe0f")) cells.push([g, 2], ["", 0]);
    else cells.push([g, 1]);
  }
  return cells;
}

let app;
const homes = [];
after(async () => {
  await app?.stop();
  for (const h of homes) removeHome(h);
});

// A fontconfig setup that hides the emoji fonts from the app, as on a machine without them.
function noEmojiFontconfig(dir) {
  const file = path.join(dir, "fonts.conf");
  fs.writeFileSync(
    file,
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont>
    <pattern><patelt name="family"><string>Noto Color Emoji</string></patelt></pattern>
    <pattern><patelt name="family"><string>Symbola</string></patelt></pattern>
  </rejectfont></selectfont>
</fontconfig>
`,
  );
  return file;
}

// Starts the app in a fresh home, makes a workspace on a folder holding the sheet, opens a
// terminal in it and cats the sheet; answers the session id once the sheet's last line is shown.
// Clicks `css`, again if the page redrew the element between finding and clicking it.
const click = (css) =>
  waitFor(async () => {
    await (await app.element(css)).click();
    return true;
  }, `a click on ${css}`);

let session;
// The faces the page had declared while on Home, before its first terminal.
let onHome;
const terminalText = () => app.script("return window.__caldrowTerminalText(arguments[0])", session);
async function catSheet(env = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-glyphs-"));
  homes.push(home);
  const folder = path.join(home, "sheet");
  fs.mkdirSync(folder);
  fs.copyFileSync(SHEET, path.join(folder, "glyphs.txt"));
  app = await startApp({ home, env });

  await app.element(tid("home"));
  onHome = await app.script(
    `const faces = new Set();
     document.fonts.forEach((f) => faces.add(f.family.replace(/^"|"$/g, "")));
     return { faces: [...faces] };`,
  );
  await click(tid("home-new-workspace"));
  await app.element(tid("new-workspace-dialog"));
  await app.type(tid("nw-folder"), folder);
  await waitFor(async () => /Folder found/.test(await (await app.element(tid("nw-check"))).getText()), "the folder check");
  await click(tid("nw-agent-shell"));
  await click(tid("nw-create"));
  await app.count(tid("new-workspace-dialog"), 0);
  await app.element(tid("stage-empty"));
  await click(tid("stage-new-terminal"));
  const block = await app.element(tid("block"));
  session = await block.getAttribute("data-session-id");
  await app.element(tid("session-view", `[data-session-id="${session}"][data-shown=true]`));
  await waitFor(async () => /\S/.test((await terminalText()) ?? ""), "the shell's prompt");
  await app.type(tid(`terminal-${session}`, " textarea"), "clear; cat glyphs.txt\n");
  await shownLine(lines[lines.length - 1]);
  return session;
}

// Waits until the terminal has a row that is exactly `line`.
async function shownLine(line) {
  let last;
  await waitFor(async () => (last = await terminalText())?.split("\n").some((l) => l === line), `a row ${line}`).catch((error) => {
    error.message += `\nthe terminal showed:\n${last}`;
    throw error;
  });
}

// Each row of the buffer that holds a sheet line, as its text and its cells' [chars, width].
function sheetRows(id) {
  return app.script(
    `const term = window.__caldrowTerminal(arguments[0]);
     const buf = term.buffer.active;
     const rows = [];
     for (let y = 0; y < buf.length; y++) {
       const line = buf.getLine(y);
       const cells = [];
       for (let x = 0; x < term.cols; x++) {
         const c = line.getCell(x);
         cells.push([c.getChars(), c.getWidth()]);
       }
       rows.push({ text: line.translateToString(true), cells });
     }
     return rows;`,
    id,
  );
}

async function checkSheet(id) {
  const rows = await sheetRows(id);
  for (const line of lines) {
    const row = rows.find((r) => r.text === line);
    assert.ok(row, `a row showing exactly ${JSON.stringify(line)}; the terminal showed:\n${rows.map((r) => r.text).join("\n")}`);
    const want = expectedCells(line);
    assert.deepEqual(row.cells.slice(0, want.length), want, `the cells of ${JSON.stringify(line)}`);
  }
}

test("the glyph sheet fills its cells and is drawn with every font installed", async () => {
  const id = await catSheet();
  // Home shows no terminal: the terminals' symbol faces came with the first one.
  assert.ok(onHome.faces.includes("Geist Variable"), `the interface face declared on Home; declared: ${onHome.faces}`);
  for (const family of ["Symbols Nerd Font Mono", "Caldrow Text Symbols"]) assert.ok(!onHome.faces.includes(family), `${family} not declared on Home; declared: ${onHome.faces}`);
  await checkSheet(id);
  // The page's own fonts are declared outside its style sheets (a style sheet change would make
  // them anew each time), and the terminal's face and the Nerd Font symbols came from their files.
  const fonts = await app.script(
    `const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSFontFaceRule);
     const loaded = new Set();
     document.fonts.forEach((f) => f.status === "loaded" && loaded.add(f.family.replace(/^"|"$/g, "")));
     return { rules: rules.length, loaded: [...loaded] };`,
  );
  assert.equal(fonts.rules, 0, "no @font-face rule in the page's style sheets");
  for (const family of ["Geist Mono Variable", "Symbols Nerd Font Mono"]) assert.ok(fonts.loaded.includes(family), `${family} loaded; loaded: ${fonts.loaded}`);
  // The first terminal measured its cell again once its faces had come: the cell it holds is the one
  // its font gives now (measured as the emulator does: its measuring element, else canvas metrics).
  const cell = await app.script(
    `const term = window.__caldrowTerminal(arguments[0]);
     const held = term._core._charSizeService;
     const probe = term.element.querySelector(".xterm-char-measure-element");
     let now;
     if (probe) now = { width: probe.offsetWidth / probe.textContent.length, height: probe.offsetHeight };
     else {
       const ctx = new OffscreenCanvas(100, 100).getContext("2d");
       ctx.font = term.options.fontSize + "px " + term.options.fontFamily;
       const m = ctx.measureText("W");
       now = { width: m.width, height: m.fontBoundingBoxAscent + m.fontBoundingBoxDescent };
     }
     return { held: { width: held.width, height: held.height }, now };`,
    id,
  );
  assert.deepEqual(cell.held, cell.now, "the first terminal's cell is its loaded font's");
  await app.screenshot("terminal-glyphs");
});

test("typed wide text and emoji never bring back earlier input", async () => {
  const typed = "wide: 你好世界 emoji: 🚀🎉 combining: é ñ";
  // Through the window's keyboard, as an input method commits it.
  await click(tid(`terminal-${session}`));
  await typeKeys(`clear; echo "${typed}"\n`, () => shownLine(typed), 120);
  // Automation sends the emoji as lone UTF-16 halves that no key produces: the web view ends a
  // composition it never started, and the earlier "你好世界" must not be typed again in their place.
  await app.type(tid(`terminal-${session}`, " textarea"), `clear; echo "${typed}"\n`);
  await shownLine("wide: 你好世界 emoji:  combining: é ñ");
});

test("without emoji fonts the sheet keeps its text and cells", async () => {
  await app.stop();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-fontconfig-"));
  homes.push(dir);
  const id = await catSheet({ FONTCONFIG_FILE: noEmojiFontconfig(dir) });
  await checkSheet(id);
  await app.screenshot("terminal-glyphs-no-emoji");
});
