// Reviewing a folder's changes in the real window: the review view opens on a repository with
// two changed hunks and a new file, one hunk is staged and committed alone, and the rest stays.
// Screenshots of the review view go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-review-"));
const repo = path.join(home, "projects", "review-app");
const git = (...args) => execFileSync("git", ["-C", repo, ...args], { encoding: "utf8" });
const numbered = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`).join("\n") + "\n";

let app;

before(async () => {
  fs.mkdirSync(repo, { recursive: true });
  git("init", "-q", "-b", "main");
  git("config", "user.name", "Review Test");
  git("config", "user.email", "review@example.com");
  fs.writeFileSync(path.join(repo, "app.txt"), numbered(1, 20));
  git("add", "-A");
  git("commit", "-q", "-m", "initial");
  fs.writeFileSync(path.join(repo, "app.txt"), numbered(1, 20).replace("line 2\n", "line two\n").replace("line 18\n", "line eighteen\n"));
  fs.writeFileSync(path.join(repo, "notes.md"), "# Notes\n\nFirst draft.\n");
  app = await startApp({ home });
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

const shown = (css) => app.script("return arguments[0].innerText", css);

test("the review view lists the changed files and the selected file's hunks", async () => {
  await app.element(tid("app-root"));
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-changes", { detail: { cwd: arguments[0] } }))`, repo);
  await app.element(tid("review-view"));
  await app.count(tid("review-file"), 2);
  await app.click(tid("review-file", '[data-path="app.txt"]'));
  await app.count(tid("diff-hunk"), 2);
  const rows = await app.all(tid("diff-row", '[data-kind="add"]'));
  assert.equal(rows.length, 2);
  assert.match(await shown(await app.element(tid("review-diff"))), /line two/);
  await app.screenshot("review-view");
});

test("staging one hunk puts only that hunk in the index", async () => {
  const [first] = await app.all(tid("diff-stage-hunk"));
  await first.click();
  await waitFor(async () => git("diff", "--cached").includes("+line two"), "the first hunk in the index");
  const staged = git("diff", "--cached");
  assert.doesNotMatch(staged, /eighteen/);
  await app.element(tid("review-stage-box", '[aria-label="Partly staged"]'));
});

test("the commit takes what is staged and leaves the rest", async () => {
  await app.click(tid("review-commit-open"));
  await app.type(tid("review-commit-message"), "Spell out line two");
  await app.screenshot("review-commit");
  await app.click(tid("review-commit"));
  await waitFor(async () => git("log", "-1", "--format=%s").trim() === "Spell out line two", "the commit");
  assert.match(git("show", "HEAD", "--format="), /\+line two/);
  assert.equal(git("status", "--porcelain"), " M app.txt\n?? notes.md\n");
  await app.count(tid("review-stage-box", '[aria-label="Partly staged"]'), 0);
  await app.count(tid("review-file"), 2);
});

test("a line picked with x is staged alone with s", async () => {
  await app.click(tid("review-file", '[data-path="app.txt"]'));
  await app.count(tid("diff-hunk"), 1);
  await app.type(tid("review-view"), "x");
  await app.count(tid("diff-row", ".is-picked"), 1);
  await app.element(tid("diff-stage-hunk", ":not([disabled])"));
  assert.equal(await shown(await app.element(tid("diff-stage-hunk"))), "Stage 1 line");
  await app.type(tid("review-view"), "s");
  await waitFor(async () => git("diff", "--cached").includes("-line 18"), "the picked line in the index");
  assert.doesNotMatch(git("diff", "--cached"), /eighteen/);
});

test("Escape closes the view", async () => {
  await app.click(tid("review-file", '[data-path="notes.md"]'));
  await app.type(tid("review-view"), "\uE00C");
  await app.count(tid("review-view"), 0);
});

// A session worktree: made for a workspace, its finished commit waits in "To review", its session
// is sent back, and closing that session offers to merge it into main.
let workspaceId;
let worktree;

test("a workspace on the repository and a worktree with finished work", async () => {
  await app.click(tid("home-new-workspace"));
  await app.type(tid("nw-folder"), repo);
  await waitFor(async () => /Git repository/.test(await shown(await app.element(tid("nw-check")))), "the git check");
  await app.click(tid("nw-agent-shell"));
  await app.click(tid("nw-create"));
  workspaceId = await (await app.element(tid("stage"))).getAttribute("data-workspace-id");

  const made = await app.invoke("session_worktree_create", { workspaceId, cwd: repo, title: "Tidy the notes" });
  assert.equal(made.ok, true, made.error);
  worktree = made.value.worktree;
  assert.equal(worktree.branch, "caldrow/tidy-the-notes");
  execFileSync("git", ["-C", worktree.path, "rm", "-q", "app.txt"]);
  fs.writeFileSync(path.join(worktree.path, "TIDY.md"), "tidied\n");
  execFileSync("git", ["-C", worktree.path, "add", "-A"]);
  execFileSync("git", ["-C", worktree.path, "commit", "-q", "-m", "Tidy up"]);
  // main's own folder must be clean for the merge.
  git("reset", "-q");
  git("checkout", "--", "app.txt");
});

test("the inbox lists it and sends it back to a session of its own", async () => {
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-to-review"))`);
  await app.element(tid("to-review"));
  const row = await app.element(tid("to-review-row"));
  assert.match(await shown(row), /Tidy the notes[\s\S]*caldrow\/tidy-the-notes → main[\s\S]*1 commit/);
  await app.screenshot("to-review");
  const sendBack = await app.element(`${tid("to-review-row")} button:nth-child(4)`);
  await sendBack.click();
  await app.count(tid("to-review"), 0);
  await app.count(tid("block"), 1);
});

test("closing that session asks what becomes of the worktree, and merging brings it into main", async () => {
  await app.click(tid("block-close"));
  const dialog = await app.element(tid("close-worktree-dialog"));
  await waitFor(async () => /caldrow\/tidy-the-notes, from main — 1 commit\./.test(await shown(dialog)), "the reviewed worktree");
  await app.screenshot("close-worktree-dialog");
  await app.click(tid("close-worktree-merge"));
  await app.count(tid("close-worktree-dialog"), 0);
  // main had not moved, so the merge is a fast-forward to the session's commit.
  await waitFor(async () => git("log", "-1", "--format=%s").trim() === "Tidy up", "the session's commit on main");
  assert.ok(fs.existsSync(path.join(repo, "TIDY.md")));
  await waitFor(async () => git("branch", "--list", "caldrow/*") === "" && !fs.existsSync(worktree.path), "the worktree and branch gone");
  await app.count(tid("block"), 0);
});

// The interface font joins "fi" into one glyph that drops the mark of an "ï": a name with one
// read as another name. Every place a name is drawn must draw each character.
test("a name with a mark on its i reads as itself in the file list, the diff and a typed field", async () => {
  const names = path.join(home, "projects", "names");
  const at = (...args) => execFileSync("git", ["-C", names, ...args], { encoding: "utf8" });
  fs.mkdirSync(names, { recursive: true });
  at("init", "-q", "-b", "main");
  for (const name of ["my fïle.txt", "my fi\u0308le.txt"]) fs.writeFileSync(path.join(names, name), "one\n");
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-changes", { detail: { cwd: arguments[0] } }))`, names);
  await app.element(tid("review-view"));
  await app.count(tid("review-file"), 2);
  // Each place's own style draws "fi" as wide as the same text with ligatures turned off, and the
  // font does join them when asked to: the comparison could fail.
  const widths = await app.script(`
    const out = [];
    const probe = (host) => {
      const width = (ligatures) => {
        const el = document.createElement("span");
        el.className = host.className;
        const text = "fïfi fi\u0308";
        el.textContent = text;
        el.style.cssText = "position:absolute;visibility:hidden;width:auto;max-width:none;flex:none";
        if (ligatures) el.style.setProperty("font-variant-ligatures", ligatures, "important");
        host.parentElement.append(el);
        const w = el.getBoundingClientRect().width;
        el.remove();
        return w;
      };
      out.push([host.className, width(null), width("none"), width("common-ligatures")]);
    };
    probe(document.querySelector('[data-testid="review-diff"] code') ?? document.querySelector('[data-testid="review-diff"]'));
    // The file list's monospace face has no "fi" to join (the test below checks its face), and a
    // field's text can't be measured apart from the field: their styles must turn ligatures off.
    out.push(["the file list", getComputedStyle(document.querySelector('[data-testid="review-file"] .review-file-name')).fontVariantLigatures, "none", ""]);
    const field = document.createElement("input");
    field.className = "quiet-textfield";
    document.querySelector('[data-testid="review-view"]').append(field);
    out.push(["a text field", getComputedStyle(field).fontVariantLigatures, "none", ""]);
    field.remove();
    return out;`);
  for (const [where, own, none, joined] of widths) {
    assert.equal(own, none, `${where} draws a ligature (${own} against ${none})`);
    assert.notEqual(joined, none, `${where}: its font has no ligature to test with`);
  }
  await app.screenshot("review-names-with-marks");
  await app.type(tid("review-view"), "\uE00C");
  await app.count(tid("review-view"), 0);
});

// How far the ink of an "f" stays from the accent of the letter after it, in ems, in the element's
// own font drawn eight times over (exact outlines, no pixel rounding); negative when the f reaches
// over it. At the interface's sizes a gap under a seventh of an em merges into the f's arm.
const ACCENT_GAP = `async function accentGap(el, letter) {
  const s = getComputedStyle(el);
  const em = parseFloat(s.fontSize) * 8;
  const font = s.fontStyle + " " + s.fontWeight + " " + em + "px " + s.fontFamily;
  await document.fonts.load(font, "fıx" + letter);
  const w = Math.ceil(em * 3), h = Math.ceil(em * 2), base = Math.round(em * 1.4), x0 = Math.round(em * 0.5);
  const ink = (text, x) => {
    const c = new OffscreenCanvas(w, h).getContext("2d");
    c.font = font;
    c.fillText(text, x, base);
    const d = c.getImageData(0, 0, w, h).data;
    return (px, py) => d[(py * w + px) * 4 + 3] > 64;
  };
  const c = new OffscreenCanvas(1, 1).getContext("2d");
  c.font = font;
  const at = x0 + c.measureText("f" + letter).width - c.measureText(letter).width;
  const f = ink("f", x0), mark = ink(letter, at), stem = ink("ı", at), x = ink("x", at);
  // The accent is the letter's ink where a dotless i has none, above the x-height.
  let top = h;
  for (let py = 0; py < h && top === h; py++) for (let px = 0; px < w; px++) if (x(px, py)) { top = py; break; }
  const near = Math.max(1, Math.round(em * 0.04));
  let gap = Infinity;
  for (let py = 0; py < top; py++) {
    let left = -1;
    for (let px = 0; px < w; px++) if (mark(px, py) && !stem(px, py)) { left = px; break; }
    if (left < 0) continue;
    let right = -1;
    for (let qy = Math.max(0, py - near); qy <= Math.min(h - 1, py + near); qy++)
      for (let px = w - 1; px > right; px--) if (f(px, qy)) { right = px; break; }
    if (right >= 0) gap = Math.min(gap, (left - right) / em);
  }
  return gap;
}`;
const CLEAR = 1 / 7;

// Geist's "f" reaches over the dot or accent of an i after it: "my fïle.txt" read "my file.txt".
// File names are set in the monospace face, where every letter keeps to its cell.
test("a file name with an accented i after an f reads as itself in the file list and the file's header", async () => {
  const marks = path.join(home, "projects", "marks");
  fs.mkdirSync(marks, { recursive: true });
  execFileSync("git", ["-C", marks, "init", "-q", "-b", "main"]);
  const names = ["my fïle.txt", "my fíle.txt", "my fìle.txt", "my fîle.txt", "my file.txt", "naïve café.md", "Ærøskøbing řeka.txt", "ffï ŝ ñ.txt"];
  for (const name of names) fs.writeFileSync(path.join(marks, name), "one\n");
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-changes", { detail: { cwd: arguments[0] } }))`, marks);
  await app.element(tid("review-view"));
  await app.count(tid("review-file"), names.length);
  await app.click(tid("review-file", '[data-path="my fïle.txt"]'));
  await waitFor(async () => (await app.script("return document.querySelector('.review-file-title')?.innerText")) === "my fïle.txt", "the header to name the file");
  const seen = await app.script(
    `${ACCENT_GAP}
     const ui = document.createElement("span");
     ui.style.cssText = "position:absolute;visibility:hidden;font-family:var(--font-ui);font-size:13px";
     document.body.append(ui);
     const places = [...document.querySelectorAll('[data-testid="review-file"]')].map((row) => [row.dataset.path, row.querySelector(".review-file-name")]);
     places.push(["the header", document.querySelector(".review-file-title")]);
     const out = { ui: await accentGap(ui, "ï"), places: [] };
     ui.remove();
     for (const [what, el] of places) {
       const gaps = {};
       for (const letter of ["ï", "í", "ì", "î"]) gaps[letter] = await accentGap(el, letter);
       const row = el.closest("li, div").getBoundingClientRect(), box = el.getBoundingClientRect();
       out.places.push({ what, text: el.innerText, family: getComputedStyle(el).fontFamily, gaps, whole: el.scrollWidth <= el.clientWidth, inRow: box.top >= row.top && box.bottom <= row.bottom });
     }
     return out;`,
  );
  // The check can fail: in the interface face the f does cover the ï's dots.
  assert.ok(seen.ui < CLEAR, `the interface face leaves ${seen.ui} em between "f" and "ï": the check would not catch the fault`);
  for (const p of seen.places) {
    if (p.what !== "the header") assert.equal(p.text, p.what, "the list shows the name as it is");
    assert.match(p.family, /^"?Geist Mono Variable/, `${p.what} is drawn in ${p.family}`);
    for (const [letter, gap] of Object.entries(p.gaps)) assert.ok(gap >= CLEAR, `${p.what}: "f${letter}" keeps only ${gap} em between the f and the accent`);
    assert.equal(p.whole, true, `${p.what} is cut`);
    assert.equal(p.inRow, true, `${p.what} spills out of its row`);
  }
  await app.screenshot("review-names-legible");
  await app.type(tid("review-view"), "\uE00C");
  await app.count(tid("review-view"), 0);
});
