import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { setHomeDir } from "../lib/paths";
import { startDataFolderNotice } from "./dataFolderNotice";

afterEach(() => useToasts.getState().clear());

describe("the data folder's notice", () => {
  it("stays while the folder is away, and gives way to a short one when it is back", () => {
    const bridge = installFakeBridge({});
    const stop = startDataFolderNotice();
    bridge.emit("data-folder", { held: false, title: "Your data folder was moved", body: "Nothing is saved until it's back." });
    expect(useToasts.getState().toasts).toMatchObject([
      { kind: "error", duration: 0, title: "Your data folder was moved", body: "Nothing is saved until it's back." },
    ]);
    bridge.emit("data-folder", { held: true, title: "Your data folder is back", body: "Caldrow saves into it again." });
    expect(useToasts.getState().toasts).toMatchObject([{ kind: "success", title: "Your data folder is back" }]);
    expect(useToasts.getState().toasts[0].duration).toBeGreaterThan(0);
    stop();
    bridge.emit("data-folder", { held: false, title: "Your data folder was deleted", body: "x" });
    expect(useToasts.getState().toasts).toHaveLength(1);
  });

  it("names the folders from the home folder", () => {
    setHomeDir("/home/u");
    const bridge = installFakeBridge({});
    const stop = startDataFolderNotice();
    const data = "/home/u/Library/Application Support/Caldrow";
    bridge.emit("data-folder", {
      held: false,
      title: "Your data folder was moved: nothing is saved",
      body: `It's now at ${data}.bak. Move it back to ${data}, and Caldrow goes on with it as it is.`,
      paths: [data, `${data}.bak`],
    });
    expect(useToasts.getState().toasts[0].body).toBe(
      "It's now at ~/Library/Application Support/Caldrow.bak. Move it back to ~/Library/Application Support/Caldrow, and Caldrow goes on with it as it is.",
    );
    stop();
    setHomeDir(null);
  });

  it.each([
    ["away", { held: false, title: "Your data folder was moved", body: "a" }, ["Your data folder was moved"]],
    ["held", null, []],
  ])("shows, on a page started while the folder is %s, what it would have heard", async (_, answer, shown) => {
    const bridge = installFakeBridge({ data_folder_away: () => answer });
    const stop = startDataFolderNotice();
    await vi.waitFor(() => expect(bridge.callsOf("data_folder_away")).toHaveLength(1));
    // The answer settled.
    await new Promise((done) => setTimeout(done, 0));
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(shown);
    stop();
  });

  it("leaves out the answer of a start whose folder came back while it was on its way", async () => {
    let answer!: (change: unknown) => void;
    const bridge = installFakeBridge({ data_folder_away: () => new Promise((done) => (answer = done)) });
    const stop = startDataFolderNotice();
    await vi.waitFor(() => expect(bridge.callsOf("data_folder_away")).toHaveLength(1));
    bridge.emit("data-folder", { held: true, title: "Your data folder is back", body: "b" });
    answer({ held: false, title: "Your data folder was moved", body: "a" });
    await new Promise((done) => setTimeout(done, 0));
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(["Your data folder is back"]);
    stop();
  });

  it("keeps one notice when the folder goes again", () => {
    const bridge = installFakeBridge({});
    const stop = startDataFolderNotice();
    bridge.emit("data-folder", { held: false, title: "Your data folder was moved", body: "a" });
    bridge.emit("data-folder", { held: false, title: "Your data folder was deleted", body: "b" });
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(["Your data folder was deleted"]);
    stop();
  });
});
