// Sync between machines against the fake account service: a workspace shared here is pushed,
// one shared on another machine comes in over the live stream, and Settings shows the sync rows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { tid, waitFor, removeHome } from "../lib/app.js";
import { ADA, signIn, startAccountRun } from "../lib/account.js";
import { showView } from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-sync-"));
const project = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-sync-project-"));
let run;
let app;

before(async () => {
  run = await startAccountRun();
  app = await run.start({ home });
});
after(async () => {
  await app?.stop();
  run?.stop();
  removeHome(home);
  fs.rmSync(project, { recursive: true, force: true });
});

const ok = (reply) => {
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
};

// Another machine of the same account, talking to the service directly.
async function otherMachine() {
  const login = await fetch(`${run.service.base}/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: ADA.email, password: ADA.password }),
  });
  const token = (await login.json()).data.accessToken;
  return {
    push: (changes) =>
      fetch(`${run.service.base}/sync/changes`, {
        method: "POST",
        headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
        body: JSON.stringify({ deviceId: "other-machine", changes }),
      }),
  };
}

test("a shared workspace is pushed, and one shared elsewhere comes in live", async () => {
  await signIn(app);

  const made = ok(await app.invoke("workspace_create", { name: "Made here", agent: "shell", color: "blue", cwd: project }));
  ok(await app.invoke("workspace_set_shared", { id: made.id, shared: true }));
  const summary = ok(await app.invoke("sync_now", {}));
  assert.equal(summary.ran, true);
  const pushes = (await run.service.requests()).filter((r) => r.method === "POST" && r.path === "/sync/changes");
  assert.ok(pushes.some((p) => p.body.includes("Made here")), "the shared workspace was pushed");

  // The stream is live once the service greets it.
  await waitFor(async () => (await app.invoke("sync_live_status", {})).value === true, "the live stream");

  const other = await otherMachine();
  const payload = {
    id: "from-elsewhere", name: "Made elsewhere", agent: "shell", color: "green", cwd: "/elsewhere",
    created_at: 1, position: 2, syncShared: true,
  };
  const pushed = await other.push([
    { collection: "workspaces", recordId: "from-elsewhere", deleted: false, payload: JSON.stringify(payload),
      clientUpdatedAt: "2026-01-01T00:00:00.000000" },
  ]);
  assert.equal(pushed.status, 200);
  await waitFor(
    async () => ok(await app.invoke("workspace_list", {})).some((w) => w.name === "Made elsewhere"),
    "the workspace from the other machine",
  );
});

// Settings → Account, through the avatar's menu as a user opens it.
async function openAccountSettings() {
  await app.click(tid("avatar"));
  await waitFor(
    () =>
      app.script(
        `const text = (x) => (x.querySelector(".quiet-pop-label") ?? x).textContent.trim();
         const b = [...document.querySelectorAll(".quiet-popover button")].find((x) => text(x) === "Settings");
         if (b && !b.disabled) { b.click(); return true; } return false;`,
      ),
    "the Settings entry",
  );
  await app.click(tid("settings-nav-account"));
}

test("Settings → Account shows the sync rows and switches host sync", async () => {
  await openAccountSettings();
  const row = await app.element(tid("settings-row-workspaceSync"));
  await waitFor(async () => (await row.getText()).includes("2 of 2 shared"), "the workspace sync line");
  const live = await app.element(tid("sync-live"));
  await waitFor(async () => (await live.getText()) === "Live", "the live note");
  const hosts = await app.element(tid("settings-row-hostSync"));
  assert.match(await hosts.getText(), /Hosts you add show on your other computers/);
  await app.screenshot("sync-controls");

  await app.click(tid("switch-hostSync"));
  await waitFor(async () => (await hosts.getText()).includes("Off on this computer"), "host sync off");
  assert.equal(ok(await app.invoke("host_sync_status", {})).enabled, false);
});

test("the host editor's sync row keeps a host on this computer", async () => {
  ok(await app.invoke("host_sync_set", { enabled: true }));
  const host = ok(await app.invoke("host_create", { input: { label: "Build box", hostname: "build.example", port: 22, username: "ada" } }));
  await showView(app, "hosts");
  await app.element(tid("host-detail"));

  await app.click(tid("host-more"));
  await app.element(tid("host-menu-sync"));
  const check = await app.script(
    "const b = document.querySelector('[data-testid=host-menu-sync]'); return [b.querySelector('.quiet-pop-label').textContent, b.getAttribute('aria-checked')]",
  );
  assert.deepEqual(check, ["Sync to my other computers", "true"]);
  await app.script(
    "document.querySelector('[data-testid=host-menu-sync]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))",
  );
  await waitFor(async () => !(await app.script("return !!document.querySelector('[data-testid=host-menu-sync]')")), "the menu to close");

  await app.click(tid("host-edit"));
  const row = await app.element(tid("host-sync-row"));
  await waitFor(async () => (await row.getText()).includes("Shows this host on your other computers"), "the syncing note");
  await app.script("document.querySelector('[data-testid=host-sync-row]').scrollIntoView({ block: 'center' })");
  await app.screenshot("host-editor-sync");
  await app.click(tid("host-field-sync"));
  await waitFor(async () => (await row.getText()).includes("Kept on this computer only"), "the local note");
  await app.click(tid("host-save"));
  await waitFor(
    async () => ok(await app.invoke("host_list", {})).find((h) => h.id === host.id)?.syncLocal === true,
    "the host kept on this computer",
  );
  await app.element(tid("host-local-badge"));
  assert.deepEqual(ok(await app.invoke("host_sync_status", {})), { enabled: true, synced: 0, local: 1 });
});

test("a record stamped a year ahead of this computer's clock puts up the clock notice", async () => {
  const other = await otherMachine();
  const ahead = new Date(Date.now() + 365 * 86_400_000).toISOString().replace("Z", "000");
  const payload = {
    id: "from-the-future", name: "Stamped ahead", agent: "shell", color: "green", cwd: "/elsewhere",
    created_at: 1, position: 3, syncShared: true,
  };
  const pushed = await other.push([
    { collection: "workspaces", recordId: "from-the-future", deleted: false, payload: JSON.stringify(payload), clientUpdatedAt: ahead },
  ]);
  assert.equal(pushed.status, 200);
  await waitFor(
    async () => ok(await app.invoke("workspace_list", {})).some((w) => w.name === "Stamped ahead"),
    "the workspace stamped ahead",
  );
  const sentence = "This computer's clock or another's is off by about a year; sync may keep the wrong change.";
  await waitFor(
    () => app.script(`return [...document.querySelectorAll(".toast, [class*=toast]")].some((t) => t.textContent.includes(${JSON.stringify(sentence)}))`),
    "the clock warning",
  );

  await openAccountSettings();
  const notice = await app.element(tid("sync-clock"));
  assert.match(await notice.getText(), /off by about a year; sync may keep the wrong change/);
  await app.screenshot("sync-clock-notice");
});
