// A host whose target was changed on another computer, as the sync engine leaves it: opening the
// hosts screen shows that it needs confirming and reaches nothing, and no command connects to it
// (a loopback listener stands where it now points). A screenshot goes to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";
import { showView } from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-unconfirmed-"));
let app;
let listener;
let knocks = 0;

before(async () => {
  listener = net.createServer((socket) => {
    knocks += 1;
    socket.destroy();
  });
  await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
  const data = path.join(home, "Library", "Application Support", "Caldrow");
  fs.mkdirSync(data, { recursive: true });
  const host = {
    id: "moved",
    label: "Build box",
    hostname: "127.0.0.1",
    port: listener.address().port,
    username: "me",
    authMethod: "agent",
    createdAt: 1,
    targetUnconfirmed: true,
  };
  fs.writeFileSync(path.join(data, "hosts.json"), JSON.stringify({ hosts: [host] }));
  app = await startApp({ home });
  await showView(app, "hosts");
});
after(async () => {
  await app?.stop();
  listener?.close();
  removeHome(home);
});

const text = async (css) => app.script("return arguments[0].innerText", await app.element(css));

test("the hosts screen says the host needs confirming and reaches nothing", async () => {
  await app.element(tid("host-row"));
  await waitFor(async () => (await text(tid("host-status-word"))) === "Needs confirmation", "the status word");
  assert.match(await text(tid("host-files")), /once you confirm where it connects/);
  await app.screenshot("host-needs-confirmation");
});

test("no command connects to the host before the user confirms it", async () => {
  const commands = [
    ["ssh_probe", { hostId: "moved" }],
    ["ssh_test", { hostId: "moved" }],
    ["sftp_list", { hostId: "moved", path: "" }],
    ["host_resolve_argv", { id: "moved" }],
  ];
  for (const [cmd, args] of commands) {
    const reply = await app.invoke(cmd, args);
    assert.equal(reply.ok, false, cmd);
    assert.match(reply.error, /^target-unconfirmed: "Build box" now connects to me@127\.0\.0\.1:/, cmd);
  }
  // A knock of our own comes in behind any the commands made: once it is counted, it is the only one.
  net.connect(listener.address().port, "127.0.0.1").on("error", () => undefined);
  await waitFor(() => knocks > 0, "our own knock");
  assert.equal(knocks, 1);
});
