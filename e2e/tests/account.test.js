// Signing in against the fake account service: the session survives a restart through the
// keyring, and signing out returns to the sign-in screen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { tid, waitFor, removeHome } from "../lib/app.js";
import { signIn, startAccountRun } from "../lib/account.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-account-"));
let run;
let app;
const start = () => run.start({ home });

before(async () => {
  run = await startAccountRun();
  app = await start();
});
after(async () => {
  await app?.stop();
  run?.stop();
  removeHome(home);
});

// Clicks the button whose text is `label` (inside `scope`, a CSS selector).
const clickText = (label, scope = "body") =>
  waitFor(
    () =>
      app.script(
        `const text = (x) => (x.querySelector(".quiet-pop-label") ?? x).textContent.trim();
         const b = [...document.querySelectorAll(arguments[0] + " button")].find((x) => text(x) === arguments[1]);
         if (b && !b.disabled) { b.click(); return true; } return false;`,
        scope,
        label,
      ),
    `a button "${label}"`,
  );

test("a signed-out start shows the sign-in screen, and a password signs in", async () => {
  await app.element(tid("signin-screen"));
  await app.element(`${tid("signin-email")}:focus`);
  await app.screenshot("sign-in");
  await signIn(app);
  assert.equal((await app.all(tid("signin-screen"))).length, 0);
});

test("a restart keeps the user signed in through the keyring", async () => {
  await app.stop();
  app = await start();
  await app.element(tid("avatar"));
  assert.equal((await app.all(tid("signin-screen"))).length, 0);
  const refreshes = (await run.service.requests()).filter((r) => r.path === "/auth/refresh");
  assert.equal(refreshes.length, 1);
});

test("the account section shows who is signed in, and signing out returns to sign-in", async () => {
  await app.click(tid("avatar"));
  await clickText("Settings", ".quiet-popover");
  await app.click(tid("settings-nav-account"));
  const who = await app.element(tid("account-who"));
  // The section slides in: its text reads once it is shown.
  await waitFor(async () => (await who.getText()) === "Ada", "the signed-in name");
  await app.element(tid("settings-row-claudeAccounts"));
  await app.screenshot("account");
  await app.click(tid("account-sign-out"));
  await app.click(tid("confirm-ok"));
  await app.element(tid("signin-screen"));
  await waitFor(
    async () => (await run.service.requests()).some((r) => r.path === "/auth/logout"),
    "the sign-out request",
  );
  // Signed out for good: the next start asks again.
  await app.stop();
  app = await start();
  await app.element(tid("signin-screen"));
});

test("a first sign-in by e-mailed code asks for a name", async () => {
  await app.type(tid("signin-email"), "grace@example.com");
  await app.click(tid("signin-continue"));
  await app.type(tid("signin-code"), "123");
  // The code's six boxes as the sign-in screen draws them, whatever other views' styles say.
  const boxes = await app.script(`return [...document.querySelectorAll(".code-box")].map((b) => [b.textContent, getComputedStyle(b).fontSize, Math.round(b.getBoundingClientRect().height)])`);
  await app.screenshot("sign-in-code");
  assert.deepEqual(boxes, ["1", "2", "3", "", "", ""].map((digit) => [digit, "20px", 46]));
  await app.type(tid("signin-code"), "456");
  await app.element(tid("name-screen"));
  await app.type(`${tid("name-screen")} input[autocomplete="given-name"]`, "Grace");
  await clickText("Continue", tid("name-screen"));
  await app.element(tid("avatar"));
  const named = (await run.service.requests()).find((r) => r.path === "/users/me");
  assert.equal(JSON.parse(named.body).firstName, "Grace");
});
