// The "Usage & limits" dialog over fixture transcripts: three workspaces signed in (through a
// fake Claude Code on PATH) with one account, the status line's limits of one of them, and a
// month of replies in their session logs, and a fourth workspace not signed in. Opened from the
// account menu; "Log in to Claude" starts the sign-in in that workspace's chat. Screenshots in
// e2e/artifacts/usage-dialog.png.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-usage-"));
const data = path.join(home, "Library", "Application Support", "Caldrow");
const bin = path.join(home, "bin");
const now = Date.now();

const workspaces = [
  { id: "ws-api", name: "API server", color: "blue" },
  { id: "ws-web", name: "Web app", color: "green" },
  { id: "ws-docs", name: "Docs", color: "purple" },
  // Its Claude isn't signed in (its own answer of the fake, below).
  { id: "ws-notes", name: "Notes", color: "orange" },
].map((w, i) => ({ ...w, agent: "claude", created_at: now - 1000 * (10 - i), position: i }));

// One reply of a model: opus or sonnet, on the day `daysAgo` before today at 10:00 local time.
let counter = 0;
function reply(model, daysAgo, input, output) {
  const at = new Date();
  at.setDate(at.getDate() - daysAgo);
  at.setHours(10, counter % 50, 0, 0);
  counter += 1;
  return JSON.stringify({
    type: "assistant",
    timestamp: at.toISOString(),
    requestId: `req_${counter}`,
    message: { id: `msg_${counter}`, model, usage: { input_tokens: input, output_tokens: output, cache_read_input_tokens: input * 20 } },
  });
}

function writeTranscripts(id, days, scale) {
  const dir = path.join(data, "workspaces", id, "home", ".claude", "projects", "-home-demo");
  fs.mkdirSync(dir, { recursive: true });
  const lines = [];
  for (const d of days) {
    for (let k = 0; k < 3; k += 1) lines.push(reply(k ? "claude-sonnet-4-20250514" : "claude-opus-4-1", d, 4000 * scale, 900 * scale));
  }
  lines.push(lines[0]); // a repeated reply counts once
  lines.push("{broken");
  fs.writeFileSync(path.join(dir, "session.jsonl"), lines.join("\n") + "\n");
}

before(async () => {
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, "workspaces.json"), JSON.stringify({ workspaces }));
  writeTranscripts("ws-api", [0, 1, 2, 4, 5, 8, 12, 13, 20, 27], 3);
  writeTranscripts("ws-web", [0, 3, 4, 9, 15, 16, 22], 1);
  const status = path.join(data, "workspaces", "ws-api", "home", ".claude", "caldrow-status.json");
  const seconds = Math.floor(now / 1000);
  fs.writeFileSync(
    status,
    JSON.stringify({
      model: { id: "claude-opus-4-1", display_name: "Opus 4.1" },
      rate_limits: {
        five_hour: { used_percentage: 37, resets_at: seconds + 2 * 3600 + 600 },
        seven_day: { used_percentage: 62, resets_at: seconds + 3 * 86400 },
      },
    }),
  );
  const notesConfig = path.join(data, "workspaces", "ws-notes", "home", ".claude");
  fs.mkdirSync(notesConfig, { recursive: true });
  fs.writeFileSync(path.join(notesConfig, "fake-auth.json"), JSON.stringify({ loggedIn: false }));
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude-accounts"), path.join(bin, "claude"));
  app = await startApp({
    home,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      FAKE_CLAUDE_AUTH_JSON: JSON.stringify({ loggedIn: true, email: "dana@example.com", subscriptionType: "max_5x", authMethod: "claude.ai" }),
    },
  });
});

let app;
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("the usage dialog shows the account's limits and the month's spend", async () => {
  await app.click(tid("avatar"));
  await waitFor(
    () =>
      app.script(`const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.innerText.trim() === "Usage & limits");
        item?.click();
        return !!item;`),
    "the menu item Usage & limits",
  );
  await app.element(tid("usage-dialog"));
  const shown = await waitFor(async () => {
    const t = await app.script("return document.querySelector('[data-testid=usage-dialog]')?.innerText ?? ''");
    return t.includes("dana@example.com") && t.includes("Busiest day") && t.includes("By workspace") && t;
  }, "the dialog's answers");
  assert.match(shown, /1 Claude login across your workspaces\./);
  assert.match(shown, /Max 5× · Opus 4\.1 · API server, Web app, Docs/);
  assert.match(shown, /5-hour session\s*37% used/);
  assert.match(shown, /Weekly · all models\s*62% used/);
  assert.match(shown, /Statusline · /);
  assert.equal((await app.all(tid("usage-limit-card"))).length, 2);
  // The two workspaces were busy on 15 different days.
  assert.match(shown, /15 active days/);
  await app.screenshot("usage-dialog");
});

test("Log in to Claude opens the workspace's chat and starts its sign-in there", async () => {
  const group = await waitFor(
    () => app.script("return [...document.querySelectorAll('[data-testid=usage-group]')].find((g) => g.innerText.includes('Not signed in to Claude')) ?? null"),
    "the group of workspaces not signed in",
  );
  assert.match(await app.script("return arguments[0].innerText", group), /1 workspace · Notes/);
  await app.script("[...arguments[0].querySelectorAll('button')].find((b) => b.innerText.trim() === 'Log in to Claude').click()", group);
  await app.count(tid("usage-dialog"), 0);
  await app.element(tid("stage", '[data-workspace-id="ws-notes"]'));
  await waitFor(
    async () => /Finish logging in in your browser/.test(await app.script("return document.querySelector('[data-testid=chat-view]')?.innerText ?? ''")),
    "the chat's sign-in card",
  );
  await app.screenshot("usage-log-in");
});
