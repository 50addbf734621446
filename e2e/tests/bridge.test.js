// The bridge between the page and the back end, in the real window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "../lib/app.js";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("the window opens on the embedded page", async () => {
  assert.equal(await app.driver.getTitle(), "Caldrow");
  assert.equal(await app.script("return location.href"), "caldrow://localhost/index.html");
  assert.ok(await app.script("return document.getElementById('root').childElementCount > 0"));
  // A secure context of its own origin.
  assert.equal(await app.script("return location.origin"), "caldrow://localhost");
  assert.equal(await app.script("return window.isSecureContext"), true);
});

describe("invoke", () => {
  test("answers with the command's JSON", async () => {
    const value = { text: "héllo", list: [1, 2.5, null, true], nested: { a: "b" } };
    assert.deepEqual(await app.invoke("automation_echo", { value }), { ok: true, value });
  });

  test("rejects with the error sentence", async () => {
    assert.deepEqual(await app.invoke("nosuch_command", {}), {
      ok: false,
      error: "Command nosuch_command not found",
    });
    assert.deepEqual(await app.invoke("automation_echo", {}), {
      ok: false,
      error: "command automation_echo missing required key value",
    });
  });

  test("carries a bytes payload", async () => {
    const answer = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      window.__CALDROW__.invoke("automation_echo", new Uint8Array([1, 2, 3])).then(
        (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`);
    assert.deepEqual(answer, {
      ok: false,
      error: "command automation_echo expected a value for key value but the IPC call used a bytes payload",
    });
  });

  test("calls made together go as one message, and each gets its own answer", async () => {
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const proto = Object.getPrototypeOf(window.webkit.messageHandlers.caldrow);
      const post = proto.postMessage;
      let messages = 0;
      proto.postMessage = function (message) {
        messages++;
        return post.call(this, message);
      };
      const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
      const calls = [
        window.__CALDROW__.invoke("automation_echo", { value: 1 }),
        window.__CALDROW__.invoke("nosuch_command", {}),
        window.__CALDROW__.invoke("automation_echo", { value: { two: [2] } }),
        window.__CALDROW__.invoke("automation_echo", new Uint8Array([1])),
        window.__CALDROW__.invoke("automation_echo", { value: "three" }),
      ];
      Promise.all(calls.map(settle)).then((answers) => {
        proto.postMessage = post;
        done({ messages, answers });
      });`);
    assert.deepEqual(result, {
      messages: 1,
      answers: [
        { ok: true, value: 1 },
        { ok: false, error: "Command nosuch_command not found" },
        { ok: true, value: { two: [2] } },
        { ok: false, error: "command automation_echo expected a value for key value but the IPC call used a bytes payload" },
        { ok: true, value: "three" },
      ],
    });
  });
});

describe("events", () => {
  test("a burst from a back-end thread reaches the listener in order", async () => {
    await app.script(`
      window.__seen = [];
      window.__dropped = 0;
      window.__CALDROW__.listen("e2e-burst", (p) => window.__seen.push(p.seq));
      const unlisten = window.__CALDROW__.listen("e2e-burst", () => window.__dropped++);
      unlisten();`);
    const count = 2000;
    assert.deepEqual(await app.invoke("automation_emit", { event: "e2e-burst", count, bytes: 64 }), {
      ok: true,
      value: null,
    });
    await waitFor(() => app.script("return window.__seen.length").then((n) => n >= count), "every event");
    const seen = await app.script("return window.__seen");
    assert.deepEqual(seen, Array.from({ length: count }, (_, i) => i));
    assert.equal(await app.script("return window.__dropped"), 0);
  });

  test("the event plugin's emit reaches the page's listeners", async () => {
    await app.script(`
      window.__pinged = null;
      window.__CALDROW__.listen("e2e-ping", (p) => { window.__pinged = p; });`);
    assert.deepEqual(await app.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 7 } }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await waitFor(() => app.script("return window.__pinged"), "the ping"), { n: 7 });
  });
});

describe("plugin commands", () => {
  test("granted ones run", async () => {
    assert.deepEqual(await app.invoke("plugin:app|version", {}), { ok: true, value: "0.3.13" });
    assert.deepEqual(await app.invoke("plugin:clipboard-manager|write_text", { text: "copied" }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke("plugin:clipboard-manager|read_text", {}), { ok: true, value: "copied" });
  });

  test("a missing or mistyped argument is refused with the dispatcher's sentence", async () => {
    const cases = [
      ["plugin:clipboard-manager|write_text", {}, "command write_text missing required key text"],
      ["plugin:opener|reveal_item_in_dir", {}, "command reveal_item_in_dir missing required key path"],
      ["plugin:window|set_caret_blink", { blink: "no" }, "invalid args `blink` for command `set_caret_blink`: invalid type: string \"no\", expected a boolean"],
      ["plugin:event|emit", { event: 3 }, "invalid args `event` for command `emit`: invalid type: integer `3`, expected a string"],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await app.invoke(command, args), { ok: false, error }, command);
    }
  });

  test("others are refused", async () => {
    assert.deepEqual(await app.invoke("plugin:global-shortcut|register", { shortcuts: ["Ctrl+A"] }), {
      ok: false,
      error:
        "global-shortcut.register not allowed. Permissions associated with this command: global-shortcut:allow-register",
    });
    assert.deepEqual(await app.invoke("plugin:fs|read_file", { path: "/etc/passwd" }), {
      ok: false,
      error: "fs.read_file not allowed. Permissions associated with this command: fs:allow-read-file",
    });
    // The opener's scope admits mailto:, tel:, http: and https: only.
    assert.deepEqual(await app.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }), {
      ok: false,
      error: "Not allowed to open url file:///etc/passwd",
    });
  });
});

describe("content-security policy", () => {
  test("an injected inline script does not run", async () => {
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      document.addEventListener("securitypolicyviolation",
        (e) => done({ directive: e.violatedDirective, ran: window.__injected === 1 }), { once: true });
      const script = document.createElement("script");
      script.textContent = "window.__injected = 1";
      document.body.appendChild(script);`);
    assert.equal(result.ran, false);
    assert.match(result.directive, /^script-src/);
    assert.equal(await app.script("return window.__injected"), null);
  });

  test("every HTML response carries the policy with a fresh nonce", async () => {
    const responses = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      Promise.all(["/index.html", "/index.html"].map(async (url) => {
        const r = await fetch(url);
        return { policy: r.headers.get("content-security-policy"), type: r.headers.get("content-type"),
                 body: await r.text() };
      })).then(done, (e) => done(String(e)));`);
    const nonces = responses.map(({ policy, type, body }) => {
      assert.match(type, /^text\/html/);
      assert.match(policy, /^default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; /);
      const nonce = policy.match(/script-src 'self' 'sha256-[A-Za-z0-9+/=]+' 'nonce-([0-9a-f]{32})'/)[1];
      assert.ok(body.includes(`<script nonce="${nonce}"`));
      return nonce;
    });
    assert.notEqual(nonces[0], nonces[1]);
  });

  test("assets carry their types; other keys are not found", async () => {
    const answer = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const script = document.querySelector("script[src]").getAttribute("src");
      Promise.all([script, "/INDEX.html", "/nothing.js"].map(async (url) => {
        const r = await fetch(url);
        return [r.status, r.headers.get("content-type")];
      })).then(done, (e) => done(String(e)));`);
    assert.deepEqual(answer[0], [200, "text/javascript; charset=utf-8"]);
    assert.equal(answer[1][0], 404);
    assert.equal(answer[2][0], 404);
  });
});
