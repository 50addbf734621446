import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { SETTINGS_KEY } from "../state/settings";
import { allowOncePer10s, notify, resetNotificationPermission } from "./notify";

let bridge: FakeBridge;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  resetNotificationPermission();
  bridge = installFakeBridge({
    ntfy_publish: () => null,
    "plugin:notification|is_permission_granted": () => true,
    "plugin:notification|notify": () => null,
  });
});

const store = (s: Record<string, unknown>) => localStorage.setItem(SETTINGS_KEY, JSON.stringify(s));

describe("notify", () => {
  it("sends nothing at all while notifications are off", async () => {
    store({ notifications: false, ntfyTopic: "topic" });
    await notify("⏳ Plan ready to approve", "body");
    expect(bridge.calls).toEqual([]);
  });

  it("shows the masked, cut texts on the desktop", async () => {
    await notify("deploy with password=hunter2", "x".repeat(250));
    const [shown] = bridge.callsOf("plugin:notification|notify");
    expect(shown).toEqual({ options: { title: "deploy with password=••••", body: "x".repeat(199) + "…" } });
    expect(bridge.callsOf("ntfy_publish")).toEqual([]); // no topic, no push
  });

  it("pushes the title only, its emoji as the first tag", async () => {
    store({ ntfyTopic: "  my-topic ", ntfyServer: "" });
    await notify("⏳\uFE0F Plan ready to approve", "terminal text", { priority: 4, tags: ["robot"] });
    expect(bridge.callsOf("ntfy_publish")).toEqual([
      { server: "https://ntfy.sh", topic: "my-topic", title: "Plan ready to approve", message: "", priority: 4, tags: ["hourglass_flowing_sand", "robot"] },
    ]);
  });

  it("pushes the text too when the user chose it", async () => {
    store({ ntfyTopic: "t", ntfyDetails: true });
    await notify("✓ Done", "line one\n\n line two ");
    expect(bridge.callsOf("ntfy_publish")[0]).toMatchObject({ title: "Done", message: "line one\nline two", priority: 3, tags: ["white_check_mark"] });
  });

  it("treats a topic of spaces as no topic", async () => {
    store({ ntfyTopic: "   " });
    await notify("hi");
    expect(bridge.callsOf("ntfy_publish")).toEqual([]);
  });

  it("asks for permission once and keeps a refusal", async () => {
    bridge.handlers["plugin:notification|is_permission_granted"] = () => false;
    bridge.handlers["plugin:notification|request_permission"] = () => "denied";
    await notify("one");
    await notify("two");
    await settle();
    expect(bridge.callsOf("plugin:notification|request_permission")).toHaveLength(1);
    expect(bridge.callsOf("plugin:notification|notify")).toEqual([]);
  });
});

describe("allowOncePer10s", () => {
  it("lets one bell per key through every 10 seconds", () => {
    expect(allowOncePer10s("s1", 1_000)).toBe(true);
    expect(allowOncePer10s("s1", 10_999)).toBe(false);
    expect(allowOncePer10s("s2", 2_000)).toBe(true);
    expect(allowOncePer10s("s1", 11_000)).toBe(true);
  });
});
