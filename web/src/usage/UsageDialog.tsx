// The "Usage & limits" dialog: every sign-in's plan limits with forecasts, and the estimated spend
// of the last 30 days across all workspaces.
import { useEffect, useMemo, useRef, useState } from "react";
import { commands, type WorkspaceView } from "../ipc/commands";
import { useModal } from "../common/modal";
import { useFocusTrap } from "../common/focusTrap";
import { Segmented } from "../common/controls";
import { useWorkspaceState } from "../state/workspaceState";
import { limitsStore, refreshLiveUsage } from "./limitsStore";
import { startWorkspaceSignIn } from "./accountsStore";
import { LimitCard } from "./LimitCard";
import { VENDOR_HOST, age, money, tokens } from "./format";
import { usageCommands, type AuthStatus, type DayUsage, type StatusReading, type UsageTotals } from "./usageCommands";
import {
  API_KEY,
  API_KEY_SIGN_IN,
  NOT_SIGNED_IN,
  buildGroups,
  setsApiKey,
  dayValue,
  daySeries,
  namesLine,
  spendSummary,
  workspaceSpend,
  type AccountGroup,
  type DialogRow,
} from "./usageDialogModel";
import "./usage.css";

const POLL_MS = 8_000;

function useNow(): number {
  const [now, setNow] = useState(() => Math.floor(Date.now() / 1000));
  useEffect(() => {
    const timer = setInterval(() => setNow(Math.floor(Date.now() / 1000)), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function UsageDialog({ onClose }: { onClose: () => void }) {
  useModal();
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, true);
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const live = limitsStore((s) => s.byWorkspace);
  const now = useNow();
  const [answers, setAnswers] = useState<Record<string, { auth: AuthStatus | null; status: StatusReading | null; apiKey: boolean }>>({});
  const [loading, setLoading] = useState(true);
  const [daily, setDaily] = useState<DayUsage[] | null>(null);
  const [byWorkspace, setByWorkspace] = useState<{ workspace: WorkspaceView; month: UsageTotals }[]>([]);
  const [refreshing, setRefreshing] = useState(false);

  const ids = workspaces.map((w) => w.id).join("\n");
  useEffect(() => {
    let alive = true;
    const pass = async () => {
      const list = useWorkspaceState.getState().workspaces;
      const results = await Promise.all(
        list.map(async (w) => {
          const [auth, status, env] = await Promise.all([
            usageCommands.authStatus(w.id).catch(() => null),
            usageCommands.statusRead(w.id).catch(() => null),
            commands.workspaceGetEnvVars(w.id).catch(() => null),
          ]);
          return [w.id, { auth, status, apiKey: setsApiKey(env) }] as const;
        }),
      );
      if (!alive) return;
      setAnswers(Object.fromEntries(results));
      setLoading(false);
    };
    void pass();
    const timer = setInterval(() => void pass(), POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [ids]);

  useEffect(() => {
    let alive = true;
    usageCommands
      .usageDaily(30)
      .catch(() => [] as DayUsage[])
      .then((rows) => alive && setDaily(rows));
    const list = useWorkspaceState.getState().workspaces;
    void Promise.all(
      list.map((w) =>
        usageCommands
          .claudeUsage(w.id)
          .then((r) => ({ workspace: w, month: r.month }))
          .catch(() => null),
      ),
    ).then((rows) => alive && setByWorkspace(rows.filter((r): r is { workspace: WorkspaceView; month: UsageTotals } => !!r)));
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  const rows: DialogRow[] = workspaces.map((w) => ({
    workspace: w,
    auth: answers[w.id]?.auth ?? null,
    status: answers[w.id]?.status ?? null,
    live: live[w.id] ?? null,
    apiKey: answers[w.id]?.apiKey ?? false,
  }));
  const groups = buildGroups(rows);
  const signedIn = groups.filter((g) => g.email);

  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    const firsts = new Map<string, string>();
    for (const r of rows) {
      const key = r.auth?.email ?? r.workspace.id;
      if (!firsts.has(key)) firsts.set(key, r.workspace.id);
    }
    await Promise.all([...firsts.values()].map((id) => refreshLiveUsage(id)));
    setRefreshing(false);
  };

  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="modal cu" role="dialog" aria-modal="true" aria-label="Usage and limits" data-testid="usage-dialog">
        <header className="cu-head">
          <div>
            <h2>Usage &amp; limits</h2>
            <p className="cu-sub">
              {signedIn.length
                ? `${signedIn.length} Claude ${signedIn.length === 1 ? "login" : "logins"} across your workspaces.`
                : "Claude's plan limits and estimated spend, for every workspace."}
            </p>
          </div>
          <div className="cu-head-actions">
            <button
              className="quiet-lib-btn"
              disabled={refreshing || !signedIn.length}
              data-tip={`Fetch fresh numbers from ${VENDOR_HOST}\nrate-limited — use sparingly`}
              onClick={() => void refresh()}
              data-testid="usage-refresh"
            >
              {refreshing ? (
                <>
                  <span className="cu-spin" aria-hidden="true" />
                  Fetching…
                </>
              ) : (
                "Refresh"
              )}
            </button>
            <button className="quiet-icon-btn cu-esc" aria-label="Close" onClick={onClose}>
              esc
            </button>
          </div>
        </header>
        <div className="cu-body">
          {loading && !groups.some((g) => g.email) && workspaces.length > 0 ? (
            <>
              <div className="cu-skeleton" />
              <div className="cu-skeleton" />
            </>
          ) : workspaces.length === 0 ? (
            <div className="cu-empty">
              <strong>No workspaces yet</strong>
              <span>Limits and spend show up here once a workspace runs Claude.</span>
            </div>
          ) : (
            groups.map((g) => <GroupSection key={g.key} group={g} now={now} onClose={onClose} />)
          )}
          {workspaces.length > 0 && <SpendSection daily={daily} byWorkspace={byWorkspace} />}
        </div>
        <footer className="cu-foot">
          Limits come live from {VENDOR_HOST}, or from Claude Code's statusline. Spend is estimated from local session logs at API
          prices — plans don't bill per token.
        </footer>
      </div>
    </div>
  );
}

function GroupSection({ group, now, onClose }: { group: AccountGroup; now: number; onClose: () => void }) {
  const names = namesLine(group.workspaces);
  const all = group.workspaces.map((w) => w.name).join(", ");
  if (group.key === API_KEY) {
    return (
      <section className="cu-group" data-testid="usage-group">
        <div className="cu-group-head">
          <span className="cu-chip">{API_KEY_SIGN_IN.chip}</span>
          <div className="cu-who">
            <strong>{API_KEY_SIGN_IN.title}</strong>
            <span className="cu-line" title={all}>
              {group.workspaces.length === 1 ? "1 workspace" : `${group.workspaces.length} workspaces`} · {names}
            </span>
          </div>
        </div>
        <p className="cu-note">{API_KEY_SIGN_IN.note}</p>
      </section>
    );
  }
  if (group.key === NOT_SIGNED_IN) {
    const first = group.workspaces[0];
    return (
      <section className="cu-group" data-testid="usage-group">
        <div className="cu-group-head">
          <span className="cu-chip">?</span>
          <div className="cu-who">
            <strong>Not signed in to Claude</strong>
            <span className="cu-line" title={all}>
              {group.workspaces.length === 1 ? "1 workspace" : `${group.workspaces.length} workspaces`} · {names}
            </span>
          </div>
          <button
            className="quiet-lib-btn"
            onClick={() => {
              onClose();
              startWorkspaceSignIn(first.id);
              window.dispatchEvent(new CustomEvent("caldrow:open-workspace", { detail: { id: first.id } }));
            }}
          >
            Log in to Claude
          </button>
        </div>
        <p className="cu-note">Each workspace keeps its own Claude login. Log in once in one of these and its limits appear here.</p>
      </section>
    );
  }
  const s = group.status;
  const l = group.live;
  const reset = (iso: string | null | undefined, fallback: number | null | undefined) => (iso ? Math.floor(Date.parse(iso) / 1000) : (fallback ?? null));
  const cards = [
    { label: "5-hour session", pct: l?.five_hour?.utilization ?? s?.five_hour_pct, reset: reset(l?.five_hour?.resets_at, s?.five_hour_resets_at), hours: 5, pace: `${group.email}:5h` },
    { label: "Weekly · all models", pct: l?.seven_day?.utilization ?? s?.seven_day_pct, reset: reset(l?.seven_day?.resets_at, s?.seven_day_resets_at), hours: 168, pace: `${group.email}:week` },
    { label: "Weekly · Sonnet", pct: l?.seven_day_sonnet?.utilization ?? s?.seven_day_sonnet_pct, reset: reset(l?.seven_day_sonnet?.resets_at, s?.seven_day_sonnet_resets_at), hours: 168, pace: null },
    { label: "Weekly · Opus", pct: l?.seven_day_opus?.utilization ?? s?.seven_day_opus_pct, reset: reset(l?.seven_day_opus?.resets_at, s?.seven_day_opus_resets_at), hours: 168, pace: null },
  ].filter((c) => c.pct != null);
  const detail = [group.plan, group.org, group.model].filter(Boolean).join(" · ") || "Claude Code";
  return (
    <section className="cu-group" data-testid="usage-group">
      <div className="cu-group-head">
        <span className="cu-chip">{group.email!.charAt(0).toUpperCase()}</span>
        <div className="cu-who">
          <strong>{group.email}</strong>
          <span className="cu-line" title={all}>
            {detail} · {names}
          </span>
        </div>
        {l ? (
          <span className="cu-source">
            <span className="cu-live-dot" />
            Live · {VENDOR_HOST} · {age(now - l.fetched_at)}
          </span>
        ) : s?.last_updated_at != null ? (
          <span className="cu-source">Statusline · {age(now - s.last_updated_at)}</span>
        ) : null}
      </div>
      {cards.length ? (
        <div className="cu-cards">
          {cards.map((c) => (
            <LimitCard key={c.label} label={c.label} pct={c.pct!} resetsAt={c.reset} hours={c.hours} paceKey={c.pace} now={now} />
          ))}
        </div>
      ) : (
        <p className="cu-note">No limits reported yet — they arrive with Claude's first reply in one of these workspaces, or press Refresh.</p>
      )}
    </section>
  );
}

function SpendSection({ daily, byWorkspace }: { daily: DayUsage[] | null; byWorkspace: { workspace: WorkspaceView; month: UsageTotals }[] }) {
  const [mode, setMode] = useState<"chart" | "table">("chart");
  const days = useMemo(() => daySeries(daily ?? [], new Date()), [daily]);
  const summary = spendSummary(days);
  const value = (n: number) => (summary.money ? money(n) : tokens(n));
  const spend = workspaceSpend(byWorkspace);
  const hasAny = summary.activeDays > 0;
  const top = Math.max(0, ...days.map((d) => dayValue(d, summary.money)));
  return (
    <section className="cu-spend" data-testid="usage-spend">
      <div className="cu-spend-head">
        <h3>Estimated spend · last 30 days</h3>
        {daily && hasAny && (
          <Segmented
            label="Show as"
            value={mode}
            onChange={setMode}
            options={[
              { value: "chart", label: "Chart" },
              { value: "table", label: "Table" },
            ]}
          />
        )}
      </div>
      {!daily ? (
        <>
          <div className="cu-chart is-skeleton">
            {Array.from({ length: 30 }, (_, i) => (
              <span key={i} className="cu-col" style={{ height: `${18 + ((i * 37) % 60)}%` }} />
            ))}
          </div>
          <p className="cu-note">Scanning session logs…</p>
        </>
      ) : !hasAny ? (
        <div className="cu-empty">
          <strong>No Claude activity this month</strong>
          <span>Spend is read from the session logs Claude Code writes in each workspace.</span>
        </div>
      ) : (
        <>
          <div className="cu-tiles">
            <div className="cu-tile">
              <span>Total</span>
              <strong>{value(summary.total)}</strong>
              <small>
                {summary.money ? `${tokens(summary.totalTokens)} tokens` : "tokens"} · {summary.activeDays} active{" "}
                {summary.activeDays === 1 ? "day" : "days"}
              </small>
            </div>
            <div className="cu-tile">
              <span>Per active day</span>
              <strong>{value(summary.perDay)}</strong>
              <small>on average</small>
            </div>
            <div className="cu-tile">
              <span>Busiest day</span>
              <strong>{summary.busiest ? value(dayValue(summary.busiest, summary.money)) : "—"}</strong>
              <small>{summary.busiest && `${summary.busiest.label} · ${summary.busiest.requests} turns`}</small>
            </div>
          </div>
          {mode === "chart" ? (
            <>
              <div
                className="cu-chart"
                role="img"
                aria-label={`Daily ${summary.money ? "spend" : "tokens"}, ${days[0].label} to ${days[29].label}; busiest ${summary.busiest?.label}, ${value(top)}.`}
              >
                {days.map((d, i) => {
                  const v = dayValue(d, summary.money);
                  const h = v > 0 ? Math.max(3, (v / top) * 100) : 0;
                  const busiest = d === summary.busiest;
                  const tip = `${d.label}${i === 29 ? " (today)" : ""}\n${
                    v > 0 ? `${summary.money ? `${money(d.cost)} · ` : ""}${tokens(d.tokens)} tokens · ${d.requests} turns` : "no activity"
                  }`;
                  return (
                    <span key={d.date} className={`cu-col-slot${i === 29 ? " is-today" : ""}${busiest ? " is-max" : ""}`} data-tip={tip}>
                      {busiest && <em>{value(v)}</em>}
                      <span className="cu-col" style={{ height: `${h}%` }} />
                    </span>
                  );
                })}
              </div>
              <div className="cu-axis">
                <span>{days[0].label}</span>
                <span>{days[15].label}</span>
                <span>Today</span>
              </div>
            </>
          ) : (
            <table className="cu-table">
              <thead>
                <tr>
                  <th>Day</th>
                  {summary.money && <th>Spend</th>}
                  <th>Tokens</th>
                  <th>Turns</th>
                </tr>
              </thead>
              <tbody>
                {days
                  .filter((d) => d.cost > 0 || d.tokens > 0)
                  .reverse()
                  .map((d) => (
                    <tr key={d.date}>
                      <td>{d.label}</td>
                      {summary.money && <td>{money(d.cost)}</td>}
                      <td>{tokens(d.tokens)}</td>
                      <td>{d.requests}</td>
                    </tr>
                  ))}
              </tbody>
            </table>
          )}
          {spend.length > 0 && (
            <div className="cu-by-ws">
              <h4>By workspace</h4>
              {spend.map((r) => {
                const v = summary.money ? r.cost : r.tokens;
                const max = summary.money ? spend[0].cost : Math.max(...spend.map((x) => x.tokens));
                const total = spend.reduce((s, x) => s + (summary.money ? x.cost : x.tokens), 0);
                return (
                  <div key={r.workspace.id} className="cu-ws-row">
                    <span className="cu-ws-name">{r.workspace.name}</span>
                    <span className="cu-ws-bar">
                      <span style={{ width: `${max > 0 ? (v / max) * 100 : 0}%` }} />
                    </span>
                    <span className="cu-ws-value">{value(v)}</span>
                    <small>
                      {summary.money ? `${tokens(r.tokens)} tok · ` : ""}
                      {total > 0 ? Math.round((v / total) * 100) : 0}%
                    </small>
                  </div>
                );
              })}
            </div>
          )}
        </>
      )}
    </section>
  );
}
