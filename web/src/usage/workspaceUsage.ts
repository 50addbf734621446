// The usage model of one workspace (and, for a chat on an extra account, that account) while a
// usage view shows it: the sign-in answer, whether the workspace's environment gives Claude an API
// key, the status line, the live numbers of `limitsStore`, pace samples, and the sign-in action with
// its polling until the login lands.
import { useCallback, useEffect, useState } from "react";
import { create } from "zustand";
import { commands } from "../ipc/commands";
import { toast } from "../common/toasts";
import { limitsStore, refreshLiveUsage, type LimitWindow } from "./limitsStore";
import { VENDOR_HOST, methodLabel, planLabel } from "./format";
import { recordPaceSample } from "./pace";
import { usageCommands, type AuthStatus, type StatusReading } from "./usageCommands";
import type { Measured } from "./chatUsagePopoverModel";
import { setsApiKey } from "./usageDialogModel";

const AUTH_POLL_MS = 30_000;
const STATUS_POLL_MS = 4_000;
const SIGN_IN_POLL_MS = 4_000;
const SIGN_IN_WAIT_MS = 300_000;

// Sign-in answers for the front end's lifetime: the next view of the same workspace starts with them.
const authCache = new Map<string, AuthStatus>();
const ownEmails = new Map<string, string>();
// Whether each workspace's environment sets ANTHROPIC_API_KEY, as last read.
const apiKeys = new Map<string, boolean>();

const cacheKey = (workspaceId: string, account: string | null) => (account ? `${workspaceId}\n${account}` : workspaceId);

/** The e-mail the workspace's own Claude login answered with, when a usage view has asked. */
export const workspaceEmail = (workspaceId: string): string | null => ownEmails.get(workspaceId) ?? null;

// Sign-ins under way, by the same key: they outlive the popover that started them, which closes
// as the login begins, so the next one opened shows the login as pending and keeps polling.
const useSignInDeadlines = create<Record<string, number>>()(() => ({}));

function setDeadline(key: string, at: number | null): void {
  useSignInDeadlines.setState((s) => {
    const next = { ...s };
    if (at == null) delete next[key];
    else next[key] = at;
    return next;
  }, true);
}

export function resetWorkspaceUsageCache(): void {
  authCache.clear();
  ownEmails.clear();
  apiKeys.clear();
  useSignInDeadlines.setState({}, true);
}

export interface WorkspaceUsage {
  answered: boolean;
  signedIn: boolean;
  /** Not logged in, and the workspace's environment gives Claude an API key: its chats run on it. */
  apiKey: boolean;
  cliMissing: boolean;
  identity: string | null;
  plan: string;
  org: string | null;
  modelName: string | null;
  five: Measured;
  week: Measured;
  opus: Measured;
  sonnet: Measured;
  contextPct: number | null;
  live: ReturnType<typeof limitsStore.getState>["byWorkspace"][string] | null;
  status: StatusReading | null;
  error: string | null;
  refreshing: boolean;
  noLimits: boolean;
  signInPending: boolean;
  paceId: string;
  signIn: (start: () => Promise<void> | void) => void;
  refresh: () => void;
}

const liveReset = (w: LimitWindow | null | undefined): number | null => (w?.resets_at ? Math.floor(Date.parse(w.resets_at) / 1000) : null);

function measured(live: LimitWindow | null | undefined, pct: number | null | undefined, resetsAt: number | null | undefined): Measured {
  return { pct: live?.utilization ?? pct ?? null, resetsAt: liveReset(live) ?? resetsAt ?? null };
}

export function useWorkspaceUsage(workspaceId: string, account: string | null = null): WorkspaceUsage {
  const key = cacheKey(workspaceId, account);
  const [auth, setAuth] = useState<AuthStatus | null>(() => authCache.get(key) ?? null);
  const [apiKey, setApiKey] = useState<boolean | null>(() => apiKeys.get(workspaceId) ?? null);
  const [status, setStatus] = useState<{ workspaceId: string; reading: StatusReading } | null>(null);
  const deadline = useSignInDeadlines((s) => s[key] ?? null);
  const live = limitsStore((s) => s.byWorkspace[workspaceId] ?? null);
  const error = limitsStore((s) => s.errors[workspaceId] ?? null);
  const refreshing = limitsStore((s) => !!s.refreshing[workspaceId]);
  const noLimits = limitsStore((s) => !!s.noLimits[workspaceId]);

  const ask = useCallback(
    async (force: boolean) => {
      try {
        const answer = await usageCommands.authStatus(workspaceId, force, account ?? undefined);
        authCache.set(key, answer);
        if (!account && answer.logged_in && answer.email) ownEmails.set(workspaceId, answer.email);
        return answer;
      } catch {
        return null;
      }
    },
    [workspaceId, account, key],
  );

  useEffect(() => {
    let alive = true;
    setAuth(authCache.get(key) ?? null);
    setApiKey(apiKeys.get(workspaceId) ?? null);
    const take = (force: boolean) => {
      void ask(force).then((a) => alive && a && setAuth(a));
      void commands
        .workspaceGetEnvVars(workspaceId)
        .then(setsApiKey, () => false)
        .then((set) => {
          apiKeys.set(workspaceId, set);
          if (alive) setApiKey(set);
        });
    };
    take(false);
    const every = setInterval(() => take(false), AUTH_POLL_MS);
    const onFocus = () => take(true);
    window.addEventListener("focus", onFocus);
    const read = () =>
      void usageCommands.statusRead(workspaceId).then(
        (reading) => alive && setStatus({ workspaceId, reading }),
        () => undefined,
      );
    read();
    const statusEvery = setInterval(read, STATUS_POLL_MS);
    return () => {
      alive = false;
      clearInterval(every);
      clearInterval(statusEvery);
      window.removeEventListener("focus", onFocus);
    };
  }, [workspaceId, account, key, ask]);

  const signedIn = !!auth?.logged_in;
  useEffect(() => {
    if (deadline != null && signedIn) setDeadline(key, null);
    if (deadline == null || signedIn) return;
    let alive = true;
    const poll = setInterval(() => {
      if (Date.now() >= deadline) setDeadline(key, null);
      else void ask(true).then((a) => alive && a && setAuth(a));
    }, SIGN_IN_POLL_MS);
    return () => {
      alive = false;
      clearInterval(poll);
    };
  }, [deadline, signedIn, ask, key]);

  const s = status?.workspaceId === workspaceId ? status.reading : null;
  const five = measured(live?.five_hour, s?.five_hour_pct, s?.five_hour_resets_at);
  const week = measured(live?.seven_day, s?.seven_day_pct, s?.seven_day_resets_at);
  const paceId = (signedIn && auth?.email) || workspaceId;

  useEffect(() => {
    const now = Date.now();
    if (five.pct != null) recordPaceSample(`${paceId}:5h`, five.pct, now);
    if (week.pct != null) recordPaceSample(`${paceId}:week`, week.pct, now);
  }, [paceId, five.pct, week.pct]);

  const signIn = useCallback(
    (start: () => Promise<void> | void) => {
      if (auth?.cli_missing) {
        toast.error("Claude Code isn't installed", `Install it from ${VENDOR_HOST}, then try again.`);
        return;
      }
      setDeadline(key, Date.now() + SIGN_IN_WAIT_MS);
      void start();
    },
    [auth, key],
  );

  return {
    // Not logged in is only an answer once the environment has told whether a key stands in.
    answered: auth != null && (signedIn || apiKey != null),
    signedIn,
    apiKey: !signedIn && !!apiKey,
    cliMissing: !!auth?.cli_missing,
    identity: auth ? auth.email || (auth.logged_in ? methodLabel(auth.auth_method) : null) : null,
    plan: planLabel(auth?.subscription_type),
    org: auth?.org_name ?? null,
    modelName: s?.model_name ?? null,
    five,
    week,
    opus: measured(live?.seven_day_opus, s?.seven_day_opus_pct, s?.seven_day_opus_resets_at),
    sonnet: measured(live?.seven_day_sonnet, s?.seven_day_sonnet_pct, s?.seven_day_sonnet_resets_at),
    contextPct: s?.context_used_pct ?? null,
    live,
    status: s,
    error,
    refreshing,
    noLimits,
    signInPending: deadline != null && !signedIn,
    paceId,
    signIn,
    refresh: () => void refreshLiveUsage(workspaceId),
  };
}
