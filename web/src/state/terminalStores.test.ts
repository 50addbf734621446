import { describe, expect, it } from "vitest";
import { forgetSession } from "./sessionHooks";
import { useConnectionStatus, useTerminalBells, useTerminalMeta, useTerminalPresence } from "./terminalStores";

describe("per-session terminal state", () => {
  it("is forgotten when its session closes, leaving other sessions' state alone", () => {
    for (const id of ["gone", "kept"]) {
      useTerminalPresence.getState().set(id, true);
      useTerminalPresence.getState().setPty(id, true);
      useTerminalBells.getState().ring(id);
      useTerminalMeta.getState().setTitle(id, `title of ${id}`);
      useConnectionStatus.getState().setConnecting(id);
    }
    forgetSession("gone");
    expect(useTerminalPresence.getState().ids).toEqual({ kept: true });
    expect(useTerminalPresence.getState().pty).toEqual({ kept: true });
    expect(Object.keys(useTerminalBells.getState().lastBell)).toEqual(["kept"]);
    expect(useTerminalMeta.getState().title).toEqual({ kept: "title of kept" });
    expect(Object.keys(useConnectionStatus.getState().status)).toEqual(["kept"]);
  });
});
