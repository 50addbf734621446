// The user's output triggers: a pattern that notifies or rings a bell when a terminal line matches it.
import { create } from "zustand";
import { isRecord, readJson, writeJson } from "../lib/storage";
import { randomBase36 } from "../lib/ids";

export const TRIGGERS_KEY = "caldrow.triggers.v1";

export interface Trigger {
  id: string;
  pattern: string;
  flags: string;
  action: "notify" | "bell";
  label?: string;
  enabled: boolean;
  createdAt: number;
}

export function loadTriggers(): Trigger[] {
  const v = readJson(TRIGGERS_KEY);
  if (!Array.isArray(v)) return [];
  return v.filter((t): t is Trigger => isRecord(t) && typeof t.id === "string" && typeof t.pattern === "string" && typeof t.action === "string");
}

function cleanLabel(label: string | undefined): string | undefined {
  const t = label?.trim();
  return t ? t : undefined;
}

interface TriggerStore {
  triggers: Trigger[];
  create(t: { pattern: string; flags?: string; action: Trigger["action"]; label?: string; enabled?: boolean }): Trigger;
  update(id: string, patch: Partial<Omit<Trigger, "id">>): void;
  remove(id: string): void;
  toggle(id: string): void;
}

export const useTriggers = create<TriggerStore>()((set, get) => {
  const save = (triggers: Trigger[]) => {
    writeJson(TRIGGERS_KEY, triggers);
    set({ triggers });
  };
  return {
    triggers: loadTriggers(),
    create(t) {
      const now = Date.now();
      const label = cleanLabel(t.label);
      const trigger: Trigger = {
        id: `${now.toString(36)}-${randomBase36(6)}`,
        pattern: t.pattern,
        flags: t.flags ?? "i",
        action: t.action,
        ...(label ? { label } : {}),
        enabled: t.enabled ?? true,
        createdAt: now,
      };
      save([...get().triggers, trigger]);
      return trigger;
    },
    update(id, patch) {
      save(
        get().triggers.map((t) => {
          if (t.id !== id) return t;
          const next = { ...t, ...patch };
          if ("label" in patch) {
            const label = cleanLabel(patch.label);
            if (label) next.label = label;
            else delete next.label;
          }
          return next;
        }),
      );
    },
    remove(id) {
      save(get().triggers.filter((t) => t.id !== id));
    },
    toggle(id) {
      save(get().triggers.map((t) => (t.id === id ? { ...t, enabled: !t.enabled } : t)));
    },
  };
});

/** The expression of a trigger ("g" dropped, "i" when nothing is left), or null when it does not compile. */
export function triggerRegex(t: Pick<Trigger, "pattern" | "flags">): RegExp | null {
  const flags = (t.flags || "i").replace(/g/g, "") || "i";
  try {
    return new RegExp(t.pattern, flags);
  } catch {
    return null;
  }
}

export function triggerName(t: Pick<Trigger, "label" | "pattern">): string {
  return t.label || t.pattern;
}

export const TRIGGER_COOLDOWN_MS = 4000;

/** Fires a trigger for a session at most once per cooldown per (session, name, action). */
export class TriggerCooldown {
  private last = new Map<string, number>();
  allow(session: string, t: Pick<Trigger, "label" | "pattern" | "action">, now: number): boolean {
    const key = `${session}\n${triggerName(t)}\n${t.action}`;
    const at = this.last.get(key);
    if (at !== undefined && now - at < TRIGGER_COOLDOWN_MS) return false;
    this.last.set(key, now);
    return true;
  }
  forget(session: string): void {
    for (const k of [...this.last.keys()]) if (k.startsWith(`${session}\n`)) this.last.delete(k);
  }
}
