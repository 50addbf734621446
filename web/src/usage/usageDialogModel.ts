// What the usage and limits dialog shows, computed from its answers: sign-in groups, the 30-day
// series and the spend per workspace.
import type { WorkspaceView } from "../ipc/commands";
import type { LiveUsage } from "./limitsStore";
import { planLabel } from "./format";
import type { AuthStatus, DayUsage, StatusReading, UsageTotals } from "./usageCommands";

export const NOT_SIGNED_IN = "__not_signed_in__";
/** Workspaces not logged in whose own environment gives Claude an API key: their chats work, billed by use. */
export const API_KEY = "__api_key__";

export interface DialogRow {
  workspace: WorkspaceView;
  auth: AuthStatus | null;
  status: StatusReading | null;
  live: LiveUsage | null;
  /** Whether the workspace's environment variables set ANTHROPIC_API_KEY (to anything but blanks). */
  apiKey?: boolean;
}

/** How every usage view tells of a workspace whose chats run on its environment's API key. */
export const API_KEY_SIGN_IN = {
  chip: "⚿",
  title: "Using an API key",
  note: "Claude runs here with the ANTHROPIC_API_KEY set in the workspace's environment, billed by use — a key has no plan limits. Limits show here for a workspace logged in to Claude.",
} as const;

/** Whether a workspace's environment variables hand Claude an API key. */
export function setsApiKey(env: Record<string, unknown> | null | undefined): boolean {
  const key = env?.ANTHROPIC_API_KEY;
  return typeof key === "string" && key.trim() !== "";
}

export interface AccountGroup {
  key: string;
  email: string | null;
  plan: string;
  org: string | null;
  model: string | null;
  workspaces: WorkspaceView[];
  status: StatusReading | null;
  live: LiveUsage | null;
}

export function buildGroups(rows: DialogRow[]): AccountGroup[] {
  const groups = new Map<string, AccountGroup>();
  for (const row of rows) {
    const signedIn = !!row.auth?.logged_in && !!row.auth.email;
    const key = signedIn ? row.auth!.email! : row.apiKey ? API_KEY : NOT_SIGNED_IN;
    let g = groups.get(key);
    if (!g) {
      g = {
        key,
        email: signedIn ? row.auth!.email : null,
        plan: signedIn ? planLabel(row.auth!.subscription_type) : "",
        org: signedIn ? row.auth!.org_name : null,
        model: null,
        workspaces: [],
        status: null,
        live: null,
      };
      groups.set(key, g);
    }
    g.workspaces.push(row.workspace);
    if (row.status?.available && (g.status?.last_updated_at ?? -1) < (row.status.last_updated_at ?? -1)) {
      g.status = row.status;
      g.model = row.status.model_name;
    }
    if (row.live && (!g.live || g.live.fetched_at < row.live.fetched_at)) g.live = row.live;
  }
  const list = [...groups.values()];
  const signed = list.filter((g) => g.email).sort((a, b) => a.key.localeCompare(b.key));
  return [...signed, ...[API_KEY, NOT_SIGNED_IN].flatMap((k) => list.filter((g) => g.key === k))];
}

export interface DayPoint {
  date: string;
  label: string;
  tokens: number;
  cost: number;
  requests: number;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function daySeries(rows: DayUsage[], now: Date): DayPoint[] {
  const byDate = new Map(rows.map((r) => [r.date, r]));
  const out: DayPoint[] = [];
  for (let i = 29; i >= 0; i--) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i);
    const date = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    const row = byDate.get(date);
    out.push({
      date,
      label: d.toLocaleDateString(undefined, { month: "short", day: "numeric" }),
      tokens: row?.tokens ?? 0,
      cost: row?.costUsd ?? 0,
      requests: row?.requests ?? 0,
    });
  }
  return out;
}

export interface SpendSummary {
  money: boolean;
  total: number;
  totalTokens: number;
  activeDays: number;
  perDay: number;
  busiest: DayPoint | null;
}

export const dayValue = (d: DayPoint, money: boolean) => (money ? d.cost : d.tokens);

export function spendSummary(days: DayPoint[]): SpendSummary {
  const cost = days.reduce((s, d) => s + d.cost, 0);
  const money = cost > 0;
  const active = days.filter((d) => d.cost > 0 || d.tokens > 0);
  const total = money ? cost : days.reduce((s, d) => s + d.tokens, 0);
  let busiest: DayPoint | null = null;
  for (const d of active) if (!busiest || dayValue(d, money) > dayValue(busiest, money)) busiest = d;
  return {
    money,
    total,
    totalTokens: days.reduce((s, d) => s + d.tokens, 0),
    activeDays: active.length,
    perDay: total / Math.max(1, active.length),
    busiest,
  };
}

export interface WorkspaceSpend {
  workspace: WorkspaceView;
  cost: number;
  tokens: number;
}

export function workspaceSpend(entries: { workspace: WorkspaceView; month: UsageTotals }[]): WorkspaceSpend[] {
  return entries
    .map(({ workspace, month }) => ({ workspace, cost: month.cost_usd, tokens: month.input_tokens + month.output_tokens }))
    .filter((r) => r.cost > 0 || r.tokens > 0)
    .sort((a, b) => b.cost - a.cost);
}

export function namesLine(workspaces: WorkspaceView[]): string {
  const names = workspaces.map((w) => w.name);
  return names.slice(0, 4).join(", ") + (names.length > 4 ? ` +${names.length - 4}` : "");
}
