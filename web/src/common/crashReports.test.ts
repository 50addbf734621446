import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { addBreadcrumb, reportUiError, resetCrashReports, scrubPageValue, startCrashReports } from "./crashReports";

let bridge: FakeBridge;

const envelopes = () => bridge.callsOf("plugin:sentry|envelope").map((a) => JSON.parse((a.envelope as string).split("\n")[2]));

beforeEach(() => {
  resetCrashReports();
  bridge = installFakeBridge({
    crash_reports_get: () => ({ on: true, available: true, active: true }),
    "plugin:sentry|envelope": () => null,
    "plugin:sentry|breadcrumb": () => null,
  });
});

describe("scrubPageValue", () => {
  it("drops user, headers and cookies at any depth and scrubs every string", () => {
    const event = { user: { id: 1 }, request: { headers: { a: 1 }, cookies: "c", url: "/home/ann/x" }, extra: [{ note: "mail a.b@example.com" }] };
    expect(scrubPageValue(event)).toEqual({ request: { url: "~/x" }, extra: [{ note: "mail [email]" }] });
  });
});

describe("the page client", () => {
  it("sends nothing unless the back end's reports are active", async () => {
    bridge.handlers.crash_reports_get = () => ({ on: true, available: true, active: false });
    await startCrashReports();
    reportUiError(new Error("x"));
    expect(bridge.callsOf("plugin:sentry|envelope")).toEqual([]);
  });

  it("hands at most 20 scrubbed events of a page load to the bridge", async () => {
    await startCrashReports();
    for (let i = 0; i < 21; i++) reportUiError(new Error(`broke in /home/ann/${i}`), "in Settings");
    await new Promise((r) => setTimeout(r, 0));
    const sent = envelopes();
    expect(sent).toHaveLength(20);
    expect(sent[0].exception.values[0].value).toBe("broke in ~/0");
    expect(sent[0].contexts.react.componentStack).toBe("in Settings");
  });

  it("never hands over the bridge's own requests, and stops after a failed hand-over", async () => {
    await startCrashReports();
    addBreadcrumb({ category: "fetch", data: { url: "ipc://localhost/cmd" } });
    addBreadcrumb({ category: "fetch", data: { url: "http://ipc.localhost/cmd" } });
    expect(bridge.callsOf("plugin:sentry|breadcrumb")).toEqual([]);
    bridge.handlers["plugin:sentry|breadcrumb"] = () => {
      throw "bridge gone";
    };
    addBreadcrumb({ category: "navigation", data: { to: "/x" } });
    await new Promise((r) => setTimeout(r, 0));
    reportUiError(new Error("later"));
    expect(bridge.callsOf("plugin:sentry|envelope")).toEqual([]);
    expect(bridge.callsOf("plugin:sentry|breadcrumb")).toHaveLength(1);
  });
});
