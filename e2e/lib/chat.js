// Drives the page's chat test hook (window.__caldrowChat, installed under automation), and starts
// the app with the fake Claude agent.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startApp, tid, waitFor } from "./app.js";

const here = path.dirname(fileURLToPath(import.meta.url));

// A function that runs one hook operation in the page and answers its awaited value.
export function chatHook(app) {
  return (name, ...args) =>
    app.driver
      .executeAsyncScript(
        `const [name, args, done] = arguments;
         Promise.resolve(window.__caldrowChat[name](...args)).then(
           (value) => done({ ok: true, value: value === undefined ? null : JSON.parse(JSON.stringify(value)) }),
           (error) => done({ ok: false, error: String(error) }));`,
        name,
        args,
      )
      .then((r) => {
        if (!r.ok) throw new Error(`${name} failed: ${r.error}`);
        return r.value;
      });
}

// A PATH that finds the fake Claude first, from a folder of links made in `home`.
export function fakeClaudePath(home) {
  const bin = path.join(home, "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  return `${bin}:${process.env.PATH}`;
}

// The app started on a home whose PATH finds the fake Claude, with one Claude workspace on
// `project`; `env` adds the fake agent's options. Answers the app and the workspace id.
export async function startWithFakeClaude({ home, project, name, env = {} }) {
  fs.mkdirSync(project, { recursive: true });
  const app = await startApp({ home, env: { PATH: fakeClaudePath(home), ...env } });
  await app.element(tid("app-root"));
  const r = await app.invoke("workspace_create", { name, agent: "claude", color: "#3f8ff0", cwd: project, worktree: null });
  if (!r.ok) throw new Error(r.error);
  await app.reload();
  await app.element(tid("app-root"));
  return { app, workspace: r.value.id };
}

// Opens a new chat in the workspace and waits for its agent to start; answers the chat's id.
export async function openNewChat(app, workspace) {
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-workspace", { detail: { id: arguments[0] } }))`, workspace);
  await app.click(tid("stage-new-chat"));
  await app.element(tid("chat-view"));
  const chatId = await app.script("return document.querySelector('[data-testid=chat-view]').dataset.sessionId");
  await waitFor(async () => ["ready", "working"].includes((await app.script("return window.__caldrowChat.model(arguments[0])", chatId)).phase), "the agent to start");
  return chatId;
}
