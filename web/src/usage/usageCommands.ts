// The back-end commands of agent accounts, status and usage, with their answers' shapes.
import { invoke } from "../ipc/bridge";

export interface AuthStatus {
  logged_in: boolean;
  email: string | null;
  auth_method: string | null;
  org_name: string | null;
  subscription_type: string | null;
  cli_missing: boolean;
}

export interface StatusReading {
  available: boolean;
  last_updated_at: number | null;
  model_name: string | null;
  session_id: string | null;
  version: string | null;
  exceeds_200k_tokens: boolean;
  context_used_pct: number | null;
  context_remaining_pct: number | null;
  five_hour_pct: number | null;
  five_hour_resets_at: number | null;
  seven_day_pct: number | null;
  seven_day_resets_at: number | null;
  seven_day_opus_pct: number | null;
  seven_day_opus_resets_at: number | null;
  seven_day_sonnet_pct: number | null;
  seven_day_sonnet_resets_at: number | null;
}

export interface DayUsage {
  date: string;
  tokens: number;
  costUsd: number;
  requests: number;
}

export interface UsageTotals {
  input_tokens: number;
  output_tokens: number;
  cache_creation_tokens: number;
  cache_read_tokens: number;
  cost_usd: number;
}

export interface UsageReport {
  today: UsageTotals;
  week: UsageTotals;
  month: UsageTotals;
  all_time: UsageTotals;
  by_model: Record<string, UsageTotals>;
  sessions_scanned: number;
}

export interface AccountEntry {
  key: string;
  email: string | null;
  organization: string | null;
  workspaceId: string | null;
}

export const usageCommands = {
  authStatus: (workspaceId: string, force = false, account?: string) =>
    invoke<AuthStatus>("claude_auth_status", { workspaceId, force, account: account ?? null }),
  statusRead: (workspaceId: string) => invoke<StatusReading>("claude_status_read", { workspaceId }),
  /** The readings of those workspaces whose agent has written a status line; the others are left out. */
  statusReadAll: (workspaceIds: string[]) => invoke<Record<string, StatusReading>>("claude_status_read_all", { workspaceIds }),
  liveUsage: (workspaceId: string) => invoke<{ answer: unknown; fetchedAt: number }>("claude_live_usage", { workspaceId }),
  usageDaily: (days: number) => invoke<DayUsage[]>("usage_daily", { days }),
  claudeUsage: (workspaceId: string) => invoke<UsageReport>("claude_usage", { workspaceId }),
  accountsList: () => invoke<{ accounts: AccountEntry[]; defaults: Record<string, string> }>("claude_accounts_list"),
  accountAdd: () => invoke<string>("claude_account_add"),
  accountRemove: (key: string) => invoke<null>("claude_account_remove", { key }),
  accountSetDefault: (workspaceId: string, key: string | null) =>
    invoke<null>("claude_account_set_default", { workspaceId, key }),
};
