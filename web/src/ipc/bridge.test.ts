import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "./bridge";

afterEach(() => {
  delete window.__CALDROW__;
});

describe("bridge", () => {
  it("passes commands and events through the shell's global", async () => {
    const unlisten = vi.fn();
    window.__CALDROW__ = {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => ({ cmd, args })),
      listen: vi.fn((_event: string, cb: (payload: unknown) => void) => {
        cb({ id: "a" });
        return unlisten;
      }),
    };
    await expect(invoke("workspace_list", { x: 1 })).resolves.toEqual({
      cmd: "workspace_list",
      args: { x: 1 },
    });
    const seen: unknown[] = [];
    expect(listen("pty-data", (p) => seen.push(p))).toBe(unlisten);
    expect(seen).toEqual([{ id: "a" }]);
  });

  it("rejects with a sentence when the shell is missing", async () => {
    await expect(invoke("workspace_list")).rejects.toBe("The desktop shell is not available");
  });
});
