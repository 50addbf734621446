import { describe, expect, test } from "vitest";
import { HISTORY_ROWS_MAX, emptyMessage, filterHistory, markRuns, relativeTime, type HistoryEntry } from "./historyModel";

const e = (command: string, workspaceId = "a", ts = 0): HistoryEntry => ({ command, workspaceId, ts });

describe("filterHistory", () => {
  const answer = [e("git status", "a"), e("  git push  ", "b"), e("npm test", "a"), e("git status", "b"), e("   ", "a"), e("Git Log --oneline", "b")];
  test.each([
    ["", null, ["git status", "git push", "npm test", "Git Log --oneline"]],
    ["  GIT  ", null, ["git status", "git push", "Git Log --oneline"]],
    ["git one", null, ["Git Log --oneline"]],
    ["st git", null, ["git status"]],
    ["", "a", ["git status", "npm test"]],
    ["git", "b", ["git push", "git status", "Git Log --oneline"]],
    ["zzz", null, []],
  ])("query %j in scope %j", (query, scope, expected) => {
    expect(filterHistory(answer, query, scope).map((x) => x.command)).toEqual(expected);
  });

  test("a command last run elsewhere is not listed for a workspace that ran it earlier", () => {
    // The back end answers each command once, with the workspace of its latest run.
    expect(filterHistory([e("make", "b", 20)], "", "a")).toEqual([]);
  });

  test("stops at the row limit", () => {
    const many = Array.from({ length: 3000 }, (_, i) => e(`cmd ${i}`));
    const rows = filterHistory(many, "cmd", null);
    expect(rows).toHaveLength(HISTORY_ROWS_MAX);
    expect(rows.at(-1)!.command).toBe(`cmd ${HISTORY_ROWS_MAX - 1}`);
  });
});

describe("relativeTime", () => {
  const now = 1_700_000_000_000;
  const s = now / 1000;
  test.each([
    [0, ""],
    [s + 50, "now"],
    [s - 59, "now"],
    [s - 60, "1m"],
    [s - 3599, "59m"],
    [s - 3600, "1h"],
    [s - 86_399, "23h"],
    [s - 86_400, "1d"],
    [s - 7 * 86_400 + 1, "6d"],
  ])("ts %d reads %j", (ts, expected) => {
    expect(relativeTime(ts, now)).toBe(expected);
  });

  test("a week or more reads as a short date", () => {
    const text = relativeTime(s - 30 * 86_400, now);
    expect(text).toBe(new Date((s - 30 * 86_400) * 1000).toLocaleDateString(undefined, { month: "short", day: "numeric" }));
    expect(text).not.toMatch(/\d{4}/);
  });
});

describe("markRuns", () => {
  const marked = (text: string, words: string[]) => markRuns(text, words).map((r) => (r.mark ? `[${r.text}]` : r.text)).join("");
  test.each([
    ["git status", [], "git status"],
    ["git status", ["st"], "git [st]atus"],
    ["Git log git", ["git"], "[Git] log [git]"],
    ["abcabc", ["bc", "ca"], "a[bcabc]"],
    ["aaaa", ["aa"], "[aaaa]"],
  ])("%j with %j", (text, words, expected) => {
    expect(marked(text, words)).toBe(expected);
  });
});

test.each([
  ["  ls ", null, false, "No command matches “ls”."],
  ["", "api", true, "Nothing run in api yet."],
  ["", null, true, "Nothing run in this workspace yet."],
  ["", "api", false, "No shell history yet — run something in a terminal first."],
])("empty message for %j", (query, name, scoped, expected) => {
  expect(emptyMessage(query, name, scoped)).toBe(expected);
});
