// More of the review view in the real window: a hunk and picked lines go into the index and out
// again from the diff, a comment on a line goes to a new chat that the view then hands over to,
// and a chat made in its own worktree from the palette is sent back from the inbox.
// Screenshots go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Key } from "selenium-webdriver";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";
import { clickButton, pageKey, terminalText, typeInto } from "../lib/page.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-review-more-"));
const repo = path.join(home, "projects", "shop");
const bin = path.join(home, "bin");
const git = (...args) => execFileSync("git", ["-C", repo, ...args], { encoding: "utf8" });
const numbered = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`).join("\n") + "\n";
const original = numbered(1, 20);
const changed = original.replace("line 2\n", "line two\n").replace("line 18\n", "line eighteen\n");
// Files a shell command rewrites later: twelve lines, one without a line end at its last line,
// one with carriage returns.
const twelve = (end, lastEnd = true) => Array.from({ length: 12 }, (_, i) => `${i + 1}`).join(end) + (lastEnd ? end : "");
const tail = twelve("\n", false);
const dos = twelve("\r\n");

const exits = path.join(home, "agent-exits.log");
let app;
let workspaceId;

const text = async (css) => app.script("return arguments[0].innerText", await app.element(css));
const staged = () => git("diff", "--cached");
// Every chat on the stage, as one text.
const chatsText = () => app.script(`return [...document.querySelectorAll('[data-testid="chat-view"]')].map((c) => c.innerText).join("\\n")`);

// The button of the hunk whose label reads `label` ("Stage hunk", "Unstage 2 lines"…).
async function hunkButton(label) {
  return waitFor(async () => {
    for (const b of await app.all(`${tid("diff-hunk")} button`)) if ((await b.getText()) === label) return b;
    return null;
  }, `a hunk button "${label}"`);
}

async function openReview() {
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-changes", { detail: { cwd: arguments[0] } }))`, repo);
  await app.element(tid("review-view"));
  await app.click(tid("review-file", '[data-path="app.txt"]'));
}

before(async () => {
  fs.mkdirSync(repo, { recursive: true });
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  git("init", "-q", "-b", "main");
  git("config", "user.name", "Review Test");
  git("config", "user.email", "review@example.com");
  fs.writeFileSync(path.join(repo, "app.txt"), original);
  fs.writeFileSync(path.join(repo, "tail.py"), tail);
  fs.writeFileSync(path.join(repo, "dos.txt"), dos);
  git("add", "-A");
  git("commit", "-q", "-m", "initial");
  fs.writeFileSync(path.join(repo, "app.txt"), changed);
  // Every agent takes a second to end once told to, and notes whether its folder was still there.
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_SLOW_EXIT: "1", FAKE_AGENT_EXIT_LOG: exits } });
  await app.element(tid("app-root"));
  const made = await app.invoke("workspace_create", { name: "shop", agent: "claude", color: "#7c9cff", cwd: repo, worktree: null });
  assert.equal(made.ok, true, made.error);
  workspaceId = made.value.id;
  await app.reload();
  // The review names its workspace only once the page knows the workspaces.
  await app.element(tid("workspace-tab", `[data-workspace-id="${workspaceId}"]`));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a hunk goes into the next commit and out again", async () => {
  await openReview();
  await app.count(tid("diff-hunk"), 2);
  const stage = await hunkButton("Stage hunk");
  assert.equal(await stage.getAttribute("data-tip"), "Put this hunk in the next commit (Shift+S)");
  await stage.click();
  await waitFor(async () => staged().includes("+line two"), "the first hunk in the index");
  assert.doesNotMatch(staged(), /eighteen/);

  const unstage = await hunkButton("Unstage hunk");
  assert.equal(await unstage.getAttribute("data-tip"), "Take this hunk out of the next commit (Shift+S)");
  await app.screenshot("review-staged-hunk");
  await unstage.click();
  await waitFor(async () => staged() === "", "the index back as it was");
  await app.count(tid("review-stage-box", '[aria-label="Not staged"]'), 1);
});

test("picked lines go into the next commit and out again", async () => {
  // A drag down the gutter from the first hunk's removed line to its added line: the change of
  // line 2 alone.
  await app.count(tid("diff-hunk"), 2);
  const [from, to] = await Promise.all(["del", "add"].map((kind) => app.element(tid("diff-row", `[data-kind="${kind}"] [data-testid="diff-gutter"]`))));
  await app.driver.actions().move({ origin: from }).press().move({ origin: to }).release().perform();
  await app.count(tid("diff-row", ".is-picked"), 2);
  const stage = await hunkButton("Stage 2 lines");
  assert.equal(await stage.getAttribute("data-tip"), "Put the picked lines in the next commit (Shift+S)");
  await app.screenshot("review-picked-lines");
  await stage.click();
  await waitFor(async () => staged().includes("+line two"), "the picked lines in the index");
  assert.equal(git("show", ":app.txt"), original.replace("line 2\n", "line two\n"));

  // In the staged section, pick the added line only: taking it out leaves line 2 deleted.
  await app.element(tid("review-stage-box", '[aria-label="Partly staged"]'));
  await hunkButton("Unstage hunk");
  const addRows = await app.all(tid("diff-row", '[data-kind="add"]'));
  let stagedAdd = null;
  for (const row of addRows) if ((await row.getText()).includes("line two") && !stagedAdd) stagedAdd = row;
  await (await stagedAdd.findElement({ css: tid("diff-gutter") })).click();
  const unstage = await hunkButton("Unstage 1 line");
  assert.equal(await unstage.getAttribute("data-tip"), "Take the picked lines out of the next commit (Shift+S)");
  await unstage.click();
  await waitFor(async () => git("show", ":app.txt") === original.replace("line 2\n", ""), "the added line out of the index");
  git("reset", "-q");
  // Refresh is marked disabled while the reload after the last action runs.
  await app.click(tid("review-refresh", ':not([aria-disabled="true"])'));
  await app.count(tid("review-stage-box", '[aria-label="Not staged"]'), 1);
});

test("a comment on a line goes to a new chat, and the view hands over to it", async () => {
  await app.click(tid("diff-row", '[data-kind="add"]'));
  const box = await app.element(tid("review-comment"));
  assert.match(await app.script("return arguments[0].innerText", box), /Ask Claude to change this · line 2\s*→ a new chat/);
  await app.type(tid("review-comment-draft"), "Spell it as a numeral");
  await app.screenshot("review-comment");
  await app.type(tid("review-comment-draft"), Key.ENTER);
  await app.count(tid("review-comment"), 0);
  await app.toastSeen("Sent to Claude");

  // The chat of this folder now exists: the header offers the way back to it.
  await app.click(tid("review-chat"));
  await app.count(tid("review-view"), 0);
  await waitFor(async () => /Review comment on `app\.txt` line 2:/.test(await chatsText()), "the comment in the chat");
});

test("hunks of files rewritten from a terminal go in and out by click and by key, the last one too", async () => {
  const blocks = async () => Promise.all((await app.all(tid("block"))).map((b) => b.getAttribute("data-session-id")));
  const before = new Set(await blocks());
  await pageKey(app, "t");
  const terminal = await waitFor(async () => (await blocks()).find((id) => !before.has(id)), "a new terminal");
  await waitFor(async () => ((await terminalText(app, terminal)) ?? "").trim() !== "", "the shell's prompt");
  // The first and the last line change; tail.py gains the line end its last line lacked, dos.txt keeps its carriage returns.
  await typeInto(app, terminal, "{ echo one; seq 2 11; echo twelve; } > tail.py && { echo one; seq 2 11; echo twelve; } | sed 's/$/\\r/' > dos.txt && echo rewritten\n");
  await waitFor(async () => ((await terminalText(app, terminal)) ?? "").split("\n").some((l) => l.trim() === "rewritten"), "the files rewritten");
  const lines = (end, last = "12") => ["one", ...Array.from({ length: 10 }, (_, i) => `${i + 2}`), last].join(end) + end;
  assert.equal(fs.readFileSync(path.join(repo, "dos.txt"), "utf8"), lines("\r\n", "twelve"));

  // Review from the terminal's own menu.
  await app.click(`${tid("block", `[data-session-id="${terminal}"]`)} ${tid("block-more")}`);
  await clickButton(app, "Review changes", { prefix: true });
  await app.element(tid("review-view"));
  await app.click(tid("review-file", '[data-path="tail.py"]'));
  await app.count(tid("diff-hunk"), 2);
  assert.equal(await text(tid("review-file-head-delta")), "+2 −2");

  // A hunk that no longer fits the index (the file was staged behind the view's back): the
  // refusal shows in the view itself, not only in a notice.
  const rewritten = fs.readFileSync(path.join(repo, "tail.py"), "utf8");
  fs.writeFileSync(path.join(repo, "tail.py"), rewritten.replace("\n11\n", "\neleven\n"));
  git("add", "tail.py");
  await (await app.all(tid("diff-stage-hunk")))[1].click();
  const refusal = "The file changed since the diff was loaded — refresh and try again.";
  await waitFor(async () => (await app.all(tid("review-action-error"))).length || (await app.all(tid("diff-hunk-error"))).length, "the refusal in the view");
  assert.equal(await app.script(`return document.querySelector('[role="alert"]').innerText`), refusal);
  await app.screenshot("review-stage-refused");
  git("reset", "-q");
  fs.writeFileSync(path.join(repo, "tail.py"), rewritten);
  await app.click(tid("review-refresh", ':not([aria-disabled="true"])'));
  await app.count(tid("review-file", `[data-path="tail.py"] [data-testid="review-stage-box"][aria-label="Not staged"]`), 1);

  // The last hunk, by click: the index gets "twelve" and the line end, and loses them again.
  const [, last] = await app.all(tid("diff-stage-hunk"));
  await last.click();
  await waitFor(async () => git("show", ":tail.py") === twelve("\n", false).replace(/12$/, "twelve\n"), "the last hunk of tail.py in the index");
  await app.element(tid("review-stage-box", '[aria-label="Partly staged"]'));
  await (await hunkButton("Unstage hunk")).click();
  await waitFor(async () => git("show", ":tail.py") === tail, "tail.py's index as committed");
  assert.equal(fs.readFileSync(path.join(repo, "tail.py"), "utf8"), lines("\n", "twelve"));

  // Enter on a focused hunk button presses that button; it doesn't tick the file off instead.
  // (Once the view shows the unstaged file again, its last action is over and a new one is taken.)
  await app.element(tid("review-file", `[data-path="tail.py"] [data-testid="review-stage-box"][aria-label="Not staged"]`));
  await app.script("arguments[0].focus()", (await app.all(tid("diff-stage-hunk")))[0]);
  await app.chord(Key.ENTER);
  await waitFor(async () => git("show", ":tail.py") === tail.replace(/^1\n/, "one\n"), "the first hunk of tail.py in the index");
  await app.script("arguments[0].focus()", await hunkButton("Unstage hunk"));
  await app.chord(Key.ENTER);
  await waitFor(async () => git("show", ":tail.py") === tail, "tail.py's index as committed again");
  // The view has reloaded after it (a stage action started while one runs is ignored).
  await app.element(tid("review-file", `[data-path="tail.py"] [data-testid="review-stage-box"][aria-label="Not staged"]`));
  await app.count(tid("review-file", ".is-selected .review-check.is-on"), 0);

  // The carriage-return file by key: n, n to its last hunk, Shift+S in; p to it in the staged
  // section, Shift+S out again.
  await app.click(tid("review-file", '[data-path="dos.txt"]'));
  await app.count(tid("diff-hunk"), 2);
  const current = () => app.script(`return [...document.querySelectorAll('[data-testid="diff-hunk"]')].findIndex((h) => h.classList.contains("is-current"))`);
  await app.chord("n");
  await app.chord("n");
  await waitFor(async () => (await current()) === 1, "the second hunk current");
  await app.chord(Key.SHIFT, "S");
  await waitFor(async () => git("show", ":dos.txt") === twelve("\r\n").replace(/12\r\n$/, "twelve\r\n"), "the last hunk of dos.txt in the index");
  // The place is kept on the side acted on: the unstaged hunk left is current; p goes back to the staged one.
  await hunkButton("Unstage hunk");
  await waitFor(async () => (await current()) === 1, "the unstaged hunk current after staging");
  await app.screenshot("review-crlf-last-hunk-staged");
  await app.chord("p");
  await waitFor(async () => (await current()) === 0, "the staged hunk current");
  await app.chord(Key.SHIFT, "S");
  await waitFor(async () => git("show", ":dos.txt") === dos, "dos.txt's index as committed");
  await app.chord(Key.ESCAPE);
  await app.count(tid("review-view"), 0);
  git("checkout", "--", "tail.py", "dos.txt");
});

// Files of distinct words, one per shape of change: the first line, the last line without a line
// end, lines added on top, a removed line, a line in the middle.
const shapes = {
  "first-line.txt": ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"],
  "last-line.txt": ["india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"],
  "added.txt": ["quebec", "romeo", "sierra", "tango"],
  "removed.txt": ["uniform", "victor", "whiskey", "xray", "yankee"],
  "middle.txt": ["zulu", "ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen", "ibis", "jay", "koi"],
};
const changedShapes = {
  "first-line.txt": (w) => ["ALPHA", ...w.slice(1)].join("\n") + "\n",
  "last-line.txt": (w) => [...w.slice(0, -1), "PAPA"].join("\n"),
  "added.txt": (w) => ["new-quebec", "new-romeo", ...w].join("\n") + "\n",
  "removed.txt": (w) => w.filter((x) => x !== "whiskey").join("\n") + "\n",
  "middle.txt": (w) => w.map((x) => (x === "eel" ? "EEL" : x)).join("\n") + "\n",
};
const diffTexts = () => app.script(`return [...document.querySelectorAll('[data-testid="diff-row"]:not(.is-blank) code')].map((c) => c.textContent)`);
const rect = (css) => app.script("const r = arguments[0].getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width };", css);
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test("in Split, a stage leaves only the selected file's rows in the diff", async () => {
  for (const [name, words] of Object.entries(shapes)) fs.writeFileSync(path.join(repo, name), words.join("\n") + "\n");
  git("add", "--", ...Object.keys(shapes));
  git("commit", "-q", "-m", "shapes", "--", ...Object.keys(shapes));
  for (const [name, words] of Object.entries(shapes)) fs.writeFileSync(path.join(repo, name), changedShapes[name](words));
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-changes", { detail: { cwd: arguments[0] } }))`, repo);
  await app.element(tid("review-view"));
  await app.click(tid("review-layout"));
  await waitFor(async () => (await text(tid("review-layout"))) === "Split", "the split layout");
  for (const [name, words] of Object.entries(shapes)) {
    const own = new Set([...words, ...changedShapes[name](words).split("\n"), ""]);
    await app.click(tid("review-file", `[data-path="${name}"]`));
    await waitFor(async () => (await diffTexts()).some((t) => t && words.includes(t)), `the rows of ${name}`);
    await (await app.all(tid("diff-stage-hunk")))[0].click();
    await app.element(tid("review-file", `[data-path="${name}"] [data-testid="review-stage-box"]:not([aria-label="Not staged"])`));
    await app.element(tid("review-refresh", ':not([aria-disabled="true"])'));
    const strangers = (await diffTexts()).filter((t) => !own.has(t) && !t.startsWith("\\ "));
    assert.deepEqual(strangers, [], `rows of other files beside ${name}`);
  }
  await app.screenshot("review-split-staged");
  git("reset", "-q");
  await app.click(tid("review-layout"));
  await waitFor(async () => (await text(tid("review-layout"))) === "Unified", "the unified layout again");
});

test("Ctrl+Enter after a click on Refresh opens the commit box, and the keys panel names keys the Linux way", async () => {
  await app.click(tid("review-refresh", ':not([aria-disabled="true"])'));
  assert.equal(await app.script(`return document.activeElement?.dataset.testid`), "review-refresh");
  await app.chord(Key.CONTROL, Key.ENTER);
  await app.element(tid("review-commit-box"));
  const commitButtons = await app.script(`return [...document.querySelectorAll('[data-testid="review-view"] button')].filter((b) => /^Commit/.test(b.innerText)).length`);
  assert.equal(commitButtons, 1);
  await app.screenshot("review-commit-box");
  await app.chord(Key.ESCAPE);
  await app.count(tid("review-commit-box"), 0);

  await app.click('[data-testid="review-view"] button[aria-label="Keyboard"]');
  const panel = await app.element(tid("review-keys"));
  const shown = await app.script("return arguments[0].innerText", panel);
  for (const key of ["Shift+S", "Shift+↑  Shift+↓", "Enter", "Ctrl+Enter", "Esc"]) assert.ok(shown.includes(key), `${key} in ${shown}`);
  assert.doesNotMatch(shown, /[⌘⇧⌥↵]/);
  // Its first row is not under the diff's header: it is what the window shows at that place.
  const first = await app.script(`const dt = arguments[0].querySelector("dt"); const r = dt.getBoundingClientRect();
    return arguments[0].contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2));`, panel);
  assert.equal(first, true);
  await app.screenshot("review-keys");
  await app.chord(Key.ESCAPE);
  await app.count(tid("review-keys"), 0);
});

test("a failed hunk revert keeps the view as it was, with the sentence at the hunk", async () => {
  await app.click(tid("review-file", '[data-path="app.txt"]'));
  await app.count(tid("diff-hunk"), 2);
  // The first hunk changes behind the view's back: its revert is refused, and nothing reloads.
  fs.writeFileSync(path.join(repo, "app.txt"), changed.replace("line two\n", "line 2b\n"));
  await (await app.all(tid("diff-revert-hunk")))[0].click();
  const error = await app.element(tid("diff-hunk-error"));
  assert.equal(await app.script("return arguments[0].innerText", error), "The file changed since the diff was loaded — refresh and try again.");
  assert.equal(await (await app.element(tid("review-refresh"))).getAttribute("aria-disabled"), "false");
  assert.ok((await diffTexts()).includes("line two"), "the diff as it was shown");
  assert.equal(fs.readFileSync(path.join(repo, "app.txt"), "utf8"), changed.replace("line two\n", "line 2b\n"));
  await app.screenshot("review-revert-refused");
  fs.writeFileSync(path.join(repo, "app.txt"), changed);
  await app.click(tid("review-refresh", ':not([aria-disabled="true"])'));
  await app.count(tid("diff-hunk-error"), 0);
});

test("in a small window the view keeps one size, the comment box stays inside it and the commit notice clears the footer", async () => {
  const window = app.driver.manage().window();
  const before = await window.getRect();
  await window.setRect({ width: 860, height: 540 });
  await waitFor(async () => (await app.script("return window.innerWidth")) <= 860, "the small window");
  const width = async () => (await rect(await app.element(tid("review-view")))).width;
  const plain = await width();
  // The footer's key hints show whole where they show at all, and "? all keys" shows before the buttons.
  const hints = await app.script(`const foot = document.querySelector(".review-foot");
    const spans = [...foot.querySelectorAll("span")];
    const all = spans.filter((s) => s.textContent.includes("all keys")).at(-1);
    return {
      cut: spans.filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent),
      clear: all.getBoundingClientRect().right <= foot.querySelector("button").getBoundingClientRect().left,
    };`);
  assert.deepEqual(hints, { cut: [], clear: true });
  await app.click('[data-testid="review-view"] button[aria-label="Keyboard"]');
  await app.element(tid("review-keys"));
  assert.equal(await width(), plain);
  await app.chord(Key.ESCAPE);
  await app.click(tid("review-commit-open"));
  await app.element(tid("review-commit-box"));
  assert.equal(await width(), plain);
  await app.chord(Key.ESCAPE);
  await app.count(tid("review-commit-box"), 0);

  // A comment on the last row of the diff opens inside the dialog.
  await app.click(tid("review-file", '[data-path="middle.txt"]'));
  await waitFor(async () => (await diffTexts()).includes("EEL"), "the rows of middle.txt");
  // The refused revert's notice may still show, over the last rows of so small a window: the user
  // sends it away first.
  await app.script(`document.querySelectorAll('[data-testid="toast"] .toast-close').forEach((b) => b.click())`);
  await app.count(tid("toast"), 0);
  const rows = await app.all(tid("diff-row"));
  await rows[rows.length - 1].click();
  const box = await app.element(tid("review-comment"));
  await waitFor(async () => (await rect(box)).bottom <= (await rect(await app.element(tid("review-diff")))).bottom + 1, "the comment box inside the diff pane");
  assert.ok((await rect(await app.element(tid("review-view")))).bottom <= (await app.script("return window.innerHeight")));
  assert.equal(await width(), plain);
  await app.screenshot("review-comment-small-window");
  await app.chord(Key.ESCAPE);
  await app.count(tid("review-comment"), 0);

  // A commit of one staged file: its notice stands clear of the footer's buttons.
  git("add", "middle.txt");
  await app.click(tid("review-refresh", ':not([aria-disabled="true"])'));
  await app.element(tid("review-file", '[data-path="middle.txt"] [data-testid="review-stage-box"][aria-label="Staged"]'));
  await app.click(tid("review-commit-open"));
  await app.type(tid("review-commit-message"), "Shout the eel");
  await app.click(tid("review-commit"));
  await waitFor(async () => git("log", "-1", "--format=%s").trim() === "Shout the eel", "the commit");
  const notice = await waitFor(
    () => app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].find((t) => t.querySelector(".toast-title")?.innerText.startsWith("Committed ")) ?? null`),
    "the commit notice",
  );
  await app.count(tid("review-commit-box"), 0);
  const toastRect = await rect(notice);
  for (const button of await app.all(".review-foot button")) {
    assert.equal(overlaps(toastRect, await rect(button)), false, `the notice over "${await button.getText()}"`);
  }
  await app.screenshot("review-committed-small-window");
  await window.setRect({ width: before.width, height: before.height });
  await app.chord(Key.ESCAPE);
  await app.count(tid("review-view"), 0);
});

test("a chat in its own worktree from the palette, sent back from the inbox with its note", async () => {
  // The closed review gave the focus back to where it was, the terminal perhaps: the chord that
  // reaches the palette from there too.
  await pageKey(app, "k");
  await app.type(tid("command-palette-input"), "new chat in its own worktree");
  await app.element(tid("palette-row", '[data-key="c:wtchat"].is-selected'));
  const rowsNamed = (label) => app.script(`return [...document.querySelectorAll('[data-testid="palette-row"]')].filter((r) => r.innerText.split("\\n").includes(arguments[0])).length`, label);
  assert.equal(await rowsNamed("New chat in its own worktree in shop"), 1);
  assert.match(await text(tid("palette-row", '[data-key="c:wtchat"]')), /New chat in its own worktree in shop/);
  await app.type(tid("command-palette-input"), Key.BACK_SPACE.repeat(40) + "to review");
  await app.element(tid("palette-row", '[data-key="c:toreview"]'));
  assert.equal(await rowsNamed("To review…"), 1);
  await app.type(tid("command-palette-input"), Key.BACK_SPACE.repeat(40) + "new chat in its own worktree");
  await app.element(tid("palette-row", '[data-key="c:wtchat"].is-selected'));
  await app.type(tid("command-palette-input"), Key.ENTER);

  const badge = await app.element(tid("branch-badge"));
  const branch = (await badge.getText()).replace("⎇", "").trim();
  assert.match(branch, /^caldrow\//);
  assert.equal(await badge.getAttribute("data-tip"), "Its own worktree, from main");
  await waitFor(async () => (await chatsText()).includes(`In its own worktree: ${branch}, from main.`), "the worktree note");
  await app.screenshot("worktree-chat");

  // Work finished in it: a commit in the worktree puts it in the inbox.
  const entry = git("worktree", "list", "--porcelain").split("\n\n").find((e) => e.includes(`branch refs/heads/${branch}\n`) || e.endsWith(`branch refs/heads/${branch}`));
  const worktree = entry?.split("\n")[0].slice("worktree ".length);
  assert.ok(worktree, "the worktree on disk");
  fs.writeFileSync(path.join(worktree, "NOTES.md"), "notes\n");
  execFileSync("git", ["-C", worktree, "add", "-A"]);
  execFileSync("git", ["-C", worktree, "commit", "-q", "-m", "Notes"]);
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-to-review"))`);
  const row = await app.element(tid("to-review-row"));
  assert.match(await app.script("return arguments[0].innerText", row), /1 commit/);
  await (await app.element(`${tid("to-review-row")} button:nth-child(4)`)).click();
  await app.count(tid("to-review"), 0);
  await waitFor(async () => (await chatsText()).includes("Back from review — tell Claude what to fix."), "the send-back note");

  // Discarded from the inbox: its chat's agent is stopped and has ended before its folder goes.
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-to-review"))`);
  await (await app.element(`${tid("to-review-row")} button:nth-child(5)`)).click();
  await app.click(tid("confirm-ok"));
  await app.toastSeen(`Discarded ${branch}`);
  assert.ok(!fs.existsSync(worktree), "the worktree folder removed");
  const ended = await waitFor(async () => fs.existsSync(exits) && fs.readFileSync(exits, "utf8").split("\n").find((l) => l.startsWith(`${worktree} `)), "the worktree chat's agent ended");
  assert.equal(ended, `${worktree} present`);
});
