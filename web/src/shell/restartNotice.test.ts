// The page loaded in place of one whose web process died shows every session the gone page showed
// (they still run) and says once that it was restarted; a start or a reload of the user's does not.
import { afterEach, describe, expect, it, vi } from "vitest";

const stored = [
  { id: "shell", workspaceId: "w" },
  { id: "key-install", workspaceId: "w", oneShot: true },
];

async function startPageAt(search: string) {
  vi.resetModules();
  history.replaceState(null, "", `/index.html${search}`);
  localStorage.setItem("caldrow.sessions.v1", JSON.stringify(stored));
  // The user restores no layout across starts of the program.
  localStorage.setItem("caldrow.settings.v1", JSON.stringify({ restoreLayout: false }));
  const { initialSessions } = await import("../state/workspaceState");
  const { showRestartNotice, RESTART_TITLES, RESTART_BODY } = await import("./restartNotice");
  const { useToasts } = await import("../common/toasts");
  const sessions = initialSessions().map((s) => s.id);
  showRestartNotice();
  showRestartNotice();
  return { sessions, toasts: useToasts.getState().toasts, RESTART_TITLES, RESTART_BODY };
}

afterEach(() => {
  localStorage.clear();
  history.replaceState(null, "", "/");
});

describe("a page restarted after its web process died", () => {
  it.each([
    ["crashed", "The window's page crashed and was restarted"],
    ["memory", "The window's page ran out of memory and was restarted"],
  ])("shows every session the gone page showed and says once why it was restarted (%s)", async (reason, title) => {
    const page = await startPageAt(`?restarted=${reason}`);
    expect(page.sessions).toEqual(["shell", "key-install"]);
    expect(page.toasts.map((t) => [t.kind, t.title, t.body])).toEqual([["warning", title, page.RESTART_BODY]]);
    // A later reload is the user's: the address no longer says restarted.
    expect(location.search).toBe("");
    expect(location.pathname).toBe("/index.html");
  });

  it.each(["", "?restarted=", "?restarted=reload"])("is a start like any other without a reason it knows (%j)", async (search) => {
    const page = await startPageAt(search);
    expect(page.sessions).toEqual([]);
    expect(page.toasts).toEqual([]);
    expect(location.search).toBe("");
  });
});
