import { describe, expect, it, vi } from "vitest";
import { effortChip, effortCommitter, appendText, applyMention, mentionAt, modeChipLabel, modelFamily, modelName, modelPick, permissionModes, sendButton, slashQuery, slashSuggestions, stepEffort } from "./composer";

describe("slash suggestions", () => {
  const prompts = [
    { id: "1", title: "Review my branch", body: "Review it" },
    { id: "2", title: "Crème brûlée", body: "x" },
    { id: "3", title: "Write tests", body: "y" },
    { id: "4", title: "ﬁx the build", body: "z" },
  ];
  it("matches titles, slugs and commands", () => {
    expect(slashQuery("/Rev")).toBe("rev");
    expect(slashQuery("/rev it")).toBeNull();
    const got = slashSuggestions("rev", prompts, [{ name: "review" }, { name: "compact" }, { name: "pr-review", description: "d" }]);
    expect(got.map((s) => s.label)).toEqual(["Review my branch", "/review", "/pr-review"]);
    expect(slashSuggestions("creme-brulee", prompts, []).map((s) => s.label)).toEqual(["Crème brûlée"]);
    // The slug the Library shows for a prompt ("Type /fix-the-build in any chat") finds it here.
    expect(slashSuggestions("fix-the", prompts, []).map((s) => s.label)).toEqual(["ﬁx the build"]);
  });
});

describe("file mentions", () => {
  it.each([
    ["look at @src/ma", { at: 8, query: "src/ma", quoted: false }],
    ['@"my fo', { at: 0, query: "my fo", quoted: true }],
    ["mail@host", null],
    ["@", { at: 0, query: "", quoted: false }],
  ])("%j", (text, want) => expect(mentionAt(text)).toEqual(want));

  it("replaces the mention, quoting spaces and leaving folders open", () => {
    const m = mentionAt("see @sr")!;
    expect(applyMention("see @sr tail", 7, m, "src/main.ts")).toEqual({ text: "see @src/main.ts  tail", caret: 17 });
    expect(applyMention("see @sr", 7, m, "my dir/")).toEqual({ text: 'see @"my dir/', caret: 13 });
    expect(applyMention("see @sr", 7, m, "a b.ts").text).toBe('see @"a b.ts" ');
    expect(applyMention("see @sr", 7, m, "src/").text).toBe("see @src/");
  });
  it("appends inserted text on its own line", () => {
    expect([appendText("", "x"), appendText("hi  \n", "> q")]).toEqual(["x", "hi\n> q"]);
  });
});

describe("names and controls", () => {
  it("names models", () => {
    expect(modelName("claude-sonnet-4-20250514")).toBe("Sonnet 4");
    expect(modelName("claude-sonnet-4-1")).toBe("Sonnet 4.1");
    expect(modelName("gpt-5")).toBe("Gpt-5");
    expect(modelName(null)).toBe("Model");
    expect(modelName("opus", [{ value: "opus", displayName: "Opus 4.5" }])).toBe("Opus 4.5");
  });
  it("lists modes and labels the chip", () => {
    expect(permissionModes("default").map((m) => m.value)).toEqual(["plan", "default", "acceptEdits", "auto", "bypassPermissions"]);
    expect(permissionModes("dontAsk").map((m) => m.value)).toContain("dontAsk");
    expect([modeChipLabel("manual"), modeChipLabel("bypassPermissions"), modeChipLabel(null)]).toEqual(["Ask", "Bypass", "Ask"]);
  });
  it("offers Bypass only as its reason where the agent refuses it", () => {
    const reason = "Bypass isn't available: Caldrow runs as root, and Claude Code refuses Bypass for root.";
    const bypass = permissionModes("default", reason).find((m) => m.value === "bypassPermissions");
    expect(bypass).toMatchObject({ hint: reason, disabled: true });
    expect(bypass?.danger).toBeUndefined();
    expect(permissionModes("default").find((m) => m.value === "bypassPermissions")?.disabled).toBeUndefined();
  });
  it("steps the effort slider", () => {
    const levels = ["low", "medium", "high", "max"];
    expect(stepEffort(levels, null, "ArrowRight")).toBe("medium");
    expect(stepEffort(levels, "max", "ArrowUp")).toBe("max");
    expect(stepEffort(levels, "medium", "ArrowDown")).toBe("low");
    expect(stepEffort(levels, "medium", "End")).toBe("max");
  });
  it("turns the send button into a stop button while working with nothing typed", () => {
    expect(sendButton(true, "", 0, false)).toEqual({ kind: "stop", busy: true });
    expect(sendButton(true, "hi", 0, false)).toEqual({ kind: "send", title: "Send — runs after the current turn", disabled: false });
    expect(sendButton(false, "", 0, false)).toEqual({ kind: "send", title: "Send (Enter)", disabled: true });
    expect(sendButton(false, "", 1, false).kind).toBe("send");
  });
});

describe("effort chip", () => {
  const models = [
    { value: "default", displayName: "Default", supportsEffort: true, supportedEffortLevels: ["low", "medium", "high"] },
    { value: "haiku", displayName: "Haiku", supportsEffort: false },
  ];
  it.each([
    ["a listed model with no effort set", "default", null, { label: "Default", rank: 0, levels: ["low", "medium", "high"] }],
    ["an effort set", "default", "high", { label: "High", rank: 3 }],
    ["a model without levels", "haiku", null, { label: "No effort", title: "Haiku doesn't take an effort level", levels: [] }],
    ["no model known but an effort set", null, "max", { label: "Max", rank: 5 }],
  ])("%s", (_name, model, effort, want) => {
    expect(effortChip(model === null ? [] : models, model, effort)).toMatchObject(want);
  });
  it("is hidden for an unknown model without an effort", () => {
    expect(effortChip(models, "opus-x", null)).toBeNull();
    expect(effortChip([], null, null)).toBeNull();
  });

  it("three arrow presses commit one change 400 ms after the last", () => {
    vi.useFakeTimers();
    const commits: string[] = [];
    let current: string | null = "low";
    const c = effortCommitter(() => current, (l) => commits.push(l));
    for (const key of ["ArrowRight", "ArrowRight", "ArrowLeft"]) {
      c.set(stepEffort(["low", "medium", "high"], c.draft(), key)!, true);
      vi.advanceTimersByTime(300);
    }
    expect(commits).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(commits).toEqual(["medium"]);
    current = "medium";
    c.set("medium", false);
    expect(commits).toEqual(["medium"]);
    vi.useRealTimers();
  });
});

describe("model picker", () => {
  const models = [
    { value: "default", displayName: "Default (recommended)", description: "Opus for hard work", resolvedModel: "claude-opus-4-5" },
    { value: "sonnet", displayName: "Sonnet", description: "Everyday tasks", supportsFastMode: true },
    { value: "haiku", displayName: "Haiku", disabled: true },
    { value: "gpt-5", displayName: "GPT-5" },
  ];
  it("gives each model its family", () => {
    expect(models.map(modelFamily)).toEqual(["default", "sonnet", "haiku", "other"]);
    expect(modelFamily({ value: "claude-opus-4-1-20250805" })).toBe("opus");
    expect(modelFamily({ value: "best", resolvedModel: "claude-haiku-4-5" })).toBe("haiku");
  });
  it.each([
    // chat's model → checked row, whether the Speed section shows
    [null, "default", null],
    ["sonnet", "sonnet", "Faster Sonnet — draws usage credits at a higher rate"],
    ["claude-opus-4-5", "default", null],
    ["gpt-5", "gpt-5", null],
  ])("for the model %s checks %s", (current, checked, hint) => {
    const pick = modelPick(models, current);
    expect(pick.rows.filter((r) => r.checked).map((r) => r.value)).toEqual([checked]);
    expect(pick.fastHint).toBe(hint);
  });
  it("greys disabled models and names rows by display name", () => {
    const rows = modelPick(models, "sonnet").rows;
    expect(rows.map((r) => [r.name, r.disabled])).toEqual([["Default (recommended)", false], ["Sonnet", false], ["Haiku", true], ["GPT-5", false]]);
    expect(rows[1].description).toBe("Everyday tasks");
  });
});
