// The in-app SSH tools against a fake Claude Code that calls them through the page's MCP server:
// creating a key waits on a confirmation card and makes the key once confirmed, proposing a host opens the host editor with the
// proposal, and the agent gets the user's answer — with a password it sent dropped unseen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";
import { chatHook } from "../lib/chat.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-ssh-tools-"));
const data = path.join(home, "Library", "Application Support", "Caldrow");
const bin = path.join(home, "bin");
const project = path.join(home, "project");

const CALLS = [
  { name: "create_ssh_key", arguments: { name: "deploy", type: "ed25519" } },
  { name: "add_host", arguments: { name: "Database", hostname: "db.example.com", username: "ops", password: "hunter2" } },
];

let app;
let hook;

before(async () => {
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(
    path.join(data, "workspaces.json"),
    JSON.stringify({ workspaces: [{ id: "ws-ssh", name: "Ops", agent: "claude", color: "blue", created_at: Date.now(), position: 0, cwd: project }] }),
  );
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_MCP_CALLS: JSON.stringify(CALLS) } });
  await waitFor(() => app.script("return !!window.__caldrowChat"), "the chat test hook");
  hook = chatHook(app);
});

after(async () => {
  await app?.stop();
  removeHome(home);
});

// The n-th turn's tool (the fake agent numbers them) once it has its result.
async function toolOfTurn(chat, n) {
  return waitFor(async () => {
    const tool = (await hook("model", chat)).tools[`toolu_fake_${n}`];
    return tool && tool.status !== "running" && tool.output ? tool : null;
  }, `the result of tool ${n}`);
}

test("the agent's SSH tools wait for the user's answer in a card or in the host editor", async () => {
  const chat = await hook("open", "ws-ssh", project);
  await hook("start", chat);
  await waitFor(async () => (await hook("model", chat)).phase === "ready", "the agent to be ready");

  // create_ssh_key: a confirmation card headed by the chat's workspace.
  await hook("send", chat, "make me a deploy key");
  const card = await app.element(tid("host-proposal-card"));
  const text = await card.getText();
  assert.match(text, /Claude · Ops/);
  assert.match(text, /Create the SSH key “deploy”\?/);
  assert.match(text, /A new ED25519 key pair in Caldrow's keys folder, without a passphrase\. Claude gets only its public half\./);
  await app.screenshot("ssh-tools-confirm");
  await app.click(`${tid("host-proposal-card")} button.primary`);
  let tool = await toolOfTurn(chat, 1);
  assert.equal(tool.status, "done");
  const [made, keyPath, publicKey, hint] = tool.output.split("\n");
  assert.match(made, /^Created the key “deploy”: ssh-ed25519 · SHA256:\S+$/);
  assert.match(keyPath, /^path: \/.+/);
  assert.match(publicKey, /^public key: ssh-ed25519 \S+ deploy$/);
  assert.match(hint, /^To log in with it: install_ssh_key puts it on a host/);
  assert.ok(fs.existsSync(keyPath.slice("path: ".length)));
  await waitFor(async () => (await app.all(tid("host-proposal-card"))).length === 0, "the card to close");

  // add_host: the host editor opens with the proposal; the password never reaches the page.
  await hook("send", chat, "add my database server");
  const banner = await app.element(tid("host-proposal-banner"));
  assert.match(await banner.getText(), /Claude wants to add this host/);
  assert.match(await banner.getText(), /threw it away unseen/);
  assert.equal(await (await app.element(tid("host-field-hostname"))).getAttribute("value"), "db.example.com");
  assert.equal(await (await app.element(tid("host-field-username"))).getAttribute("value"), "ops");
  // The chat itself shows what the agent sent; the editor must not have taken it.
  const editorHolds = await app.script(`
    let editor = document.querySelector("[data-testid=host-proposal-banner]");
    while (editor && !editor.querySelector("[data-testid=host-save]")) editor = editor.parentElement;
    return !editor ? null : editor.innerHTML.includes("hunter2") ||
      [...editor.querySelectorAll("input, textarea")].some((field) => field.value.includes("hunter2"));`);
  assert.equal(editorHolds, false);
  await app.screenshot("ssh-tools-editor");
  await app.click(tid("host-cancel"));
  tool = await toolOfTurn(chat, 2);
  assert.equal(tool.status, "error");
  const lines = tool.output.split("\n");
  assert.equal(lines[0], "The user declined — the host wasn't added. Don't ask again unless they want it; ask what they'd like instead.");
  assert.match(lines[1], /^You sent a password: Caldrow dropped it unseen\. .*\(kept in the keyring\)/);
  await hook("stop", chat);
});
