import { beforeEach, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { typeInstallCommand } from "./installCommand";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ pty_foreground: () => null, pty_write: () => null });
});

it("types an installer without its Enter, so the user reviews it first", async () => {
  expect(await typeInstallCommand("t1", "curl -fsSL https://example.com/install.sh | bash\n")).toBe(true);
  expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: "curl -fsSL https://example.com/install.sh | bash" }]);
});

it("types nothing while a program runs, or when that can't be told", async () => {
  bridge.handlers.pty_foreground = () => ({ name: "vim" });
  expect(await typeInstallCommand("t1", "npm install -g x")).toBe(false);
  bridge.handlers.pty_foreground = () => {
    throw "no such session";
  };
  expect(await typeInstallCommand("t1", "npm install -g x")).toBe(false);
  expect(bridge.callsOf("pty_write")).toEqual([]);
});
