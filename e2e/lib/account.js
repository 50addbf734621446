// The loopback stand-ins an account run needs: the fake account service (built next to the
// binary) and an unlocked gnome-keyring on the test's D-Bus session.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { binaryPath, waitFor } from "./app.js";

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
