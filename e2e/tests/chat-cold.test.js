// A big Claude chat going cold in the real window, against a fake agent whose replies report a
// 150k-token conversation: the offer to summarize while the prompt cache cools, the cold banner
// once it expired, and the question before the next message goes in — answered "Send as-is", after
// which the message is sent. The test hook moves the last reply back in time instead of waiting
// five minutes. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { removeHome, tid, waitFor } from "../lib/app.js";
import { openNewChat, startWithFakeClaude } from "../lib/chat.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-cold-"));
const MIN = 60_000;
const USAGE = { input_tokens: 2_000, cache_read_input_tokens: 148_000, output_tokens: 400, cache_creation: { ephemeral_5m_input_tokens: 1_000 } };

let app;
let workspace;

const inner = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);
const model = (id) => app.script("return window.__caldrowChat.model(arguments[0])", id);
const replies = async (id) => (await model(id)).items.filter((i) => i.kind === "text").length;

async function send(text) {
  await app.type(tid("chat-input"), text);
  await app.type(tid("chat-input"), Key.ENTER);
}

before(async () => {
  ({ app, workspace } = await startWithFakeClaude({ home, project: path.join(home, "projects", "big"), name: "big", env: { FAKE_AGENT_REPLY_USAGE: JSON.stringify(USAGE) } }));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a big chat cools, goes cold, and asks before the next message goes in", async () => {
  const chatId = await openNewChat(app, workspace);

  await send("first message");
  let seen;
  await waitFor(async () => {
    const m = await model(chatId);
    seen = { phase: m.phase, turn: !!m.turn, cache: m.cache };
    return m.phase === "ready" && !m.turn && m.cache.tokens === 150_400 && m.cache.ttl === "5m";
  }, "the reply with its cache clock").catch((e) => assert.fail(`${e.message}: ${JSON.stringify(seen)}`));
  assert.equal(await inner("[data-testid=chat-cooling]"), "", "a warm chat offers nothing");

  await app.script("window.__caldrowChat.ageCache(arguments[0], arguments[1])", chatId, 4.5 * MIN);
  const cooling = await waitFor(() => inner("[data-testid=chat-cooling]"), "the cooling offer");
  assert.match(cooling, /This chat goes cold in 1 min — summarize now to keep it cheap\?/);

  await app.script("window.__caldrowChat.ageCache(arguments[0], arguments[1])", chatId, 90 * MIN);
  const banner = await waitFor(() => inner("[data-testid=chat-cold-banner]"), "the cold banner");
  assert.match(banner, /Idle 1 h 3[45] min — your next message re-sends ~150k tokens/);
  assert.match(banner, /This chat's cache expired, so all of it goes again at full price\. Caldrow asks before sending\./);
  assert.equal(await inner("[data-testid=chat-cooling]"), "", "a cold chat no longer offers the cooling summary");

  const before = await replies(chatId);
  await send("second message");
  const dialog = await waitFor(() => inner("[data-testid=cold-dialog]"), "the question before sending");
  assert.match(dialog, /This chat has been idle for 1 h 3[45] min and holds ~150k tokens\./);
  assert.match(dialog, /Sending now re-reads all of it at full price/);
  for (const label of ["Continue from a summary (recommended)", "Send as-is", "New chat", "Don't ask again"]) assert.ok(dialog.includes(label), label);
  assert.equal(await app.script("return document.activeElement?.dataset.choice"), "summary", "the recommended answer holds the focus");
  await app.screenshot("chat-cold");

  await app.type(".cold-option[data-choice=summary]", "2");
  await waitFor(async () => (await inner("[data-testid=cold-dialog]")) === "", "the question to close");
  await waitFor(async () => (await replies(chatId)) > before, "the message to be sent and answered");
  const sent = (await model(chatId)).items.filter((i) => i.kind === "user").map((i) => i.text);
  assert.ok(sent.includes("second message"), JSON.stringify(sent));
});
