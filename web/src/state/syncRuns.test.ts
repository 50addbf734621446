// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useHostSync } from "../sync/hostSyncStore";
import { hostSyncLine } from "../settings/SyncRows";
import { periodicSync, requestSync, requestSyncSoon, resetSyncRuns, subscribeLiveSync, useLiveSync, useSyncClock } from "./syncRuns";
import { useToasts } from "../common/toasts";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  vi.useFakeTimers();
  resetSyncRuns();
  useLiveSync.setState({ live: false });
  useHostSync.setState({ enabled: true, synced: 0, local: 0, loaded: false, busy: false });
});
afterEach(() => vi.useRealTimers());

describe("sync runs", () => {
  it("keeps a run's clock notice and puts it up once, whatever later runs say", async () => {
    useToasts.getState().clear();
    const answers: unknown[] = [
      { ran: true, clockNotice: "This computer's clock or another's is off by about a year; sync may keep the wrong change." },
      { ran: true },
      { ran: true, clockNotice: "This computer's clock or another's is off by about 11 months; sync may keep the wrong change." },
      null,
    ];
    let n = 0;
    installFakeBridge({ sync_now: () => answers[n++] });
    await requestSync();
    expect(useSyncClock.getState().notice).toContain("about a year");
    await requestSync();
    expect(useSyncClock.getState().notice).toContain("about a year");
    await requestSync();
    await requestSync();
    expect(useSyncClock.getState().notice).toContain("about 11 months");
    const warnings = useToasts.getState().toasts.filter((t) => t.kind === "warning");
    expect(warnings.map((t) => t.title)).toEqual(["A clock is off"]);
    expect(warnings[0].body).toContain("about a year");
  });

  it("keeps one call in flight and makes exactly one more however often it was asked", async () => {
    const gates = [deferred(), deferred()];
    let n = 0;
    const bridge = installFakeBridge({ sync_now: () => gates[n++].promise });
    const first = requestSync();
    void requestSync();
    void requestSync();
    void requestSync();
    expect(bridge.callsOf("sync_now")).toHaveLength(1);
    gates[0].resolve();
    await vi.waitFor(() => expect(bridge.callsOf("sync_now")).toHaveLength(2));
    gates[1].resolve();
    await first;
    expect(bridge.callsOf("sync_now")).toHaveLength(2);
  });

  it("turns a burst of edits into one run after the quiet spell, and swallows failures", async () => {
    const bridge = installFakeBridge({
      sync_now: () => {
        throw "Can't reach Caldrow — check your connection.";
      },
    });
    for (let i = 0; i < 10; i++) {
      if (i > 0) await vi.advanceTimersByTimeAsync(100);
      requestSyncSoon();
    }
    await vi.advanceTimersByTimeAsync(1499);
    expect(bridge.callsOf("sync_now")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("sync_now")).toHaveLength(1);
  });

  it("runs every 30 s, every 5 minutes while live, and at once when live drops after 30 s", async () => {
    const bridge = installFakeBridge({ sync_now: () => ({ ran: true }) });
    const stop = periodicSync();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsOf("sync_now")).toHaveLength(1);
    useLiveSync.setState({ live: true });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(bridge.callsOf("sync_now")).toHaveLength(1);
    useLiveSync.setState({ live: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf("sync_now")).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(bridge.callsOf("sync_now")).toHaveLength(2);
  });

  it("follows the live flag, an event beating the first answer, and reports going offline", async () => {
    let answer!: (live: boolean) => void;
    const bridge = installFakeBridge({
      sync_live_status: () => new Promise<boolean>((r) => (answer = r)),
      sync_stream_network: () => null,
    });
    const onLine = vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    const undo = subscribeLiveSync();
    expect(bridge.callsOf("sync_stream_network")).toEqual([{ online: false }]);
    bridge.emit("sync-live-changed", { live: true });
    answer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(useLiveSync.getState().live).toBe(true);
    onLine.mockReturnValue(true);
    window.dispatchEvent(new Event("online"));
    expect(bridge.callsOf("sync_stream_network")).toEqual([{ online: false }, { online: true }]);
    undo();
    expect(useLiveSync.getState().live).toBe(false);
  });
});

describe("host sync store", () => {
  it("switches, asks for a run, and turns back when the save fails", async () => {
    const bridge = installFakeBridge({
      host_sync_set: (a) => {
        if (a.enabled === true) throw "disk full";
        return { enabled: false, synced: 2, local: 1 };
      },
      sync_now: () => ({ ran: true }),
    });
    await useHostSync.getState().setEnabled(false);
    expect(useHostSync.getState()).toMatchObject({ enabled: false, synced: 2, local: 1, busy: false });
    expect(bridge.callsOf("sync_now")).toHaveLength(1);
    await expect(useHostSync.getState().setEnabled(true)).rejects.toBe("disk full");
    expect(useHostSync.getState()).toMatchObject({ enabled: false, busy: false });
  });

  it("words the settings line from the hosts", () => {
    expect(hostSyncLine(true, 0, 0)).toBe("Hosts you add show on your other computers signed in to this account. Passwords and keys never leave this computer.");
    expect(hostSyncLine(true, 1, 0)).toBe("1 host syncs. Passwords and keys never leave this computer.");
    expect(hostSyncLine(true, 3, 2)).toBe("3 hosts sync · 2 only on this computer. Passwords and keys never leave this computer.");
    expect(hostSyncLine(false, 3, 2)).toBe("Off on this computer — your hosts stay here, and other computers' hosts don't come in.");
  });
});
