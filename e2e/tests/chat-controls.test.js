// The composer's pickers in the real window against the fake agent: the model picker opened from
// the keyboard, a model picked and fast mode switched on (both reaching the agent), the account
// pop-over switching the chat to an added account and making it the workspace's, and the usage
// gauge's pop-over with the limits the agent reports. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Key } from "selenium-webdriver";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";
import { openWorkspace } from "../lib/page.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-controls-"));
const project = path.join(home, "projects", "controls");
const bin = path.join(home, "bin");
const controlLog = path.join(home, "control.jsonl");
const dataDir = path.join(home, "Library", "Application Support", "Caldrow");

const levels = ["low", "medium", "high", "xhigh", "max"];
const models = [
  { value: "default", displayName: "Default (recommended)", description: "Opus for hard work", resolvedModel: "claude-opus-4-5", supportsEffort: true, supportedEffortLevels: levels },
  { value: "sonnet", displayName: "Sonnet", description: "Everyday tasks, quicker", supportsFastMode: true, supportsEffort: true, supportedEffortLevels: levels },
  { value: "haiku", displayName: "Haiku", description: "Not on your plan", disabled: true },
];
const inAnHour = new Date(Date.now() + 3_600_000).toISOString();
const usage = {
  subscription_type: "max",
  rate_limits: {
    five_hour: { utilization: 42, resets_at: inAnHour },
    seven_day: { utilization: 18, resets_at: new Date(Date.now() + 4 * 86_400_000).toISOString() },
    seven_day_sonnet: { utilization: 7, resets_at: inAnHour },
    extra_usage: { is_enabled: true, monthly_limit: 5000, used_credits: 1250, currency: "USD" },
  },
};

let app;
let workspace;
let chatId;

const inner = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);
const focusedLabel = () => app.script("return document.activeElement?.querySelector('.chat-pick-label')?.innerText ?? ''");
const controls = () =>
  fs.existsSync(controlLog)
    ? fs
        .readFileSync(controlLog, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

async function keys(...list) {
  await app.driver.actions().sendKeys(...list).perform();
}

async function clickRow(label, scope) {
  await waitFor(
    () =>
      app.script(
        `const b = [...document.querySelectorAll(arguments[1] + " button")].find((x) => (x.querySelector(".chat-pick-label") ?? x).innerText.trim() === arguments[0] && !x.disabled);
        b?.click();
        return !!b;`,
        label,
        scope,
      ),
    `a row "${label}"`,
  );
}

function writeLogin(configDir, email, organization) {
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, ".claude.json"), JSON.stringify({ oauthAccount: { emailAddress: email, organizationName: organization } }));
}

before(async () => {
  fs.mkdirSync(project, { recursive: true });
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  app = await startApp({
    home,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      FAKE_AGENT_MODELS: JSON.stringify(models),
      FAKE_AGENT_CONTROL_LOG: controlLog,
      FAKE_AGENT_USAGE: JSON.stringify(usage),
      FAKE_AGENT_AUTH_JSON: JSON.stringify({ loggedIn: true, email: "dana@example.com", subscriptionType: "max", authMethod: "claude.ai" }),
    },
  });
  await app.element(tid("app-root"));
  const r = await app.invoke("workspace_create", { name: "controls", agent: "claude", color: "#3f8ff0", cwd: project, worktree: null });
  assert.equal(r.ok, true, r.error);
  workspace = r.value.id;
  writeLogin(path.join(dataDir, "workspaces", workspace, "home", ".claude"), "dana@example.com", null);
  await app.reload();
  await app.element(tid("app-root"));
  await openWorkspace(app, workspace);
  await app.click(tid("stage-new-chat"));
  await app.element(tid("chat-view"));
  chatId = await app.script("return document.querySelector('[data-testid=chat-view]').dataset.sessionId");
  await waitFor(async () => (await app.script("return window.__caldrowChat.model(arguments[0]).phase", chatId)) === "ready", "the agent to start");
  await app.element(tid("chat-model"));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("the model picker opens from the keyboard, picks a model and switches fast mode on", async () => {
  await app.script("document.querySelector('[data-testid=chat-model]').focus()");
  await keys(Key.ARROW_DOWN);
  await app.element(tid("chat-model-pop"));
  // The chosen entry (the default, as the agent started on an unlisted model) takes the focus.
  await waitFor(async () => (await focusedLabel()) === "Default (recommended)", "the checked row focused");
  const pop = await inner("[data-testid=chat-model-pop]");
  assert.match(pop, /^Model/);
  assert.match(pop, /Sonnet\nEveryday tasks, quicker/);
  assert.doesNotMatch(pop, /Speed/);
  assert.equal(await app.script("return [...document.querySelectorAll('[data-testid=chat-model-pop] button')].find((b) => b.innerText.includes('Haiku')).disabled"), true);
  // Down to Sonnet; another Down skips the greyed Haiku and wraps to the top, Up comes back.
  await keys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_UP);
  assert.equal(await focusedLabel(), "Sonnet");
  await keys(Key.ENTER);
  await waitFor(async () => (await inner("[data-testid=chat-model]")) === "Sonnet", "the chip to read Sonnet");
  await waitFor(() => controls().some((c) => c.subtype === "set_model" && c.model === "sonnet"), "set_model to reach the agent");
  assert.equal(await app.script("return document.activeElement?.dataset.testid"), "chat-model");

  await keys(Key.ARROW_UP);
  await app.element(tid("chat-model-pop"));
  await waitFor(async () => /Speed\nFast mode\nFaster Sonnet — draws usage credits at a higher rate/.test(await inner("[data-testid=chat-model-pop]")), "the Speed section");
  await app.click(tid("chat-fast-switch"));
  await app.element(tid("chat-fast-mark"));
  await waitFor(() => controls().some((c) => c.subtype === "apply_flag_settings" && c.settings?.fastMode === true), "fast mode to reach the agent");
  await app.frames();
  await app.screenshot("chat-model-picker");
  // Tab closes it and leaves the focus on the chip.
  await app.script("document.querySelector('[data-testid=chat-fast-switch]').focus()");
  await keys(Key.TAB);
  await waitFor(async () => (await app.all(tid("chat-model-pop"))).length === 0, "the picker to close");
  assert.equal(await app.script("return document.activeElement?.dataset.testid"), "chat-model");
});

test("the account pop-over switches the chat to an added account and makes it the workspace's", async () => {
  const added = await app.invoke("claude_account_add", {});
  assert.equal(added.ok, true, added.error);
  writeLogin(path.join(dataDir, "claude-accounts", added.value.slice("acct:".length)), "work@example.com", "Work Inc");

  await app.click(tid("chat-more"));
  await clickRow("Claude account…", "[data-testid=chat-more-pop]");
  await app.element(tid("chat-account-pop"));
  await waitFor(async () => (await app.all(tid("chat-account-row"))).length === 2, "two accounts");
  const rows = await app.script("return [...document.querySelectorAll('[data-testid=chat-account-row]')].map((r) => [r.innerText.trim(), r.getAttribute('aria-checked')])");
  assert.deepEqual(rows, [
    ["work@example.com\nWork Inc", "false"],
    ["dana@example.com\nThis workspace's login\n✓", "true"],
  ]);
  await app.screenshot("chat-account-pop");

  await clickRow("work@example.com", "[data-testid=chat-account-pop]");
  await waitFor(async () => (await app.all(tid("chat-account-pop"))).length === 0, "the pop-over to close");
  await waitFor(async () => /Claude is on work@example.com now\./.test(await inner("[data-testid=chat-view]")), "the switch notice");

  await app.click(tid("chat-more"));
  await clickRow("Claude account…", "[data-testid=chat-more-pop]");
  await waitFor(async () => /This workspace's terminals and new chats use another\.\nUse work@example.com here/.test(await inner("[data-testid=chat-account-pop]")), "the foot");
  await clickRow("Use work@example.com here", "[data-testid=chat-account-pop]");
  await waitFor(async () => (await app.all(tid("chat-account-pop"))).length === 0, "the pop-over to close");
  const list = await app.invoke("claude_accounts_list", {});
  assert.equal(list.value.defaults[workspace], added.value);
});

test("the usage gauge opens the limits panel above it", async () => {
  // The chip says what it shows, in the chat's own words, to the pointer and to a screen reader.
  const chip = await app.element(tid("chat-gauge"));
  const said = await waitFor(async () => {
    const [label, tip] = await app.script("return [arguments[0].getAttribute('aria-label'), arguments[0].getAttribute('title')]", chip);
    return /^Usage: 5-hour limit 42% used/.test(label) && [label, tip];
  }, "the gauge's numbers");
  // A reset an hour away falls on the next day late in the evening, and is then named with its day.
  assert.match(said[0], /^Usage: 5-hour limit 42% used · resets (\p{L}+ )?at .+ \(in (under a minute|\d+ min|\d+ h( \d+ min)?|\d+ days)\)( · .+)? — open limits$/u);
  assert.equal(said[1], `Usage and limits\n${said[0].slice("Usage: ".length, -" — open limits".length)}`);
  await app.click(tid("chat-gauge"));
  const pop = await app.element(tid("chat-gauge-pop"));
  await waitFor(async () => /5-hour session/.test(await inner("[data-testid=chat-gauge-pop]")), "the limits to arrive");
  const text = await inner("[data-testid=chat-gauge-pop]");
  assert.match(text, /5-hour session\n42%\nResets .*At your pace/);
  assert.match(text, /By model · weekly\nSonnet\n7%/);
  assert.match(text, /\$\s?12\.50 of \$\s?50\.00 this month/);
  const measure = () =>
    app.script(
      "const p = arguments[0].getBoundingClientRect(), c = document.querySelector('[data-testid=chat-gauge]').getBoundingClientRect(); return { w: p.width, bottom: p.bottom, top: p.top, chipTop: c.top, h: p.height }",
      pop,
    );
  // It settles above the chip once its content has arrived and its opening motion has ended.
  const box = await waitFor(async () => {
    const b = await measure();
    return b.bottom <= b.chipTop && b;
  }, "the pop-over above the chip", 5000).catch(async (error) => {
    error.message += ` ${JSON.stringify(await measure())}`;
    throw error;
  });
  assert.equal(Math.round(box.w), 340);
  assert.ok(box.h <= Math.max(220, box.chipTop - 24) + 1, "no taller than the space above less 24 px");
  await app.frames();
  await app.screenshot("chat-gauge-pop");
  await keys(Key.ESCAPE);
  await waitFor(async () => (await app.all(tid("chat-gauge-pop"))).length === 0, "the pop-over to close");
});
