// Task boards between two computers: two instances of the program (two homes) against one fake
// account service. Ada shares her board with Bo; Bo, on his own computer, joins it from the
// invitation on his board and sees Ada's tasks there. Then the team board's people view on Ada's
// side withdraws an invitation and removes Bo, and the refusals of the service reach the page.
// A board synced from another of Bo's computers whose folder isn't on this one says its tasks wait
// for the folder, and they come in once the workspace points at it. Last, Bo declines, joins and
// leaves a second board and Ada stops sharing it, each through the page, with the service
// refusing once on the way. Screenshots go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { tid, waitFor, removeHome } from "../lib/app.js";
import { ADA, signIn, startAccountRun } from "../lib/account.js";

const BO = { email: "bo@example.com", password: "secret34", name: "Bo" };
const homeA = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-two-a-"));
const homeB = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-two-b-"));
const projectA = path.join(homeA, "projects", "garden");
const projectB = path.join(homeB, "code", "garden");
let run;
let a;
let b;
let boardId;
let gardenB;

const ok = (reply, what) => {
  assert.equal(reply.ok, true, `${what}: ${JSON.stringify(reply)}`);
  return reply.value;
};
const text = (app, css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);
// Presses the button reading `label` inside the first element matching `css`.
const press = (app, css, label) =>
  waitFor(
    () =>
      app.script(
        `const b = [...(document.querySelector(arguments[0])?.querySelectorAll("button") ?? [])].find((x) => x.innerText.trim() === arguments[1] && !x.disabled);
         if (b) b.click();
         return !!b;`,
        css,
        label,
      ),
    `the button ${label} in ${css}`,
  );
const refuseOnce = (method, path, message) =>
  fetch(`${run.service.base.replace(/\/api\/v1$/, "")}/__fake/script`, {
    method: "POST",
    body: JSON.stringify({ method, path, status: 409, body: JSON.stringify({ success: false, message }) }),
  });
async function showBoard(app, workspaceId) {
  await app.reload();
  await app.element(tid("avatar"));
  await waitFor(async () => {
    await openBoard(app, workspaceId);
    return (await app.all(tid("task-board"))).length > 0;
  }, "the board");
}
const openBoard = (app, workspaceId) =>
  app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail: { workspaceId: arguments[0] } }))`, workspaceId);

before(async () => {
  fs.mkdirSync(projectA, { recursive: true });
  fs.mkdirSync(projectB, { recursive: true });
  run = await startAccountRun([ADA, BO]);
  a = await run.start({ home: homeA });
  b = await run.start({ home: homeB });
});
after(async () => {
  await a?.stop();
  await b?.stop();
  run?.stop();
  removeHome(homeA);
  removeHome(homeB);
});

test("a team board joined on the second computer shows its tasks there", async () => {
  await signIn(a, ADA);
  const garden = ok(await a.invoke("workspace_create", { name: "Garden", agent: "shell", color: "green", cwd: projectA, worktree: null }), "create");
  const board = {
    version: 1,
    nextNum: 3,
    tasks: [
      { id: "t-water", num: 1, title: "Water the beans", status: "todo", kind: "task", priority: "high", createdAt: "2026-12-01T10:00:00.000Z", updatedAt: "2026-12-01T10:00:00.000Z" },
      { id: "t-fence", num: 2, title: "Mend the fence", status: "in_progress", kind: "bug", priority: "medium", createdAt: "2026-12-01T11:00:00.000Z", updatedAt: "2026-12-01T11:00:00.000Z" },
    ],
  };
  ok(await a.invoke("tasks_write", { root: projectA, json: JSON.stringify(board), removed: [], syncRev: null }), "write");
  const shared = ok(await a.invoke("boards_share", { workspaceId: garden.id, name: "Garden" }), "share");
  boardId = shared.id;
  ok(await a.invoke("boards_invite", { boardId, email: BO.email }), "invite");
  ok(await a.invoke("sync_now", {}), "sync on Ada's computer");

  await signIn(b, BO);
  gardenB = ok(await b.invoke("workspace_create", { name: "garden", agent: "shell", color: "blue", cwd: projectB, worktree: null }), "create on Bo's");
  await showBoard(b, gardenB.id);
  // Read afresh each time: the banner is drawn again as the board's invitations come in.
  await waitFor(async () => /ada@example\.com invited you to Garden/.test(await text(b, tid("board-invites"))), "the invitation on Bo's board");
  await b.click(`${tid("board-invites")} .board-invite button:last-of-type`);
  await b.element(`${tid("board-share")}[aria-label="Join Garden"]`);
  const choice = await text(b, `${tid("board-share")} [role=radio][aria-checked=true]`);
  assert.match(choice, /garden/);
  await b.screenshot("tasks-two-join");
  await b.click(`${tid("board-share")} .board-share-actions button.is-accent`);

  await b.toast("Joined Garden");
  await waitFor(async () => (await b.all(tid("task-card"))).length === 2, "Ada's tasks on Bo's board", 30_000);
  const cards = await b.script("return [...document.querySelectorAll('[data-testid=task-card]')].map((c) => c.innerText)");
  assert.ok(cards.some((c) => /Water the beans/.test(c)), cards.join(" | "));
  assert.ok(cards.some((c) => /Mend the fence/.test(c)), cards.join(" | "));
  const onDisk = fs.readdirSync(path.join(projectB, ".caldrow", "tasks")).sort();
  assert.deepEqual(onDisk, ["t-fence.json", "t-water.json"]);
  await waitFor(async () => /Shared with 2 people/.test(await text(b, tid("team-share"))), "Bo's team button");
  await b.screenshot("tasks-two-joined-board");
});

test("Ada's people view withdraws an invitation, removes Bo, and shows the service's refusals", async () => {
  ok(await a.invoke("boards_invite", { boardId, email: "cy@example.com" }), "second invite");
  const gardenA = ok(await a.invoke("workspace_list", {}), "list").find((w) => w.name === "Garden");
  await showBoard(a, gardenA.id);
  await a.click(tid("team-share"));
  const people = `${tid("board-share")}[aria-label="People on this board"]`;
  await a.element(people);
  // Read afresh each time, as the banner on Bo's side.
  const dialog = { getText: () => text(a, people) };
  await waitFor(async () => /cy@example\.com\s*Invited ·/.test(await dialog.getText()), "the pending invitation");
  await waitFor(async () => /Bo\s*bo@example\.com/.test(await dialog.getText()), "Bo among the people");
  await a.screenshot("tasks-two-people");

  // Withdraw Cy's invitation.
  await a.script(
    `const row = [...document.querySelectorAll('[data-testid=board-share] .board-share-person')].find((r) => r.innerText.includes('cy@example.com'));
     [...row.querySelectorAll('button')].find((x) => x.innerText === 'Withdraw').click();`,
  );
  await waitFor(async () => !/cy@example\.com/.test(await dialog.getText()), "the invitation withdrawn");

  // The service refuses the next removal: its sentence shows in the dialog's error line.
  await fetch(`${run.service.base.replace(/\/api\/v1$/, "")}/__fake/script`, {
    method: "POST",
    body: JSON.stringify({ method: "DELETE", path: `/boards/${boardId}/members/2`, status: 403, body: JSON.stringify({ success: false, message: "Only the owner can remove people" }) }),
  });
  const removeBo = `const row = [...document.querySelectorAll('[data-testid=board-share] .board-share-person')].find((r) => r.innerText.includes('bo@example.com'));
     [...row.querySelectorAll('button')].find((x) => x.innerText === 'Remove').click();`;
  await a.script(removeBo);
  await waitFor(async () => /Only the owner can remove people/.test(await text(a, `${tid("board-share")} [role=alert]`)), "the refusal in the error line");
  await a.screenshot("tasks-two-refused");

  // Asked again, the removal goes through and Bo leaves the list.
  await a.script(removeBo);
  await waitFor(async () => !/bo@example\.com/.test(await dialog.getText()), "Bo removed");
  await waitFor(async () => /Shared with 1 person/.test(await dialog.getText()), "one person left");
});

test("a synced board whose folder isn't on this computer waits for it, then takes its tasks", async () => {
  // Another of Bo's computers shares a workspace and its board; its folder is only over there.
  const login = await fetch(`${run.service.base}/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: BO.email, password: BO.password }),
  });
  const token = (await login.json()).data.accessToken;
  const workspace = { id: "orchard", name: "Orchard", agent: "shell", color: "green", cwd: "/elsewhere/orchard", created_at: 1, position: 5, syncShared: true };
  const task = { id: "t-prune", num: 1, title: "Prune the apple trees", status: "todo", kind: "task", priority: "medium", createdAt: "2026-12-02T09:00:00.000Z", updatedAt: "2026-12-02T09:00:00.000Z" };
  const pushed = await fetch(`${run.service.base}/sync/changes`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: JSON.stringify({
      deviceId: "bos-laptop",
      changes: [
        { collection: "workspaces", recordId: "orchard", deleted: false, payload: JSON.stringify(workspace), clientUpdatedAt: "2026-12-02T09:00:00.000000" },
        { collection: "tasks", recordId: "orchard:t-prune", deleted: false, payload: JSON.stringify(task), clientUpdatedAt: "2026-12-02T09:00:00.000000" },
      ],
    }),
  });
  assert.equal(pushed.status, 200);
  await waitFor(async () => ok(await b.invoke("task_sync_status", {}), "status").needsFolder?.includes("orchard"), "the board waiting for its folder");
  await b.script(`window.dispatchEvent(new CustomEvent("caldrow:close-tasks"))`);
  await waitFor(async () => {
    await openBoard(b, "orchard");
    return (await b.all(tid("board-needs-folder"))).length > 0;
  }, "the folder notice on the board");
  assert.match(await text(b, tid("board-needs-folder")), /\/elsewhere\/orchard isn't here/);
  assert.match(await text(b, tid("board-needs-folder")), /on this computer/);
  assert.equal(fs.existsSync("/elsewhere"), false);
  await b.screenshot("tasks-two-needs-folder");

  const here = path.join(homeB, "code", "orchard");
  fs.mkdirSync(here, { recursive: true });
  ok(await b.invoke("workspace_set_folder", { id: "orchard", path: here }), "folder");
  ok(await b.invoke("sync_now", {}), "sync");
  assert.deepEqual(fs.readdirSync(path.join(here, ".caldrow", "tasks")), ["t-prune.json"]);
  await waitFor(async () => (await b.all(tid("board-needs-folder"))).length === 0, "the notice gone");

  // Its board is a synced one: a task added here reads "Syncing…" until a run has taken it.
  await showBoard(b, "orchard");
  await b.count(tid("task-card"), 1);
  await b.click(tid("new-task"));
  await b.type(`${tid("new-task-page")} textarea[aria-label="Title"]`, "Pick the apples");
  await b.click(tid("add-task"));
  await waitFor(async () => fs.readdirSync(path.join(here, ".caldrow", "tasks")).length === 2, "the new task's file");
  await waitFor(async () => (await text(b, ".tasks-sync")).trim() === "Synced to your account", "the board synced to the account");
  await b.screenshot("tasks-two-synced-badge");
});

test("Bo declines, joins and leaves a board and Ada stops sharing it, through the page", async () => {
  const shedA = path.join(homeA, "projects", "shed");
  const shedB = path.join(homeB, "code", "shed");
  fs.mkdirSync(shedA, { recursive: true });
  fs.mkdirSync(shedB, { recursive: true });
  const adaShed = ok(await a.invoke("workspace_create", { name: "Shed", agent: "shell", color: "red", cwd: shedA, worktree: null }), "Ada's shed");
  const boShed = ok(await b.invoke("workspace_create", { name: "shed", agent: "shell", color: "red", cwd: shedB, worktree: null }), "Bo's shed");
  const shed = ok(await a.invoke("boards_share", { workspaceId: adaShed.id, name: "Shed" }), "share").id;
  ok(await a.invoke("boards_invite", { boardId: shed, email: BO.email }), "invite");

  // Declining fails once with the service's sentence, then goes through.
  await showBoard(b, boShed.id);
  await waitFor(async () => /invited you to Shed/.test(await text(b, tid("board-invites"))), "the invitation to Shed");
  const [first] = ok(await b.invoke("boards_invites", {}), "invites").filter((i) => i.boardName === "Shed");
  await refuseOnce("POST", `/boards/invites/${first.id}/decline`, "That invitation is being changed");
  await press(b, tid("board-invites"), "Decline");
  const refused = await b.toast("Couldn't decline");
  assert.match(await b.script("return arguments[0].textContent", refused), /That invitation is being changed/);
  await press(b, tid("board-invites"), "Decline");
  await waitFor(async () => !/invited you to Shed/.test(await text(b, "body")), "the declined invitation gone");

  // Asked again, Bo joins from the banner.
  ok(await a.invoke("boards_invite", { boardId: shed, email: BO.email }), "invite again");
  await showBoard(b, boShed.id);
  await waitFor(async () => /invited you to Shed/.test(await text(b, tid("board-invites"))), "the second invitation");
  await press(b, tid("board-invites"), "Join…");
  await press(b, `${tid("board-share")}[aria-label="Join Shed"]`, "Join");
  await b.toast("Joined Shed");
  await waitFor(async () => /Shared with 2 people/.test(await text(b, tid("team-share"))), "Bo on the board");

  // Leaving: refused once, then Bo is off the board and it is his workspace's own again.
  await b.click(tid("team-share"));
  await waitFor(async () => /Bo \(you\)/.test(await text(b, tid("board-share"))), "Bo's people view");
  await refuseOnce("DELETE", `/boards/${shed}/members/2`, "The board is being changed — try again");
  await press(b, tid("board-share"), "Leave board");
  assert.match(await text(b, tid("confirm-dialog")), /Leave this board\?/);
  await b.click(tid("confirm-ok"));
  await waitFor(async () => /The board is being changed — try again/.test(await text(b, `${tid("board-share")} [role=alert]`)), "the refusal to leave");
  await press(b, tid("board-share"), "Leave board");
  await b.click(tid("confirm-ok"));
  await waitFor(async () => (await b.all(tid("board-share"))).length === 0, "the dialog closed after leaving");
  await waitFor(async () => (await text(b, tid("team-share"))) === "Share with people", "Bo's board his own again");
  assert.equal(ok(await b.invoke("workspace_list", {}), "list").find((w) => w.id === boShed.id).teamBoard ?? null, null);

  // Ada stops sharing: refused once, then her workspace's board is her own again.
  await showBoard(a, adaShed.id);
  await a.click(tid("team-share"));
  await waitFor(async () => /Ada \(you\)/.test(await text(a, tid("board-share"))), "Ada's people view");
  await refuseOnce("DELETE", `/boards/${shed}`, "Sharing can't stop just now");
  await press(a, tid("board-share"), "Stop sharing");
  assert.match(await text(a, tid("confirm-dialog")), /Stop sharing this board\?/);
  await a.click(tid("confirm-ok"));
  await waitFor(async () => /Sharing can't stop just now/.test(await text(a, `${tid("board-share")} [role=alert]`)), "the refusal to stop");
  await a.screenshot("tasks-two-stop-refused");
  await press(a, tid("board-share"), "Stop sharing");
  await a.click(tid("confirm-ok"));
  await waitFor(async () => (await a.all(tid("board-share"))).length === 0, "the dialog closed after stopping");
  await waitFor(async () => (await text(a, tid("team-share"))) === "Share with people", "Ada's board her own again");
});
