import { isValidElement, type ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { agentMenuEntries, agentPicks } from "./agentPicker";
import type { MenuItem } from "../../common/menuModel";

const only = (...ids: string[]) => ["claude", "codex", "gemini", "copilot", "opencode", "qwen", "goose"].map((id) => ({ id, installed: ids.includes(id) }));
const labels = (entries: unknown[]) => entries.filter(Boolean).map((e) => (e as MenuItem).label);

describe("agent picker", () => {
  it("lists installed agents and folds the rest into a count until unfolded", () => {
    const reopen = vi.fn();
    const folded = agentMenuEntries(only("claude", "codex", "goose"), false, () => undefined, reopen);
    expect(labels(folded)).toEqual(["New Codex chat", "New goose chat", "4 more, not installed…"]);
    (folded.at(-1) as MenuItem).run!();
    expect(reopen).toHaveBeenCalledOnce();
    expect(labels(agentMenuEntries(only("codex", "goose"), true, () => undefined, reopen))).toEqual([
      "New Codex chat",
      "New goose chat",
      "New Gemini CLI chat — Not installed — the chat shows how",
      "New GitHub Copilot CLI chat — Not installed — the chat shows how",
      "New OpenCode chat — Not installed — the chat shows how",
      "New Qwen Code chat — Not installed — the chat shows how",
    ]);
  });

  it("shows all six with the remark when none is installed, and all plainly when the back end failed", () => {
    expect(agentPicks(only("claude"), false)).toMatchObject({ folded: 0 });
    expect(agentPicks(only("claude"), false).shown).toHaveLength(6);
    expect(labels(agentMenuEntries(only(), false, () => undefined, () => undefined)).every((l) => l.endsWith("the chat shows how"))).toBe(true);
    expect(labels(agentMenuEntries(null, false, () => undefined, () => undefined))).toEqual([
      "New Codex chat",
      "New Gemini CLI chat",
      "New GitHub Copilot CLI chat",
      "New OpenCode chat",
      "New Qwen Code chat",
      "New goose chat",
    ]);
  });

  it("gives installed agents an icon, Codex its own, and the ones not installed none", () => {
    const entries = agentMenuEntries(only("codex", "goose"), true, () => undefined, () => undefined).filter(Boolean) as MenuItem[];
    const icons = entries.map((e) => (isValidElement(e.icon) ? (e.icon as ReactElement).type : null));
    expect(icons[0]).not.toBeNull();
    expect(icons[1]).not.toBeNull();
    expect(icons[0]).not.toBe(icons[1]);
    expect(icons.slice(2)).toEqual([null, null, null, null]);
  });

  it("picking an entry opens that agent", () => {
    const open = vi.fn();
    (agentMenuEntries(only("qwen"), false, open, () => undefined)[0] as MenuItem).run!();
    expect(open).toHaveBeenCalledWith("qwen");
  });
});
