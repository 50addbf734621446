// The task board in the real window: a workspace's board opens empty, tasks are added through the
// new-task page, one is moved by dragging its card, its page renders other people's Markdown
// safely, it is handed to Claude (the fake Claude on PATH sets it done through the in-app task
// tool), and a board run started from the run sheet works through the rest. Screenshots of the
// board, the pages and the sheet go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";

const here = path.dirname(fileURLToPath(import.meta.url));

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-tasks-"));
const project = path.join(home, "projects", "shop");
const tasksDir = path.join(project, ".caldrow", "tasks");
const bin = path.join(home, "bin");

let app;
let workspaceId;

const call = async (cmd, args) => {
  const r = await app.invoke(cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
  return r.value;
};
const onDisk = () =>
  fs.existsSync(tasksDir)
    ? fs.readdirSync(tasksDir).filter((f) => f.endsWith(".json")).map((f) => JSON.parse(fs.readFileSync(path.join(tasksDir, f), "utf8")))
    : [];
const text = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);

before(async () => {
  fs.mkdirSync(project, { recursive: true });
  execFileSync("git", ["-C", project, "init", "-q", "-b", "main"]);
  execFileSync("git", ["-C", project, "config", "user.name", "Ana Board"]);
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_DO_TASKS: "1" } });
  await app.element(tid("app-root"));
  workspaceId = (await call("workspace_create", { name: "shop", agent: "claude", color: "#7c9cff", cwd: project, worktree: null })).id;
  await app.reload();
  await app.element(tid("app-root"));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

const openBoard = () => app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail: { workspaceId: arguments[0] } }))`, workspaceId);

async function addTask(title, body = "") {
  await app.click(tid("new-task"));
  await app.element(tid("new-task-page"));
  await app.type(`${tid("new-task-page")} textarea[aria-label="Title"]`, title);
  if (body) await app.type(`${tid("new-task-page")} textarea[aria-label="Description"]`, body);
  return app;
}

test("a new workspace's board opens empty and takes new tasks", async () => {
  await openBoard();
  await app.element(tid("tasks-empty"));
  await app.screenshot("tasks-empty-board");

  await app.click(`${tid("tasks-empty")} button`);
  await app.element(tid("new-task-page"));
  await app.type(`${tid("new-task-page")} textarea[aria-label="Title"]`, "Checkout total is off by one cent");
  await app.type(
    `${tid("new-task-page")} textarea[aria-label="Description"]`,
    "Seen on **every** order with a coupon. <b>raw html</b> See [the report](https://example.com/report) and [local](file:///etc/passwd).",
  );
  await app.screenshot("tasks-new-task-page");
  await app.click(tid("add-task"));
  await app.element(tid("task-page"));
  await waitFor(() => onDisk().length === 1, "the first task file");
  const [first] = onDisk();
  assert.equal(first.num, 1);
  assert.equal(first.status, "todo");
  assert.equal(first.events[0].who, "Ana Board");
  assert.equal(fs.readFileSync(path.join(project, ".caldrow", ".gitignore"), "utf8").trim().split("\n").at(-1), "*");

  // Back to the board and two more tasks.
  await app.type(tid("task-board"), "\uE00C");
  await addTask("Dark mode for the receipts page");
  await app.click(tid("add-task"));
  await app.element(tid("task-page"));
  await app.type(tid("task-board"), "\uE00C");
  await addTask("Log slow queries");
  await app.click(tid("add-task"));
  await app.element(tid("task-page"));
  await app.type(tid("task-board"), "\uE00C");
  await app.count(tid("task-card"), 3);
  await waitFor(() => onDisk().length === 3, "three task files");
  assert.match(await text(`[data-testid="task-counts"]`), /3 open · 0 done/);
});

test("dragging a card to another column moves its task", async () => {
  const card = await app.element(`${tid("col-todo")} ${tid("task-card")}`);
  const column = await app.element(tid("col-in_progress"));
  const actions = app.driver.actions({ async: true });
  await actions.move({ origin: card }).press().move({ origin: card, x: 10, y: 10 }).move({ origin: column }).release().perform();
  await app.count(`${tid("col-in_progress")} ${tid("task-card")}`, 1);
  await waitFor(() => onDisk().some((t) => t.status === "in_progress"), "a task in progress on disk");
  assert.equal(await app.script("return document.querySelector('[data-testid=task-page]') === null"), true, "a drag opens no page");
  // Every column's cards start on one line, Done's (which has no + button) among them.
  const tops = await app.script("return [...document.querySelectorAll('.tasks-cards')].map((c) => Math.round(c.getBoundingClientRect().top))");
  assert.equal(new Set(tops).size, 1, `the columns' cards start at ${tops.join(", ")}`);
  await app.screenshot("tasks-board");
});

async function openCard(title) {
  const cards = await app.all(tid("task-card"));
  for (const c of cards) {
    if ((await c.getText()).includes(title)) return void (await c.click());
  }
  assert.fail(`no card "${title}"`);
}

test("a task's page renders its Markdown without raw HTML and follows only web links", async () => {
  await openCard("Checkout total");
  await app.element(tid("task-body"));
  const html = await app.script("return document.querySelector('[data-testid=task-body]').innerHTML");
  assert.match(html, /<strong>every<\/strong>/);
  assert.doesNotMatch(html, /<b>/);
  const hrefs = await app.script("return [...document.querySelectorAll('[data-testid=task-body] a')].map((a) => a.getAttribute('href'))");
  assert.deepEqual(hrefs, ["https://example.com/report", null]);
  await app.screenshot("tasks-task-page");
});

test("the board and a task's page fit a 860x540 window", async () => {
  try {
    await app.inWindowOf(860, 540, async () => {
      // The task page is still open from the case before.
      await app.element(tid("task-page"));
      // Scrolled to its end, the page shows every button whole above the key hints.
      const cut = await app.script(`
        const page = document.querySelector("[data-testid=task-page]");
        page.scrollTop = page.scrollHeight;
        const box = page.getBoundingClientRect();
        return [...page.querySelectorAll("button")].filter((b) => {
          const r = b.getBoundingClientRect();
          return b.getClientRects().length && (r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5);
        }).map((b) => b.textContent.trim());`);
      await app.screenshot("tasks-task-page-small-window");
      assert.deepEqual(cut, []);
      await app.click('[data-testid="task-board"] button[aria-label="Back to the board"]');
      await app.count(tid("task-page"), 0);
      const counts = await app.element(tid("task-counts"));
      const lines = await app.script("const r = document.createRange(); r.selectNodeContents(arguments[0]); return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size", counts);
      await app.screenshot("tasks-board-small-window");
      // Narrower than 960 the header keeps the workspace's name whole and leaves the counts to the
      // column heads.
      assert.equal(lines, 0, "the board's counts give way to the workspace's name");
    });
  } finally {
    // The next case goes on from the task's page.
    await openCard("Checkout total");
  }
});

const byNum = (n) => onDisk().find((t) => t.num === n);

test("a task handed to Claude is worked in a chat of the workspace and set done", async () => {
  await app.click(tid("work-on-task"));
  await waitFor(async () => (await app.script("return document.querySelector('[data-testid=task-board]') === null")), "the board to close");
  await waitFor(() => byNum(1)?.status === "done", "task #1 done by the fake Claude");
  const last = byNum(1).events.at(-1);
  assert.equal(last.by, "claude");
  assert.equal(last.kind, "note");
  assert.equal(last.text, "Done by the fake agent");
  const sessions = await app.script("return JSON.parse(localStorage.getItem('caldrow.sessions.v1') || '[]')");
  const chat = sessions.find((s) => s.id === last.chat);
  assert.equal(chat?.agentView, "chat");
  assert.equal(chat?.workspaceId, workspaceId);
});

test("a board run from the run sheet works through the to-dos one at a time", async () => {
  await openBoard();
  await app.click(tid("work-through"));
  await app.element(tid("run-sheet"));
  await app.screenshot("tasks-run-sheet");
  await app.click(tid("start-run"));
  await app.element(tid("run-strip"));
  await waitFor(() => byNum(2)?.status === "done" && byNum(3)?.status === "done", "tasks #2 and #3 done");
  await waitFor(async () => /Last run: 2 done/.test(await text(`[data-testid="run-strip"]`)), "the run's end on its strip");
  assert.equal(byNum(2).events.at(-1).chat, byNum(3).events.at(-1).chat, "one chat worked both");
  await app.count(`${tid("col-done")} ${tid("task-card")}`, 3);
  const toasts = await app.script("return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.innerText)");
  assert.ok(toasts.some((t) => t.includes("Claude worked through 2 tasks · shop")), toasts.join(" | "));
  await app.screenshot("tasks-board-run");
  assert.equal(await app.script("return localStorage.getItem('caldrow.boardRuns.v1')"), null);
});

test("a description pasted past the board's limit says, where it is pasted, how much isn't kept", async () => {
  await app.click(tid("new-task"));
  await app.element(tid("new-task-page"));
  const box = `${tid("new-task-page")} textarea[aria-label="Description"]`;
  // A paste of 20,050 characters, as the page hears one: the text lands and "input" fires.
  await app.click(box);
  await app.script(
    `const box = document.querySelector(arguments[0]);
     const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
     set.call(box, "Steps to reproduce. ".repeat(1002) + "1234567890");
     box.dispatchEvent(new Event("input", { bubbles: true }));`,
    box,
  );
  const note = await app.element(tid("body-limit-note"));
  assert.equal(await note.getText(), "A description holds at most 20,000 characters: the last 50 aren't kept. Put the rest in a file and link it.");
  await app.screenshot("tasks-description-limit");
  await app.type(`${tid("new-task-page")} textarea[aria-label="Title"]`, "Long report");
  await app.click(tid("add-task"));
  await app.element(tid("task-page"));
  await waitFor(() => onDisk().some((t) => t.title === "Long report"), "the long task on disk");
  assert.equal(Array.from(onDisk().find((t) => t.title === "Long report").body).length, 20_000);
});
