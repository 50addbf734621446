// A host's life in the real window: added in the hosts screen with a password that goes to the
// keyring, checked in the background only once the user accepted its key in a terminal (where ssh
// shows the key's fingerprint), then a terminal opened to it that signs in through askpass against
// a real sshd on loopback, its menu, forward rules in the Ports pane (a tunnel through the password host signs
// in with its saved password too), the keyring pane and the files view (which signs in to the
// password host with its saved password, as the terminal does).
// Screenshots of each go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";
import { showView } from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-hosts-"));
const SSH_DIR = "/var/lib/caldrow-test-ssh";
const USER = "caldrow-ssh-test";
// The account with a shell (key sign-in) that remote files work in.
const SHELL_USER = "caldrow-ssh-shell";

let app;
let sshd;
let filesShot = false;
let shellHost = null;
let port;
let sshdLog = "";

async function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The tests' own sshd with the account of scripts/setup-test-ssh: password sign-in, no shell.
// Started again with another host key, it stands for a reinstalled server (or an impostor).
async function startSshd(hostKey = `${SSH_DIR}/host_ed25519`) {
  port ??= await freePort();
  const config = path.join(home, "sshd_config");
  fs.writeFileSync(
    config,
    [
      `Port ${port}`,
      "ListenAddress 127.0.0.1",
      `HostKey ${hostKey}`,
      "PidFile none",
      "UsePAM no",
      "PasswordAuthentication yes",
      "KbdInteractiveAuthentication no",
      `AuthorizedKeysFile ${SSH_DIR}/authorized_keys`,
      "StrictModes no",
      "PermitRootLogin no",
      `AllowUsers ${USER} ${SHELL_USER}`,
      "Subsystem sftp internal-sftp",
      "AllowTcpForwarding yes",
      "",
    ].join("\n"),
  );
  sshd = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", config], { stdio: ["ignore", "ignore", "pipe"] });
  sshd.stderr.on("data", (chunk) => (sshdLog += chunk));
  await waitFor(
    () =>
      new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1", () => resolve(socket.end() && true));
        socket.on("error", () => resolve(false));
      }),
    "sshd to listen",
  );
}

before(async () => {
  await startSshd();
  app = await startApp({ home });
  const made = await app.invoke("workspace_create", { name: "Servers", agent: "claude", color: "#7c9cff", cwd: home, worktree: null });
  assert.ok(made.ok, JSON.stringify(made));
  // The hosts screen is the page's "hosts" view.
  await showView(app, "hosts");
});
after(async () => {
  await app?.stop();
  sshd?.kill();
  removeHome(home);
});

const text = async (css) => app.script("return arguments[0].innerText", await app.element(css));

// The text of the Ports pane's row of the rule labelled `label`, or null.
const forwardRow = (label) =>
  app.script(
    `const row = [...document.querySelectorAll('[data-testid=forward-row]')].find((r) => r.innerText.includes(arguments[0]));
     return row ? row.innerText : null;`,
    label,
  );

// Runs `run` in an 860x540 window on the Ports pane with `rule` saved, then stops every forward
// and removes the rule.
async function withForwardRule(rule, run) {
  assert.ok((await app.invoke("forward_rule_put", { rule })).ok);
  try {
    await app.inWindowOf(860, 540, async () => {
      await showView(app, "ports");
      await app.element(tid("ports-pane"));
      await run();
    });
  } finally {
    for (const id of (await app.invoke("forward_list", {})).value ?? []) await app.invoke("forward_stop", { id });
    await app.invoke("forward_rule_remove", { id: rule.id, everywhere: true });
  }
}

// What the host's sshd says first to a client of 127.0.0.1:localPort, once the tunnel is up.
const greetingThrough = (localPort) =>
  waitFor(
    () =>
      new Promise((resolve) => {
        const socket = net.connect(localPort, "127.0.0.1");
        socket.once("data", (data) => resolve(socket.end() && data.toString()));
        socket.once("error", () => resolve(null));
        socket.once("close", () => resolve(null));
      }),
    "the greeting through the tunnel",
  );

// A click of the real pointer (xdotool) on the middle of the element, as a user's.
async function realClick(css) {
  const { win, left, top } = await app.windowPoint(css);
  execFileSync("xdotool", ["mousemove", "--window", win, String(left), String(top), "click", "1"]);
}

// Clicks the row of a host in a list that may still be loading.
const clickHost = (testId, hostId) =>
  waitFor(
    () =>
      app.script(
        `const row = [...document.querySelectorAll('[data-testid="${testId}"]')].find((e) => e.dataset.hostId === arguments[0]);
         if (row) row.click();
         return !!row;`,
        hostId,
      ),
    `the row of host ${hostId}`,
  );

test("a host is added with its password saved in the keyring", async () => {
  await app.element(tid("hosts-empty"));
  await app.click(tid("host-new"));
  await app.element(tid("host-editor"));
  // Without an account service nothing syncs, so the editor has no sync row.
  assert.equal(await app.script("return !!document.querySelector('[data-testid=host-sync-row]')"), false);
  await app.type(tid("host-field-label"), "Test server");
  await app.type(tid("host-field-hostname"), "127.0.0.1");
  const portField = await app.element(tid("host-field-port"));
  await portField.clear();
  await portField.sendKeys(String(port));
  await app.type(tid("host-field-username"), USER);
  await app.click(tid("host-auth-password"));
  await app.type(tid("host-field-password"), fs.readFileSync(`${SSH_DIR}/password`, "utf8").trim());
  await app.screenshot("host-editor");
  await app.click(tid("host-save"));

  await app.element(tid("host-row"));
  await waitFor(async () => (await text(tid("host-auth-note"))) === "Stored in the keyring", "the saved password");
  // Its key is new to this home: the background probe refuses it rather than send the password.
  await waitFor(async () => (await text(tid("host-status-word"))) === "Key not confirmed", "the host's probe");
  assert.match(await app.script("return document.querySelector('.check-note').innerText"), /accepted the host's key\. Open a shell/);
  assert.equal((await app.all(tid("host-probe-alert"))).length, 0);
  const hosts = await app.invoke("host_list", {});
  assert.equal(hosts.value.length, 1);
  assert.equal(hosts.value[0].authMethod, "password");
  assert.deepEqual(await app.invoke("host_has_password", { hostId: hosts.value[0].id }), { ok: true, value: true });
  await app.screenshot("hosts-screen-key-not-confirmed");
});

test("the files view of the host whose key isn't confirmed offers the shell its sentence asks for", async () => {
  const [passwordHost] = (await app.invoke("host_list", {})).value;
  await app.inWindowOf(860, 540, async () => {
    await showView(app, "files");
    await clickHost("files-host", passwordHost.id);
    await app.element('[data-testid=files-error][data-face="hostkey-unknown"]');
    const face = await text(tid("files-error"));
    assert.match(face, /Test server's key isn't confirmed yet/);
    assert.match(face, /open a shell on the host and accept the key there/);
    assert.match(face, /Open shell/);
    await app.screenshot("files-view-key-not-confirmed");
  });
  await showView(app, "hosts");
});

// The key's fingerprint as ssh shows it.
const fingerprint = () => /SHA256:\S+/.exec(execFileSync("ssh-keygen", ["-lf", `${SSH_DIR}/host_ed25519.pub`], { encoding: "utf8" }))[0];

test("a terminal to the host shows its new key's fingerprint, and signs in through askpass once the user says yes", async () => {
  const sessionIds = () => app.script("return [...document.querySelectorAll('[data-session-id]')].map((e) => e.getAttribute('data-session-id'))");
  const question = "Are you sure you want to continue connecting (yes/no/[fingerprint])?";
  await app.inWindowOf(860, 540, async (win) => {
    execFileSync("xdotool", ["windowfocus", "--sync", win]);
    await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
    // The page offers no shell on an account without one; the palette still connects to any host.
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+k"]);
    await app.element(tid("command-palette-input"));
    execFileSync("xdotool", ["type", "--delay", "30", "Connect to Test server"]);
    await app.element(tid("palette-row", ".is-selected"));
    execFileSync("xdotool", ["key", "Return"]);
    const id = await waitFor(async () => {
      for (const id of await sessionIds()) {
        const t = (await app.script("return window.__caldrowTerminalText(arguments[0])", id)) ?? "";
        if (t.includes(question)) return id;
      }
      return false;
    }, "ssh's question about the new host key");
    const asked = await app.script("return window.__caldrowTerminalText(arguments[0])", id);
    assert.ok(asked.includes(`ED25519 key fingerprint is ${fingerprint()}`), asked);
    assert.ok(!asked.includes("This account is currently not available."), `signed in before the key was accepted: ${asked}`);
    await app.element(tid("ssh-terminal-slot"));
    await app.screenshot("ssh-host-key-question");
    await waitFor(() => app.script("return !!document.activeElement?.closest(arguments[0])", tid(`terminal-${id}`)), "the terminal to have the keyboard");
    execFileSync("xdotool", ["type", "--delay", "40", "yes"]);
    execFileSync("xdotool", ["key", "Return"]);
    // The test account has no shell: sshd's refusal to run one shows that the sign-in worked.
    await waitFor(async () => {
      const t = (await app.script("return window.__caldrowTerminalText(arguments[0])", id)) ?? "";
      assert.ok(!t.includes("password:"), `askpass left the password prompt to the terminal: ${t}`);
      return t.includes("This account is currently not available.");
    }, "the ssh session to sign in");
  });
  // The session shows on the hosts screen; with no shell to run, ssh ends and the card says so.
  await waitFor(() => app.script("return !!document.querySelector('[data-testid=ssh-closed], [data-testid=ssh-terminal-slot]')"), "the session screen");
  await app.screenshot("ssh-session");
});

test("with its key accepted, the host is checked again by itself with its saved password", async () => {
  await showView(app, "hosts");
  const [host] = (await app.invoke("host_list", {})).value;
  await clickHost("host-row", host.id);
  // No Refresh: the page heard of the key accepted in the terminal. The account has no shell,
  // so the host reads as reachable for file transfer only.
  await waitFor(async () => (await text(tid("host-status-word"))) === "Reachable", "the host's probe");
  assert.doesNotMatch(await app.script("return document.querySelector('.check-note').innerText"), /Not checked/);
  await waitFor(async () => !/Save the password|accepted the host's key/.test(await text(tid("host-files"))), "the files box to drop its advice");
  await app.element(tid("host-browse"));
  await app.element(tid("host-figures"));
  await app.element(tid("host-files"));
  await app.screenshot("hosts-screen");
});

test("a terminal to the host signs in through askpass", async () => {
  // The page offers no shell on an account without one; the palette still connects to any host.
  await app.chord(Key.CONTROL, "k");
  await app.type(tid("command-palette-input"), "Connect to Test server");
  await app.element(tid("palette-row", ".is-selected"));
  await app.type(tid("command-palette-input"), Key.ENTER);
  // The test account has no shell: sshd's refusal to run one shows that the sign-in worked.
  await waitFor(async () => {
    const ids = await app.script("return [...document.querySelectorAll('[data-session-id]')].map((e) => e.getAttribute('data-session-id'))");
    for (const id of ids) {
      const t = await app.script("return window.__caldrowTerminalText(arguments[0])", id);
      if (t?.includes("This account is currently not available.")) return true;
      assert.ok(!t?.includes("password:"), `askpass left the password prompt to the terminal: ${t}`);
    }
    return false;
  }, "the ssh session to sign in");
  // The session shows on the hosts screen; with no shell to run, ssh ends and the card says so.
  await waitFor(() => app.script("return !!document.querySelector('[data-testid=ssh-closed], [data-testid=ssh-terminal-slot]')"), "the session screen");
  await app.screenshot("ssh-session");
});

test("reconnecting the closed session fills the saved password in again", async () => {
  await app.element(tid("ssh-closed"));
  await app.click(tid("ssh-reconnect"));
  await waitFor(async () => {
    const ids = await app.script("return [...document.querySelectorAll('[data-session-id]')].map((e) => e.getAttribute('data-session-id'))");
    for (const id of ids) {
      const t = (await app.script("return window.__caldrowTerminalText(arguments[0])", id)) ?? "";
      const after = t.split("— reconnecting —")[1];
      if (after === undefined) continue;
      assert.ok(!after.includes("password:"), `the reconnect left the password prompt to the terminal: ${after}`);
      if (after.includes("This account is currently not available.")) return true;
    }
    return false;
  }, "the reconnected session to sign in");
  await app.element(tid("ssh-closed"));
  await app.screenshot("ssh-reconnected");
});

test("a shell on a key host fills the body with its terminal until a view is chosen", async (t) => {
  // scripts/setup-test-ssh makes the shell account from the SSH back end's changes on.
  if (!fs.readFileSync("/etc/passwd", "utf8").split("\n").some((l) => l.startsWith(`${SHELL_USER}:`)))
    return t.skip(`no ${SHELL_USER} account on this machine`);
  const keyPath = path.join(home, ".ssh", "id_shell");
  fs.mkdirSync(path.dirname(keyPath), { recursive: true, mode: 0o700 });
  fs.copyFileSync(`${SSH_DIR}/client_ed25519`, keyPath);
  fs.chmodSync(keyPath, 0o600);
  const made = await app.invoke("host_create", {
    input: { label: "Shell box", hostname: "127.0.0.1", port, username: SHELL_USER, authMethod: "key", identityFile: keyPath, group: "Lab" },
  });
  assert.ok(made.ok, JSON.stringify(made));
  shellHost = made.value;
  await app.script("location.reload()");
  await waitFor(() => app.script("return !!window.__CALDROW__ && document.readyState === 'complete'"), "the reloaded page");
  await clickHost("host-row", shellHost.id);
  await app.click(tid("host-open-shell"));
  await app.element(tid("ssh-terminal-slot"));
  await waitFor(() => app.script("return !!document.querySelector('[data-testid=session-view][data-shown=true]')"), "the terminal over its slot");
  await app.screenshot("ssh-terminal");
  // The connection has its own tab in the title bar, active while it is on screen.
  const conn = await app.element(tid("connection-tab", ".is-active"));
  assert.equal(await app.script("return arguments[0].querySelector('.quiet-wstab-name').textContent", conn), "Shell box");
  const tab = tid("connection-tab", `[data-session-id="${await conn.getAttribute("data-session-id")}"]`);
  // The connection is the whole body; a view chosen in the title bar leaves it running behind its
  // tab, which brings it back.
  assert.equal(await app.script("return !!document.querySelector('.hosts-main')"), false, "no host list beside the connection");
  for (const [link, shown] of [["title-library", "library"], ["title-hosts", "host-detail"]]) {
    await app.click(tid(link));
    await app.element(tid(shown));
    await app.count(tid("connection-tab", ".is-active"), 0);
    await app.click(tab);
    await app.element(tid("ssh-terminal-slot"));
    await app.element(`${tab}.is-active`);
  }
  await app.screenshot("ssh-terminal-body");
  await app.click(`${tab} ${tid("connection-tab-close")}`);
  await app.count(tab, 0);
});

// In a small window the detail and the side bar keep all they say in sight: the name on one line,
// the whole address beside a dot of the status word's colour, each figure inside the row of
// figures, each key hint inside the side bar; and so do its files.
test("a host's screen and its files fit a 860x540 window", async (t) => {
  if (!shellHost) return t.skip("no key host");
  await app.inWindowOf(860, 540, async () => {
    await showView(app, "hosts");
    await clickHost("host-row", shellHost.id);
    await waitFor(async () => /Debian|Linux/.test(await text(tid("host-figures"))), "the host's system in its figures");
    const outside = await app.script(`
      const inside = (e, box) => { const a = e.getBoundingClientRect(), b = box.getBoundingClientRect(); return a.left >= b.left - 0.5 && a.right <= b.right + 0.5; };
      const name = document.createRange();
      name.selectNodeContents(document.querySelector(".host-title h1").firstChild);
      const figures = document.querySelector("[data-testid=host-figures]");
      const hints = document.querySelector(".side-hints");
      // The address is read whole: on one line inside the title, none of it clipped away.
      const address = document.querySelector("[data-testid=host-status] .mono");
      const title = document.querySelector(".host-title");
      const status = document.querySelector("[data-testid=host-status]");
      // A reachable host's dot is green, as the word says.
      const dot = getComputedStyle(document.querySelector("[data-testid=host-status] .dot")).backgroundColor;
      const success = document.createElement("i");
      success.style.color = "var(--success)";
      document.body.append(success);
      const green = getComputedStyle(success).color;
      success.remove();
      return [
        ["the name", name.getClientRects().length === 1],
        ["the whole address " + address.textContent, inside(address, title) && address.getClientRects().length === 1 && status.scrollWidth <= status.clientWidth && address.textContent.includes("${SHELL_USER}@127.0.0.1:")],
        ["the word Reachable", document.querySelector("[data-testid=host-status-word]").textContent === "Reachable"],
        ["a green dot, not " + dot, dot === green],
        ...[...figures.children].map((f, i) => ["figure " + i, inside(f, figures)]),
        ...[...hints.children].map((h) => ["the hint " + h.textContent.trim(), inside(h, hints) && hints.scrollWidth <= hints.clientWidth]),
      ].filter(([, fits]) => !fits).map(([what]) => what);
    `);
    await app.screenshot("host-detail-small-window");
    assert.deepEqual(outside, []);
    // Its files: the host's name on one line and its whole address, the header's buttons inside the
    // view, and the whole path readable in the bar.
    await app.click(`${tid("host-files")} button.link`);
    await app.element(tid("file-list"));
    const cutFiles = await app.script(`
      const main = document.querySelector(".files-main").getBoundingClientRect();
      const crumbs = document.querySelector("[data-testid=files-crumbs]");
      const name = document.createRange();
      name.selectNodeContents(document.querySelector(".files-head h1").firstChild);
      const lines = new Set([...name.getClientRects()].map((r) => Math.round(r.bottom)));
      const address = document.querySelector(".files-head-title p");
      return [
        ["the name on one line", lines.size === 1],
        ["the whole address", address.scrollWidth <= address.clientWidth],
        ...[...document.querySelectorAll(".files-head-actions > .btn")].map((b) => [b.textContent.trim(), b.getBoundingClientRect().right <= main.right + 0.5]),
        ["the path", crumbs.scrollWidth <= crumbs.clientWidth],
      ].filter(([, fits]) => !fits).map(([what]) => what);
    `);
    await app.screenshot("files-view-small-window");
    assert.deepEqual(cutFiles, []);
  });
});

// Two shells on one host, in a small window with real keys: the connection switched to is the one
// watched, so its question is the user's to see there, and a question in the other is marked.
test("with two connections, a question in the one on screen is not marked waiting, one in the other is", async (t) => {
  if (!shellHost) return t.skip("no key host");
  const typeLine = (line) => (execFileSync("xdotool", ["type", "--delay", "20", line]), execFileSync("xdotool", ["key", "Return"]));
  const connections = () => app.script("return [...document.querySelectorAll('[data-testid=connection-tab]')].map((c) => c.dataset.sessionId)");
  const stateOf = (id) => app.script("return document.querySelector(`[data-testid=connection-tab][data-session-id='${arguments[0]}']`)?.dataset.state ?? null", id);
  const open = async () => {
    await showView(app, "hosts");
    await clickHost("host-row", shellHost.id);
    const before = await connections();
    await app.click(tid("host-open-shell"));
    const id = await waitFor(async () => (await connections()).find((c) => !before.includes(c)), "the new connection");
    await waitFor(async () => ((await app.script("return window.__caldrowTerminalText(arguments[0])", id)) ?? "").includes("$"), "the remote shell's prompt");
    return id;
  };
  try {
    await app.inWindowOf(860, 540, async (win) => {
      execFileSync("xdotool", ["windowfocus", "--sync", win]);
      await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
      const first = await open();
      const second = await open();
      // From the second, a question a moment after the user went back to the first.
      await app.click(tid(`terminal-${second}`));
      typeLine("sleep 2; printf 'Overwrite notes? (y/n) '; read answer");
      // Its tab shows it, and its terminal takes the keyboard.
      await app.click(tid("connection-tab", `[data-session-id="${first}"]`));
      await waitFor(() => app.script("return !!document.activeElement?.closest(arguments[0])", tid(`terminal-${first}`)), "the first connection's terminal to have the keyboard");
      typeLine("printf 'Do you want to proceed? (y/n) '; read answer");
      await waitFor(async () => (await stateOf(second)) === "waiting", "the hidden connection to be marked waiting");
      // The one on screen printed its question earlier and was as long quiet: it would be marked by now.
      assert.equal(await stateOf(first), "idle");
      await app.screenshot("ssh-two-connections-waiting");
    });
  } finally {
    for (const id of await connections()) await app.click(`${tid("connection-tab", `[data-session-id="${id}"]`)} ${tid("connection-tab-close")}`);
  }
});

test("the host menu offers the host's actions", async () => {
  await showView(app, "hosts");
  await app.element(tid("host-detail"));
  // The row is drawn again as the host list reloads, so it is looked up where the event is sent.
  await app.script(`
    const row = document.querySelector('[data-testid="host-row"]');
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));
  `);
  await app.element(tid("host-menu-duplicate"));
  await app.element(tid("host-menu-delete"));
  assert.equal(await app.script("return !!document.querySelector('[data-testid=host-menu-sync]')"), false);
  await app.screenshot("host-menu");
  await app.script("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
});

test("a forward rule runs from the Ports pane", async () => {
  await showView(app, "ports");
  await app.element(tid("ports-pane"));
  const hosts = await app.invoke("host_list", {});
  const put = await app.invoke("forward_rule_put", {
    rule: { id: "e2eforward", hostId: hosts.value[0].id, workspaceId: null, kind: "dynamic", spec: { localPort: await freePort() }, label: "SOCKS proxy" },
  });
  assert.ok(put.ok, JSON.stringify(put));
  await app.script("location.reload()");
  await waitFor(() => app.script("return !!window.__CALDROW__ && document.readyState === 'complete'"), "the reloaded page");
  await app.element(tid("forward-row"));
  await app.screenshot("ports-pane");
  await app.click(tid("forward-new"));
  await app.element(tid("forward-editor"));
  await app.screenshot("forward-editor");
  await app.script("document.querySelector('[data-testid=forward-editor]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await waitFor(() => app.script("return !document.querySelector('[data-testid=forward-editor]')"), "the editor to close");
});

// Real keys in an 860x540 window: a local forward through the password host signs in with the
// saved password and carries sshd's own greeting; with a wrong saved password the rule fails
// within seconds and shows ssh's reason in its row and its editor.
test("a forward through the password host signs in with its saved password, or shows why it can't", async () => {
  const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
  const typeText = (value) => execFileSync("xdotool", ["type", "--delay", "40", value]);
  const password = fs.readFileSync(`${SSH_DIR}/password`, "utf8").trim();
  const [passwordHost] = (await app.invoke("host_list", {})).value.filter((h) => h.authMethod === "password");
  const localPort = await freePort();
  try {
    await app.inWindowOf(860, 540, async (win) => {
      execFileSync("xdotool", ["windowfocus", "--sync", win]);
      await showView(app, "ports");
      await app.element(tid("ports-pane"));
      await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
      // The pane's own Ctrl+N, not the window's New workspace.
      key("ctrl+n");
      await app.element(tid("forward-editor"));
      assert.equal((await app.all(tid("new-workspace-dialog"))).length, 0);
      // The host list takes the host's name typed on it, as a closed list does.
      await app.script("document.querySelector('[data-testid=forward-field-host]').focus()");
      typeText(passwordHost.label);
      await waitFor(
        () => app.script("return document.querySelector('[data-testid=forward-field-host]').value === arguments[0]", passwordHost.id),
        "the password host chosen",
      );
      for (const [field, value] of [
        [tid("forward-field-localPort"), String(localPort)],
        [tid("forward-field-remotePort"), String(port)],
        ["[data-testid=forward-editor] input[placeholder=localhost]", "127.0.0.1"],
        [tid("forward-field-label"), "Through password"],
      ]) {
        await app.click(field);
        key("ctrl+a");
        typeText(value);
        await waitFor(() => app.script("return document.querySelector(arguments[0]).value === arguments[1]", field, value), `${value} typed`);
      }
      await app.click(tid("forward-save"));
      await waitFor(async () => (await forwardRow("Through password"))?.includes("Active"), "the forward to run");
      // The tunnel reaches the host's own sshd, which greets whoever connects.
      assert.match(await greetingThrough(localPort), /^SSH-2\.0-/);
      const [rule] = (await app.invoke("forward_list", {})).value;
      assert.ok(rule, "the forward runs in the back end");
      await app.screenshot("ports-pane-password-forward");

      // A wrong saved password: switched off and on, the rule fails with ssh's reason.
      assert.ok((await app.invoke("host_set_password", { hostId: passwordHost.id, password: `not-${password}` })).ok);
      const switchOf = `[data-testid=forward-switch][aria-label="Through password: on"]`;
      await app.click(switchOf);
      await waitFor(async () => (await forwardRow("Through password"))?.includes("Stopped"), "the forward to stop");
      const started = Date.now();
      await app.click(`[data-testid=forward-switch][aria-label="Through password: off"]`);
      const refused = `${USER}@127.0.0.1: Permission denied (publickey,password).`;
      await waitFor(async () => (await forwardRow("Through password"))?.includes(refused), "the refusal in the row", 15_000);
      assert.ok(Date.now() - started < 15_000);
      assert.match(await forwardRow("Through password"), /Failed/);
      await app.screenshot("ports-pane-forward-failed");
      const edit = await app.script(
        `const row = [...document.querySelectorAll('[data-testid=forward-row]')].find((r) => r.innerText.includes('Through password'));
         return [...row.querySelectorAll('button')].find((b) => b.innerText === 'Edit');`,
      );
      await edit.click();
      await app.element(tid("forward-editor-error"));
      assert.equal(await text(tid("forward-editor-error")), `Failed: ${refused}`);
      await app.screenshot("forward-editor-failed");
      key("Escape");
      await app.count(tid("forward-editor"), 0);
    });
  } finally {
    await app.invoke("host_set_password", { hostId: passwordHost.id, password });
    for (const id of (await app.invoke("forward_list", {})).value ?? []) await app.invoke("forward_stop", { id });
  }
});

// The host's sshd holds its port on 127.0.0.1: a local forward on that port could take only
// [::1], where a client of 127.0.0.1 would never arrive; it fails with ssh's words, not "Active".
test("a local forward on a port something else holds on 127.0.0.1 fails with ssh's words", async () => {
  const [passwordHost] = (await app.invoke("host_list", {})).value.filter((h) => h.authMethod === "password");
  const rule = { id: "e2etaken", hostId: passwordHost.id, workspaceId: null, kind: "local", spec: { localPort: port, remoteHost: "127.0.0.1", remotePort: port }, label: "Taken port" };
  await withForwardRule(rule, async () => {
    await app.click(`[data-testid=forward-switch][aria-label="Taken port: off"]`);
    const taken = `bind [127.0.0.1]:${port}: Address already in use`;
    await waitFor(async () => (await forwardRow("Taken port"))?.includes(taken), "ssh's words in the row", 15_000);
    assert.match(await forwardRow("Taken port"), /Failed/);
    assert.doesNotMatch(await forwardRow("Taken port"), /Active/);
    assert.deepEqual((await app.invoke("forward_list", {})).value, []);
    await app.screenshot("ports-pane-forward-port-taken");
  });
});

// Another program holds the port on [::1] only: the forward runs on 127.0.0.1, and its row says
// that IPv6 clients of localhost reach the other program.
test("a local forward whose port is taken only on [::1] runs, and its row says where IPv6 clients go", async (t) => {
  const other = net.createServer((socket) => socket.end("the other program\n"));
  const listening = await new Promise((resolve) => {
    other.once("error", () => resolve(false));
    other.listen({ port: 0, host: "::1", ipv6Only: true }, () => resolve(true));
  });
  if (!listening) return t.skip("no IPv6 on loopback");
  const localPort = other.address().port;
  const [passwordHost] = (await app.invoke("host_list", {})).value.filter((h) => h.authMethod === "password");
  const rule = { id: "e2ev6", hostId: passwordHost.id, workspaceId: null, kind: "local", spec: { localPort, remoteHost: "127.0.0.1", remotePort: port }, label: "IPv6 taken" };
  try {
    await withForwardRule(rule, async () => {
      await realClick(`[data-testid=forward-switch][aria-label="IPv6 taken: off"]`);
      const note = `another program holds [::1]:${localPort}, so IPv6 clients of localhost reach it instead.`;
      await waitFor(async () => (await forwardRow("IPv6 taken"))?.includes(note), "the note in the row", 15_000);
      assert.match(await forwardRow("IPv6 taken"), /Active/);
      assert.deepEqual((await app.invoke("forward_list", {})).value, ["e2ev6"]);
      // Clients of 127.0.0.1 reach the host's sshd through the tunnel.
      assert.match(await greetingThrough(localPort), /^SSH-2\.0-/);
      await app.screenshot("ports-pane-forward-ipv6-taken");
    });
  } finally {
    other.close();
  }
});

test("the keyring pane lists the host that keeps a password", async () => {
  await showView(app, "keychain");
  await app.element(tid("keychain-pane"));
  await waitFor(async () => (await text(tid("password-row"))).includes("Stored"), "the stored password");
  await app.screenshot("keychain-pane");
});

test("the files view browses, uploads, renames and deletes a remote file", async (t) => {
  // The remote file commands come with the SSH back end; without them this build can only show
  // the host's error, which the test below covers.
  if (!shellHost) return t.skip("no shell host");
  const probe = await app.invoke("sftp_only", { hostId: "none" });
  if (!probe.ok && /Command sftp_only not found/.test(JSON.stringify(probe))) return t.skip("no remote file commands in this build");
  const made = { value: shellHost };
  const name = `e2e ${process.pid} it's.txt`;
  const local = path.join(home, name);
  fs.writeFileSync(local, "remote bytes\n");

  await showView(app, "files");
  await clickHost("files-host", made.value.id);
  await app.element(tid("file-list"));
  const row = (n) => `[data-testid="file-row"][data-name="${n.replace(/"/g, '\\"')}"]`;

  const sent = await app.invoke("plugin:event|emit", { event: "drag-drop", payload: { paths: [local] } });
  assert.ok(sent.ok, JSON.stringify(sent));
  await app.element(row(name));
  await app.screenshot("files-view");
  filesShot = true;

  await app.click(row(name));
  await app.script("document.querySelector('[data-testid=file-list]').dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', bubbles: true }))");
  const field = await app.element(tid("file-edit"));
  // Not clear(): WebDriver blurs the field after it, and leaving the field ends the edit.
  await app.script("arguments[0].select()", field);
  const renamed = `renamed ${process.pid}.txt`;
  await field.sendKeys(renamed, Key.ENTER);
  await app.element(row(renamed));
  assert.equal(await app.script(`return !!document.querySelector(arguments[0])`, row(name)), false);

  await app.click(row(renamed));
  await app.script("document.querySelector('[data-testid=file-list]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }))");
  await app.click(tid("confirm-ok"));
  await waitFor(async () => !(await app.script(`return !!document.querySelector(arguments[0])`, row(renamed))), "the file to go");
  const left = await app.invoke("sftp_list", { hostId: made.value.id, path: "" });
  assert.ok(left.ok && !left.value.some((e) => e.name === renamed || e.name === name), JSON.stringify(left));
});

test("the files view lists the password host's home folder with its saved password, none typed", async () => {
  const [passwordHost] = (await app.invoke("host_list", {})).value.filter((h) => h.authMethod === "password");
  const name = `e2e-${process.pid}-by-password.txt`;
  const placed = path.join("/home", USER, name);
  fs.writeFileSync(placed, "x");
  try {
    await showView(app, "files");
    await clickHost("files-host", passwordHost.id);
    await waitFor(
      () => app.script("return !!document.querySelector('[data-testid=file-list], [data-testid=files-error]')"),
      "the folder or its error",
    );
    assert.equal(await app.script("return document.querySelector('[data-testid=files-error]')?.innerText ?? null"), null);
    await app.element(`[data-testid="file-row"][data-name="${name}"]`);
    await app.screenshot(filesShot ? "files-view-password-host" : "files-view");
  } finally {
    fs.rmSync(placed, { force: true });
  }
});

// The server is reinstalled (here: sshd comes back on its port with another host key). Every
// check says the key changed, with ssh's warning, for the key host and the password host alike;
// none says to accept it, and no password goes to it. Forgetting the old key from the host page
// leaves the password host's new key one never seen, to be accepted in a shell.
test("a changed host key reads as changed everywhere and can be forgotten from the host page", async () => {
  const [passwordHost] = (await app.invoke("host_list", {})).value.filter((h) => h.authMethod === "password");
  const otherKey = path.join(home, "host_other_ed25519");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "reinstalled", "-f", otherKey]);
  sshd.kill();
  await new Promise((resolve) => (sshd.exitCode !== null ? resolve() : sshd.once("exit", resolve)));
  await startSshd(otherKey);
  const logFrom = sshdLog.length;
  const test = await app.invoke("ssh_test", { hostId: passwordHost.id });
  assert.equal(test.ok, false);
  assert.match(test.error, /^Failed: @@@[\s\S]*REMOTE HOST IDENTIFICATION HAS CHANGED[\s\S]*Host key verification failed\.$/);
  await app.inWindowOf(860, 540, async (win) => {
    execFileSync("xdotool", ["windowfocus", "--sync", win]);
    await showView(app, "hosts");
    for (const host of [shellHost, passwordHost].filter(Boolean)) {
      await clickHost("host-row", host.id);
      // Asked again at once, as the user would, unless the last answer was old enough to be asked anew.
      if ((await app.all(tid("host-refresh"))).length) await realClick(tid("host-refresh"));
      await waitFor(async () => (await text(tid("host-status-word"))) === "Host key changed", `${host.label}'s status word`);
      const alert = await text(tid("host-key-changed"));
      assert.match(alert, /presented a different key from the one you trusted before/);
      assert.match(alert, new RegExp(`ssh-keygen -R "\\[127\\.0\\.0\\.1\\]:${port}"`));
      assert.doesNotMatch(await text(tid("host-detail")), /isn't confirmed yet|Key not confirmed/);
    }
    await app.screenshot("host-key-changed");

    // A shell to the key host says the same, with the same way out.
    if (shellHost) {
      await clickHost("host-row", shellHost.id);
      await realClick(tid("host-open-shell"));
      await app.element('[data-testid=ssh-closed][data-close-class="hostkey-changed"]');
      assert.match(await text(tid("ssh-closed")), /Shell box presented a different key[\s\S]*Trust new key…/);
      await app.screenshot("ssh-host-key-changed");
      await app.script("[...document.querySelectorAll('[data-testid=ssh-closed] button')].find((b) => b.innerText === 'Close tab').click()");
      await app.count(tid("ssh-closed"), 0);
    }

    await showView(app, "files");
    await clickHost("files-host", passwordHost.id);
    await app.element('[data-testid=files-error][data-face="hostkey-changed"]');
    assert.match(await text(tid("files-error")), /Test server's host key changed/);
    await app.screenshot("files-view-host-key-changed");

    await showView(app, "hosts");
    await clickHost("host-row", passwordHost.id);
    await app.element(tid("host-key-changed"));
    await realClick(tid("host-trust-key"));
    await app.element(tid("confirm-ok"));
    await app.screenshot("host-key-changed-trust");
    await realClick(tid("confirm-ok"));
    // The old key forgotten, the new one is a key never seen: a shell is where it is accepted.
    await waitFor(async () => (await text(tid("host-status-word"))) === "Key not confirmed", "the password host's key, now unknown");
  });
  assert.doesNotMatch(sshdLog.slice(logFrom), /password for/);
});
