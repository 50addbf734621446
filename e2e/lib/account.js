// The loopback stand-ins an account run needs: the fake account service (built next to the
// binary) and an unlocked gnome-keyring on the test's D-Bus session.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { binaryPath, startApp, tid, waitFor } from "./app.js";

// Starts fake_account_service with `users` ("email:password[:first name]"); answers {base, stop, requests}.
export async function startAccountService(users = []) {
  const program = path.join(path.dirname(binaryPath()), "fake_account_service");
  const child = spawn(program, users.flatMap((u) => ["--user", u]), { stdio: ["pipe", "pipe", "inherit"] });
  const base = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`fake_account_service ended (${code})`)));
    readline.createInterface({ input: child.stdout }).once("line", resolve);
  });
  const root = base.replace(/\/api\/v1$/, "");
  return {
    base,
    requests: async () => (await fetch(`${root}/__fake/requests`)).json(),
    stop: () => child.kill("SIGTERM"),
  };
}

function secretsOwned() {
  try {
    const out = execFileSync(
      "dbus-send",
      ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
      { encoding: "utf8" },
    );
    return /boolean true/.test(out);
  } catch {
    return false;
  }
}

// An unlocked keyring in a temporary folder, unless the session already has a Secret Service.
export async function startKeyring() {
  if (secretsOwned()) return { stop() {} };
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-keyring-"));
  fs.mkdirSync(path.join(folder, "data"));
  const child = spawn(
    "gnome-keyring-daemon",
    ["--foreground", "--unlock", "--components=secrets", `--control-directory=${folder}`],
    { env: { ...process.env, XDG_DATA_HOME: path.join(folder, "data") }, stdio: ["pipe", "ignore", "ignore"] },
  );
  child.stdin.end("e2e-keyring");
  await waitFor(() => secretsOwned(), "the keyring on the session bus", 20_000, 50);
  return {
    stop() {
      child.kill("SIGTERM");
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The user every signed-in run knows.
export const ADA = { email: "ada@example.com", password: "secret12", name: "Ada" };

// What a run against the account service needs besides the app: an unlocked keyring and the
// fake service knowing `users`. `start(options)` starts the app pointed at the service; `stop()`
// ends the keyring and the service (the app is the caller's, as a test may restart it).
export async function startAccountRun(users = [ADA]) {
  const keyring = await startKeyring();
  let service;
  try {
    service = await startAccountService(users.map((u) => `${u.email}:${u.password}:${u.name}`));
  } catch (error) {
    keyring.stop();
    throw error;
  }
  return {
    service,
    start: (options = {}) =>
      startApp({ ...options, args: [...(options.args ?? []), `--account-service=${service.base}`] }),
    stop() {
      service.stop();
      keyring.stop();
    },
  };
}

// Signs `user` in with a password from the sign-in screen; waits for the signed-in window.
export async function signIn(app, user = ADA) {
  await app.element(tid("signin-screen"));
  await app.click(tid("signin-use-password"));
  await app.type(tid("signin-email"), user.email);
  await app.type(tid("signin-password"), user.password);
  await app.click(tid("signin-submit"));
  await app.element(tid("avatar"));
}
