// Changing a chat's permission mode, model, effort and fast mode: saved and shown at once, then
// asked of the running agent, and put back when the agent refuses.
import { ask } from "../common/confirm";
import { errorText } from "../ipc/errors";
import { useWorkspaceState } from "../state/workspaceState";
import { bypassReason } from "./bypass";
import { requestIfRunning } from "./channel";
import { isChatGone } from "./control";
import { isEffortLevel, type ModelEntry } from "./model";
import { chatOf, useChatStore } from "./store";
import { applyToChat, chatAdapter, isChatRunning, isClaudeChat, restartInBypass, sessionOf } from "./transport";

export const MODE_LABELS: Record<string, string> = {
  default: "Ask",
  acceptEdits: "Accept edits",
  auto: "Auto",
  plan: "Plan",
  bypassPermissions: "Bypass",
};

export const MODE_HINTS: Record<string, string> = {
  default: "Ask before edits and commands",
  acceptEdits: "Edit files freely, ask for commands",
  auto: "Claude decides what's safe to run",
  plan: "Read and plan only, no changes",
};

export function modeLabel(mode: string | null | undefined): string {
  if (!mode || mode === "default" || mode === "manual") return "Ask";
  return MODE_LABELS[mode] ?? mode;
}

export const EFFORT_LABELS: Record<string, [string, string]> = {
  low: ["Low", "Quick, straightforward work"],
  medium: ["Medium", "Balanced, with standard testing"],
  high: ["High", "Thorough, with extensive testing"],
  xhigh: ["xHigh", "Extended reasoning, deeper analysis"],
  max: ["Max", "Deepest reasoning — slowest, costliest"],
};

export function effortLabel(level: string | null | undefined): string {
  return level && isEffortLevel(level) ? EFFORT_LABELS[level][0] : "Default";
}

/** The model entry of a chat: by value, then by resolved model, else the "default" entry. */
export function modelEntryOf(models: readonly ModelEntry[], chosen: string | null, current: string | null): ModelEntry | undefined {
  const want = chosen ?? current;
  return (
    models.find((m) => m.value === want) ?? models.find((m) => want != null && m.resolvedModel === want) ?? models.find((m) => m.value === "default")
  );
}

function notice(id: string, text: string, tone: "info" | "error" = "error"): void {
  applyToChat(id, { type: "local/notice", tone, text });
}

function patch(id: string, fields: Record<string, unknown>): void {
  if (sessionOf(id)) useWorkspaceState.getState().patchSession(id, fields);
}

/** Saves, shows and asks; on refusal puts back the saved value (if still ours) and the shown one. */
async function change(
  id: string,
  key: "chatMode" | "chatModel" | "chatEffort" | "chatFast",
  value: unknown,
  show: (v: unknown) => void,
  body: Record<string, unknown> & { subtype: string },
  onFail: (error: string) => void | Promise<void>,
): Promise<boolean> {
  const saved = sessionOf(id)?.[key];
  const shown = chatOf(id);
  patch(id, { [key]: value });
  show(value);
  if (!isChatRunning(id)) return true;
  try {
    await requestIfRunning(id, body);
    return true;
  } catch (e) {
    if (isChatGone(e)) return false;
    if (sessionOf(id)?.[key] === value) patch(id, { [key]: saved ?? null });
    if (key === "chatMode") applyToChat(id, { type: "local/mode", mode: shown.permissionMode });
    else if (key === "chatModel") applyToChat(id, { type: "local/model", model: shown.model });
    else if (key === "chatEffort") applyToChat(id, { type: "local/effort", effort: shown.effort });
    await onFail(errorText(e));
    return false;
  }
}

export async function setChatMode(id: string, mode: string): Promise<void> {
  if (mode === "bypassPermissions" && !chatAdapter(id) && isClaudeChat(id)) {
    const reason = await bypassReason();
    if (reason) return void notice(id, reason, "info");
  }
  if (mode === "bypassPermissions" && chatOf(id).permissionMode !== "bypassPermissions") {
    const answer = await ask({
      title: "Turn on Bypass?",
      message:
        "Claude will edit files and run any command without asking you, until you switch back. Caldrow's own confirmations (hosts, deleting tasks) still ask. Only use it in a project you trust.",
      confirmLabel: "Turn on Bypass",
      cancelLabel: "Keep asking",
      danger: true,
    });
    if (answer !== "confirm") return;
  }
  await change(
    id,
    "chatMode",
    mode,
    (v) => applyToChat(id, { type: "local/mode", mode: v as string }),
    { subtype: "set_permission_mode", mode },
    async (error) => {
      if (mode !== "bypassPermissions") return void notice(id, `Couldn't switch to ${modeLabel(mode)} mode: ${error}`);
      const answer = await ask({
        title: "Restart Claude in Bypass?",
        message:
          "This Claude can't switch to Bypass while it runs. Restart it in Bypass — the conversation continues where it is. (If your organization turns Bypass off, it stays off.)",
        confirmLabel: "Restart in Bypass",
        cancelLabel: "Not now",
      });
      if (answer === "confirm") await restartInBypass(id);
      else notice(id, `Bypass wasn't turned on. (${error})`, "info");
    },
  );
}

async function readBackEffort(id: string, requested: string | null): Promise<void> {
  try {
    const r = await requestIfRunning(id, { subtype: "get_settings" });
    const applied = r.applied && typeof r.applied === "object" ? (r.applied as Record<string, unknown>) : null;
    if (!applied || !("effort" in applied)) return;
    const effort = isEffortLevel(applied.effort) ? applied.effort : null;
    applyToChat(id, { type: "local/effort", effort });
    if (!requested || effort === requested) return;
    const m = chatOf(id);
    const entry = modelEntryOf(useChatStore.getState().meta[id]?.models ?? [], (sessionOf(id)?.chatModel as string | undefined) ?? null, m.model);
    const supports = entry?.supportedEffortLevels ? entry.supportedEffortLevels.includes(requested) : true;
    if (supports) {
      notice(
        id,
        `Claude is using ${effortLabel(effort)} effort — CLAUDE_CODE_EFFORT_LEVEL or a managed setting overrides ${effortLabel(requested)}.`,
        "info",
      );
    }
  } catch {
    // Silent: the shown effort stays.
  }
}

export async function setChatEffort(id: string, effort: string | null): Promise<void> {
  const ok = await change(
    id,
    "chatEffort",
    effort,
    (v) => applyToChat(id, { type: "local/effort", effort: v as string | null }),
    { subtype: "apply_flag_settings", settings: { effortLevel: effort } },
    (error) => notice(id, `Couldn't set effort to ${effortLabel(effort)}: ${error}`),
  );
  if (ok && isChatRunning(id)) await readBackEffort(id, effort);
}

export async function setChatModel(id: string, model: string): Promise<void> {
  const ok = await change(
    id,
    "chatModel",
    model,
    (v) => applyToChat(id, { type: "local/model", model: v as string }),
    { subtype: "set_model", model },
    (error) => notice(id, `Couldn't switch to ${model}: ${error}`),
  );
  if (!ok) return;
  const entry = modelEntryOf(useChatStore.getState().meta[id]?.models ?? [], model, chatOf(id).model);
  const saved = sessionOf(id)?.chatEffort as string | undefined;
  const levels = entry?.supportedEffortLevels ?? [];
  if (entry?.supportsEffort && saved && levels.length && !levels.includes(saved)) {
    patch(id, { chatEffort: null });
    if (isChatRunning(id)) await requestIfRunning(id, { subtype: "apply_flag_settings", settings: { effortLevel: null } }).catch(() => undefined);
    const applied = chatOf(id).effort;
    notice(id, `${entry.displayName} doesn't offer ${effortLabel(saved)} effort — using ${applied ? `${effortLabel(applied)}` : "its default"}.`, "info");
  } else if (isChatRunning(id)) await readBackEffort(id, null);
}

export async function setFastMode(id: string, on: boolean): Promise<void> {
  await change(
    id,
    "chatFast",
    on,
    () => undefined,
    { subtype: "apply_flag_settings", settings: { fastMode: on } },
    (error) => notice(id, `Couldn't turn fast mode ${on ? "on" : "off"}: ${error}`),
  );
}
