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
    probe(document.querySelector('[data-testid="review-file"] .review-file-name'));
    probe(document.querySelector('[data-testid="review-diff"] code') ?? document.querySelector('[data-testid="review-diff"]'));
    // A field's text can't be measured apart from the field: its style must turn ligatures off.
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
