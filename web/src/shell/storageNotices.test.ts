import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

// Each case loads the page afresh over the storage it sets up: what the storage held at load counts.
let bridge: FakeBridge;
let status = { room: true, dataFolderUsed: false };
let stop: (() => void) | undefined;

async function loadPage() {
  vi.resetModules();
  const { startStorageNotices } = await import("./storageNotices");
  const { useToasts } = await import("../common/toasts");
  const { useSettings, SETTINGS_KEY } = await import("../state/settings");
  const { storeKey, writeRaw } = await import("../lib/storage");
  stop = startStorageNotices();
  const titles = () => useToasts.getState().toasts.map((t) => t.title);
  return { titles, useSettings, SETTINGS_KEY, storeKey, writeRaw, toasts: () => useToasts.getState().toasts };
}

beforeEach(() => {
  localStorage.clear();
  status = { room: true, dataFolderUsed: false };
  bridge = installFakeBridge({ page_storage_status: () => status });
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.restoreAllMocks();
});

it("a settings change the storage refuses says so once, and once more only after it was saved", async () => {
  localStorage.setItem("caldrow.onboarded.v1", "1");
  const page = await loadPage();
  const setItem = Storage.prototype.setItem;
  let full = true;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    if (full) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    setItem.call(this, key, value);
  });
  // The watch starts once the page has looked at its storage.
  await vi.waitFor(() => {
    page.useSettings.getState().update({ defaultFontSize: 13 });
    expect(page.titles()).toEqual(["Settings couldn't be saved: the disk is full"]);
  });
  page.useSettings.getState().update({ defaultFontSize: 14 });
  expect(page.titles()).toEqual(["Settings couldn't be saved: the disk is full"]);
  expect(page.toasts()[0].body).toBe("Caldrow keeps trying, and saves them as soon as there is room.");
  // Another kind joins the one notice.
  page.writeRaw(page.storeKey("caldrow.test-prompts.v1", "Prompts"), "[]");
  page.writeRaw("caldrow.test-other.v1", "x");
  expect(page.titles()).toEqual(["Settings, prompts and page data couldn't be saved: the disk is full"]);

  full = false;
  await vi.waitFor(() => expect(page.titles()).toEqual([]), { timeout: 8000 });
  expect(JSON.parse(localStorage.getItem(page.SETTINGS_KEY)!).defaultFontSize).toBe(14);
});

it("a storage that reads empty on a full disk that holds the user's data says so and writes no defaults over it", async () => {
  status = { room: false, dataFolderUsed: true };
  const page = await loadPage();
  await vi.waitFor(() => expect(page.titles()).toEqual(["Your settings couldn't be read: the disk is full"]));
  expect(page.toasts()[0].body).toMatch(/show their defaults, not yours.*Free some space, then restart Caldrow/);
  page.useSettings.getState().update({ defaultFontSize: 13 });
  expect(localStorage.getItem(page.SETTINGS_KEY)).toBeNull();
  expect(page.titles()).toEqual(["Your settings couldn't be read: the disk is full"]);
});

it("a storage that reads empty beside the user's data, with room on the disk, says so and goes on saving", async () => {
  status = { room: true, dataFolderUsed: true };
  const page = await loadPage();
  await vi.waitFor(() => expect(page.titles()).toEqual(["Your settings couldn't be read"]));
  await vi.waitFor(() => {
    page.useSettings.getState().update({ defaultFontSize: 13 });
    expect(localStorage.getItem(page.SETTINGS_KEY)).not.toBeNull();
  });
});

it("says nothing on a first start, nor when the storage held the page's keys", async () => {
  const first = await loadPage();
  await vi.waitFor(() => expect(bridge.callsOf("page_storage_status")).toEqual([{ bytes: 0 }]));
  await new Promise((r) => setTimeout(r, 50));
  expect(first.titles()).toEqual([]);
  stop?.();

  status = { room: true, dataFolderUsed: true };
  localStorage.setItem("caldrow.onboarded.v1", "1");
  bridge.calls.length = 0;
  const again = await loadPage();
  await new Promise((r) => setTimeout(r, 50));
  expect(bridge.callsOf("page_storage_status")).toEqual([]);
  expect(again.titles()).toEqual([]);
});
