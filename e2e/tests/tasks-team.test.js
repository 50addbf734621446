// Team boards in the real window: signed in against the fake account service, a workspace's board
// offers "Share with people", whose dialog proposes the workspace's name and warns that task text
// lives on the service; sharing shows the board's people, and an invitation joins the list.
// Screenshots of both views go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { tid, waitFor, removeHome } from "../lib/app.js";
import { signIn, startAccountRun } from "../lib/account.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-tasks-team-"));
const project = path.join(home, "projects", "garden");
let run;
let app;

before(async () => {
  fs.mkdirSync(project, { recursive: true });
  run = await startAccountRun();
  app = await run.start({ home });
});
after(async () => {
  await app?.stop();
  run?.stop();
  removeHome(home);
});

test("a signed-in board offers sharing with people", async () => {
  await signIn(app);
  const r = await app.invoke("workspace_create", { name: "garden", agent: "claude", color: "#8ee5a1", cwd: project, worktree: null });
  assert.ok(r.ok, r.error);
  await app.reload();
  await app.element(tid("avatar"));
  await waitFor(async () => {
    await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail: { workspaceId: arguments[0] } }))`, r.value.id);
    return (await app.all(tid("task-board"))).length > 0;
  }, "the board of the new workspace");
  await app.click(tid("team-share"));
  await app.element(tid("board-share"));
  await app.screenshot("tasks-team-share");
  const shown = await app.script("return document.querySelector('[data-testid=board-share]').innerText");
  assert.match(shown, /Share this board with people/);
  assert.match(shown, /Task text is kept on Caldrow's servers — keep secrets out of it\./);
  const name = await app.script("return document.querySelector('#board-share-name').value");
  assert.equal(name, "garden");
});

test("sharing the board lists its people, and an invitation joins them", async () => {
  await app.click(`${tid("board-share")} button[type=submit]`);
  await waitFor(async () => /Shared with 1 person/.test(await app.script("return document.querySelector('[data-testid=board-share]').innerText")), "the people view");
  await app.type("#board-invite-email", "bo@example.com");
  await app.click(`${tid("board-share")} form button[type=submit]`);
  await waitFor(
    async () => /bo@example\.com\s*Invited ·/.test(await app.script("return document.querySelector('[data-testid=board-share]').innerText")),
    "the invitation in the list",
  );
  const posted = (await run.service.requests()).filter((r) => r.method === "POST" && /^\/boards/.test(r.path)).map((r) => r.path);
  assert.equal(posted.length, 2, posted.join(", "));
  await app.screenshot("tasks-team-people");
  await app.click(`${tid("board-share")} .board-share-close`);
  await waitFor(async () => /Shared with 1 person/.test(await app.script("return document.querySelector('[data-testid=team-share]')?.innerText ?? ''")), "the board's button");
});
