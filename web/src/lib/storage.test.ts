import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RETRY_MS, holdWrites, installStorageWatch, readRaw, removeKey, resetStorageWatch, storeKey, writeJson, writeRaw } from "./storage";

const SETTINGS = storeKey("caldrow.test-settings.v1", "Settings");
const PROMPTS = storeKey("caldrow.test-prompts.v1", "Prompts");

// A storage that refuses every write while `full`, as a storage over its quota does.
let full = false;
// Whether the back end says the disk has room.
let room = true;
const told: string[] = [];
const takenBack: string[] = [];

function watchWrites() {
  installStorageWatch({
    room: async () => room,
    tell: (kind) => {
      told.push(kind);
      return () => takenBack.push(kind);
    },
  });
}

// Lets the timers run and the checks they start come back.
async function pass(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetStorageWatch();
  localStorage.clear();
  full = false;
  room = true;
  told.length = 0;
  takenBack.length = 0;
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    if (full) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    setItem.call(this, key, value);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("a storage whose writes throw", () => {
  it("tells once per kind of store, keeps trying, and takes the notice back once the newest values landed", async () => {
    watchWrites();
    writeJson(SETTINGS, { font: 12 });
    full = true;
    writeJson(SETTINGS, { font: 13 });
    writeJson(SETTINGS, { font: 14 });
    writeJson(PROMPTS, ["p"]);
    expect(told).toEqual(["Settings", "Prompts"]);
    expect(readRaw(SETTINGS)).toBe('{"font":12}');

    await pass(RETRY_MS);
    expect(told).toEqual(["Settings", "Prompts"]);
    expect(takenBack).toEqual([]);

    full = false;
    await pass(RETRY_MS);
    expect(readRaw(SETTINGS)).toBe('{"font":14}');
    expect(readRaw(PROMPTS)).toBe('["p"]');
    expect(takenBack.sort()).toEqual(["Prompts", "Settings"]);

    // A later failure is a new one, told again.
    full = true;
    writeJson(SETTINGS, { font: 15 });
    expect(told).toEqual(["Settings", "Prompts", "Settings"]);
  });

  it("tells what failed before the watch was there as soon as it is", async () => {
    full = true;
    writeRaw("caldrow.test-other.v1", "x");
    expect(told).toEqual([]);
    watchWrites();
    expect(told).toEqual(["Page data"]);
    full = false;
    await pass(RETRY_MS);
    expect(readRaw("caldrow.test-other.v1")).toBe("x");
  });

  it("never brings back a key removed while its write was owed", async () => {
    watchWrites();
    full = true;
    writeRaw(SETTINGS, "late");
    removeKey(SETTINGS);
    expect(takenBack).toEqual(["Settings"]);
    full = false;
    await pass(RETRY_MS * 2);
    expect(readRaw(SETTINGS)).toBeNull();
  });
});

describe("a storage that takes writes the disk has no room for", () => {
  it("tells the kind once the back end finds no room, and writes the value again once there is", async () => {
    watchWrites();
    room = false;
    writeJson(SETTINGS, { font: 13 });
    writeJson(SETTINGS, { font: 14 });
    await pass(400);
    expect(told).toEqual(["Settings"]);

    await pass(RETRY_MS);
    expect(takenBack).toEqual([]);

    // Written again, through a removal: the storage only writes a value out that changed.
    const removeItem = vi.spyOn(Storage.prototype, "removeItem");
    room = true;
    await pass(RETRY_MS);
    expect(removeItem).toHaveBeenCalledWith(SETTINGS);
    expect(readRaw(SETTINGS)).toBe('{"font":14}');
    expect(takenBack).toEqual(["Settings"]);
    expect(told).toEqual(["Settings"]);
  });

  it("says nothing while the disk has room", async () => {
    watchWrites();
    writeJson(SETTINGS, { font: 13 });
    await pass(RETRY_MS * 2);
    expect(told).toEqual([]);
  });
});

it("writes nothing once held", async () => {
  watchWrites();
  room = false;
  writeRaw(SETTINGS, "defaults");
  await pass(400);
  holdWrites();
  expect(takenBack).toEqual(["Settings"]);
  room = true;
  writeRaw(PROMPTS, "defaults");
  removeKey(PROMPTS);
  await pass(RETRY_MS * 2);
  expect(readRaw(PROMPTS)).toBeNull();
  expect(told).toEqual(["Settings"]);
});
