// The usage and limits panel of a chat (opened from its usage gauge): who the chat is signed in as,
// the plan's limits with forecasts, the per-model weekly limits, extra usage, the chat's context
// and what the conversation has spent.
import { useEffect, useState } from "react";
import { LimitCard } from "./LimitCard";
import { limitsStore, refreshIfStale, refreshLiveUsage } from "./limitsStore";
import { age, planLabel } from "./format";
import { chatSpendRecords, spendMoney } from "./spend";
import { usageCommands, type AuthStatus } from "./usageCommands";
import { contextLine, extraUsageLine, modelRows, toneOf } from "./usagePanelModel";
import "./usage.css";

interface Props {
  workspaceId: string;
  /** The chat's own account, or null when it follows the workspace's. */
  account: string | null;
  context: { percentage: number | null; tokens: { used: number; max: number | null } | null };
  sessionId: string;
  onClose: () => void;
}

const TERMS = [
  ["5-hour session", " — what you use in a 5-hour window, starting with your first message. Then it resets."],
  ["Weekly", " — a second limit over 7 days, all models together; some models also have their own."],
  ["Forecast", " — the striped part of a bar: where you'll be at the reset at your recent pace. Hover a sentence for your pace."],
  ["This chat", " — how much of this conversation Claude holds at once. When it's full, Claude summarizes older messages."],
] as const;

const resetOf = (iso: string | null | undefined) => (iso ? Math.floor(Date.parse(iso) / 1000) : null);

export function UsagePanel({ workspaceId, account, context, sessionId }: Props) {
  const usage = limitsStore((s) => s.byWorkspace[workspaceId]);
  const noLimits = limitsStore((s) => !!s.noLimits[workspaceId]);
  const refreshing = limitsStore((s) => !!s.refreshing[workspaceId]);
  const refreshError = limitsStore((s) => s.errors[workspaceId]);
  const [auth, setAuth] = useState<AuthStatus | null | "failed">(null);
  const [now, setNow] = useState(() => Math.floor(Date.now() / 1000));
  const [explain, setExplain] = useState(false);
  useEffect(() => {
    const t = setInterval(() => setNow(Math.floor(Date.now() / 1000)), 5_000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    let live = true;
    usageCommands.authStatus(workspaceId, false, account ?? undefined).then(
      (a) => live && setAuth(a),
      () => live && setAuth("failed"),
    );
    return () => {
      live = false;
    };
  }, [workspaceId, account]);
  const signedIn = auth !== null && auth !== "failed" && auth.logged_in;
  useEffect(() => {
    if (signedIn) void refreshIfStale(workspaceId, true)?.catch(() => undefined);
  }, [signedIn, workspaceId]);

  if (auth === null) return <p className="chat-pop-note cu-panel-wait">Checking Claude's sign-in…</p>;
  const who = auth !== "failed" ? auth.email || auth.auth_method : null;
  const detail = auth !== "failed" ? [planLabel(auth.subscription_type), auth.org_name].filter(Boolean).join(" · ") || "Claude Code" : "";
  const paceKey = who ?? workspaceId;
  const cards = usage
    ? [
        { label: "5-hour session", w: usage.five_hour, hours: 5, pace: `${paceKey}:5h` },
        { label: "Weekly · all models", w: usage.seven_day, hours: 168, pace: `${paceKey}:week` },
      ].filter((c) => c.w?.utilization != null)
    : [];
  const models = modelRows(usage);
  const extra = extraUsageLine(usage?.extra_usage);
  const spend = chatSpendRecords()[sessionId];

  return (
    <div className="cu-panel" data-testid="usage-panel">
      <div className="cu-group-head">
        <span className="cu-chip">{who ? who.charAt(0).toUpperCase() : "?"}</span>
        <div className="cu-who">
          <strong>{who ?? "Not signed in to Claude"}</strong>
          <span className="cu-line">
            {signedIn
              ? detail
              : auth !== "failed" && auth.cli_missing
                ? "Claude Code isn't installed (no `claude` on your PATH)."
                : account
                  ? "The account this chat runs on isn't signed in."
                  : "This workspace has its own Claude login."}
          </span>
        </div>
        {signedIn && (
          <button type="button" className="chat-pop-link" aria-expanded={explain} title="What do these mean?" aria-label="What do these mean?" onClick={() => setExplain(!explain)}>
            ⓘ
          </button>
        )}
      </div>
      {explain && (
        <div className="cu-panel-section cu-panel-terms">
          {TERMS.map(([term, text]) => (
            <span key={term} className="cu-line">
              <strong>{term}</strong>
              {text}
            </span>
          ))}
        </div>
      )}
      {refreshError && <p className="chat-pop-note is-error">{refreshError}</p>}
      {cards.length > 0 ? (
        <div className="cu-cards">
          {cards.map((c) => (
            <LimitCard key={c.label} label={c.label} pct={c.w!.utilization!} resetsAt={resetOf(c.w!.resets_at)} hours={c.hours} paceKey={c.pace} now={now} />
          ))}
        </div>
      ) : (
        <p className="chat-pop-note">
          {noLimits
            ? "Plan limits don't apply to this sign-in — it's billed by use (an API key or a cloud provider)."
            : refreshing
              ? "Loading usage…"
              : "No usage numbers yet — Claude reports them once it's running in this workspace, or press Refresh."}
        </p>
      )}
      {models.length > 0 && (
        <div className="cu-panel-section">
          <div className="cu-panel-head">By model · weekly</div>
          {models.map((m) => (
            <Meter key={m.name} label={m.name} pct={m.pct} tone={m.tone} />
          ))}
        </div>
      )}
      {extra && (
        <div className="cu-panel-section">
          {extra.bar != null && <Meter label="Extra usage" pct={Math.round(extra.bar)} tone={toneOf(extra.bar)} />}
          <span className="cu-line">{extra.text}</span>
        </div>
      )}
      {(context.percentage != null || spend) && (
        <div className="cu-panel-section">
          {context.percentage != null && <Meter label="This chat" pct={Math.round(context.percentage)} tone={toneOf(context.percentage)} title="This chat's context window" />}
          <span className="cu-line">{contextLine(context.tokens)}</span>
          {spend && (
            <span className="cu-line">
              This conversation: {spendMoney(spend.usd)} over {spend.turns === 1 ? "1 turn" : `${spend.turns} turns`}
            </span>
          )}
        </div>
      )}
      <div className="cu-panel-foot">
        <span>{refreshing ? "Getting the numbers…" : usage ? `Updated ${age(now - usage.fetched_at)} · from Claude` : "No numbers yet"}</span>
        <button
          type="button"
          className="chat-pop-link"
          disabled={refreshing}
          title="Ask Claude for fresh numbers (it's started just to ask when it isn't running here)"
          onClick={() => void refreshLiveUsage(workspaceId)}
        >
          {refreshing ? "Refreshing…" : "Refresh"}
        </button>
      </div>
    </div>
  );
}

function Meter({ label, pct, tone, title }: { label: string; pct: number; tone: string; title?: string }) {
  return (
    <div className={`cu-meter ${tone}`} title={title}>
      <span>{label}</span>
      <span className="cu-meter-bar" role="meter" aria-label={title ?? label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
        <span style={{ width: `${Math.min(100, pct)}%` }} />
      </span>
      <span className="cu-pct">{pct}%</span>
    </div>
  );
}
