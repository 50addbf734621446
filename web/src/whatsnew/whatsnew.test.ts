import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { useShellFlags } from "../state/shellStores";
import { announceNewVersion, noteSeenVersionAtLoad, SEEN_VERSION_KEY } from "./announce";
import { compareVersions, releasesSince, releasesUpTo, splitNote } from "./versions";
import { RELEASES } from "./releases";
import { noteGlyph } from "./WhatsNewDialog";

describe("versions", () => {
  it("orders numeric pre-release pieces as numbers and releases after their betas", () => {
    expect(compareVersions("0.3.0-beta.29", "0.3.0-beta.9")).toBeGreaterThan(0);
    expect(compareVersions("0.3.0", "0.3.0-beta.29")).toBeGreaterThan(0);
    expect(compareVersions("0.3.10", "0.3.9")).toBeGreaterThan(0);
    expect(compareVersions("0.3.0-beta.1", "0.3.0-beta.1.1")).toBeLessThan(0);
    expect(compareVersions("1.x.0", "1.0.0")).toBe(0);
  });

  it("lists pre-releases only when running one", () => {
    expect(releasesUpTo("0.3.4").some((r) => r.version.includes("-"))).toBe(false);
    const beta = releasesUpTo("0.3.4-beta.1").map((r) => r.version);
    expect(beta.slice(0, 3)).toEqual(["0.3.4-beta.1", "0.3.3", "0.3.3-beta.1"]);
  });

  it("has the whole history, newest first", () => {
    expect(RELEASES).toHaveLength(37);
    expect(releasesSince("0.3.10", "0.3.13").map((r) => r.version)).toEqual(["0.3.13", "0.3.12", "0.3.11"]);
  });

  it("splits a note's name when the colon comes early", () => {
    expect(splitNote("Search: find a word", "New")).toEqual({ name: "Search", body: "Find a word" });
    expect(splitNote("Terminals start faster", "Improved")).toEqual({ name: "Improved", body: "Terminals start faster" });
    expect(noteGlyph("new", "New", "Restore a deleted workspace")).toBe("↺");
    expect(noteGlyph("fixed", "Search", "x")).toBe("✓");
    expect(noteGlyph("improved", "Improved", "Nothing matches")).toBe("+");
  });
});

describe("announceNewVersion", () => {
  beforeEach(() => {
    localStorage.clear();
    useToasts.getState().clear();
    installFakeBridge({ "plugin:app|version": () => "0.3.13" });
  });

  it("greets once after an update and opens the dialog since the seen version", async () => {
    localStorage.setItem(SEEN_VERSION_KEY, "0.3.10");
    await noteSeenVersionAtLoad();
    await announceNewVersion();
    const [t] = useToasts.getState().toasts;
    expect(t.title).toBe("Caldrow 0.3.13 is here");
    expect(t.body).toBe(RELEASES[0].title);
    expect(t.duration).toBe(16_000);
    t.action!.run();
    expect(useShellFlags.getState().whatsNew).toEqual({ since: "0.3.10" });
    useToasts.getState().clear();
    await announceNewVersion();
    expect(useToasts.getState().toasts).toEqual([]);
  });

  it("records the version as a fresh installation loads, and keys stored after that don't make it an older page", async () => {
    await noteSeenVersionAtLoad();
    expect(localStorage.getItem(SEEN_VERSION_KEY)).toBe("0.3.13");
    // Even were that record lost, what the page loaded with decides.
    localStorage.setItem("caldrow.sessions.v1", "[]");
    localStorage.removeItem(SEEN_VERSION_KEY);
    await announceNewVersion();
    expect(useToasts.getState().toasts).toEqual([]);
    expect(localStorage.getItem(SEEN_VERSION_KEY)).toBe("0.3.13");
  });

  it("takes a page used before versions were recorded as having seen 0.1.0", async () => {
    localStorage.setItem("caldrow.settings.v1", "{}");
    await noteSeenVersionAtLoad();
    expect(localStorage.getItem(SEEN_VERSION_KEY)).toBeNull();
    await announceNewVersion();
    expect(useToasts.getState().toasts[0].title).toBe("Caldrow 0.3.13 is here");
  });
});
