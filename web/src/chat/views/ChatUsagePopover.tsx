// The content of a chat's usage popover (opened from its usage gauge): who the chat is signed in
// as, the plan's limits with forecasts, the per-model weekly limits, extra usage, the chat's
// context and what the conversation has used so far.
import { useEffect, useRef, useState } from "react";
import { signIn as signInChat } from "../operations";
import { useChatStore } from "../store";
import { isChatRunning } from "../transport";
import { limitsStore, refreshIfStale } from "../../usage/limitsStore";
import { paceFromSamples } from "../../usage/pace";
import { chatSpendRecords } from "../../usage/spend";
import { contextLine, extraUsageView, limitRow, modelRows, popoverAge, spendView, takeLegend, type LimitRow, type Tone } from "../../usage/chatUsagePopoverModel";
import { useWorkspaceUsage } from "../../usage/workspaceUsage";
import { API_KEY_SIGN_IN } from "../../usage/usageDialogModel";
import "../../usage/usage.css";

const CLOCK_MS = 5_000;

export interface ChatUsagePopoverProps {
  /** The chat's session id. */
  chatId: string;
  workspaceId: string;
  /** The chat's extra Claude account, or null when it runs on the workspace's own login. */
  account?: string | null;
  onClose: () => void;
}

function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(t);
  }, []);
  return now;
}

function Bar({ pct, expected, tone, label }: { pct: number; expected?: number | null; tone: Tone; label: string }) {
  return (
    <span className={`quiet-limit-bar ${tone}`} role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct} aria-label={label}>
      {expected != null && expected > pct && <span className="quiet-limit-ahead" style={{ width: `${Math.min(100, expected)}%` }} />}
      <span className="quiet-limit-used" style={{ width: `${Math.min(100, Math.max(0, pct))}%` }} />
    </span>
  );
}

function LimitRowView({ row }: { row: LimitRow }) {
  return (
    <div className="cup-row" data-testid="chat-usage-row">
      <div className="cup-row-head">
        <span>{row.label}</span>
        <span className="cup-pct">{row.pct}%</span>
      </div>
      <Bar pct={row.pct} expected={row.expected} tone={row.tone} label={row.label} />
      <span className="cup-row-text" title={row.tooltip || undefined}>
        {row.text}
      </span>
    </div>
  );
}

const TERMS: [string, string][] = [
  ["5-hour session", " — what you use in a 5-hour window, starting with your first message. Then it resets."],
  ["Weekly", " — a second limit over 7 days, all models together; some models also have their own."],
  ["Forecast", " — the striped part of a bar: where you'll be at the reset at your recent pace. Hover a sentence for your pace."],
  ["This chat", " — how much of this conversation Claude holds at once. When it's full, Claude summarizes older messages."],
];

export function ChatUsagePopover({ chatId, workspaceId, account = null, onClose }: ChatUsagePopoverProps) {
  const u = useWorkspaceUsage(workspaceId, account);
  const now = useClock();
  const chatContext = useChatStore((s) => s.chats[chatId]?.contextPct ?? null);
  const agentSession = useChatStore((s) => s.chats[chatId]?.sessionId ?? null);
  const contextTokens = limitsStore((s) => s.contextTokens[chatId] ?? null);
  const [explain, setExplain] = useState(false);
  const legend = useRef<boolean | null>(null);

  useEffect(() => {
    if (u.signedIn) void refreshIfStale(workspaceId, isChatRunning(chatId))?.catch(() => undefined);
  }, [u.signedIn, workspaceId, chatId]);

  if (!u.answered) return <p className="cup-wait">Checking Claude's sign-in…</p>;

  const hasNumbers = u.five.pct != null || u.week.pct != null;
  const rows = hasNumbers
    ? [
        { label: "5-hour session", m: u.five, hours: 5, pace: `${u.paceId}:5h` },
        { label: "Weekly · all models", m: u.week, hours: 168, pace: `${u.paceId}:week` },
      ]
        .filter((r) => r.m.pct != null)
        .map((r) => limitRow(r.label, r.m.pct!, r.m.resetsAt, r.hours, paceFromSamples(r.pace, r.m.pct!, r.m.resetsAt, now), now))
    : [];
  if (legend.current == null && rows.some((r) => r.expected != null)) legend.current = takeLegend(rows);
  const models = hasNumbers ? modelRows(u.sonnet, u.opus, u.live?.model_scoped, now) : [];
  const extra = extraUsageView(u.live?.extra_usage);
  const contextPct = chatContext ?? u.contextPct;
  const record = agentSession ? chatSpendRecords()[agentSession] : undefined;
  // A key is of no use without Claude Code: then the popover says it isn't installed.
  const onKey = u.apiKey && !u.cliMissing;
  const spend = record ? spendView(record, u.noLimits || onKey) : null;
  const letter = onKey ? API_KEY_SIGN_IN.chip : u.identity?.charAt(0).toUpperCase() || "?";
  const detail = [u.plan, u.org, u.modelName].filter(Boolean).join(" · ") || "Claude Code";
  const nowSec = Math.floor(now / 1000);
  const footer =
    u.live
      ? `Updated ${popoverAge(nowSec - u.live.fetched_at)} · from Claude`
      : u.status?.available && u.status.last_updated_at != null && hasNumbers
        ? `Updated ${popoverAge(nowSec - u.status.last_updated_at)} · from Claude's status line`
        : u.refreshing
          ? "Getting the numbers…"
          : "No numbers yet";

  return (
    <div className="cup" data-testid="chat-usage-popover">
      <div className="cup-who">
        <span className="cu-chip" aria-hidden>
          {letter}
        </span>
        <div className="cup-who-text">
          <span className="cup-name">
            <strong>{u.signedIn ? u.identity : onKey ? API_KEY_SIGN_IN.title : "Not signed in to Claude"}</strong>
            {u.signedIn && (
              <span className="cup-check" aria-label="Signed in" title="Signed in">
                ✓
              </span>
            )}
          </span>
          <span className="cup-dim">
            {u.signedIn
              ? detail
              : onKey
                ? API_KEY_SIGN_IN.note
                : u.cliMissing
                  ? "Claude Code isn't installed (no `claude` on your PATH)."
                  : account
                    ? "The account this chat runs on isn't signed in."
                    : "This workspace has its own Claude login."}
          </span>
        </div>
        {u.signedIn && (
          <button type="button" className="quiet-icon-btn cup-info" aria-expanded={explain} aria-label="What do these mean?" title="What do these mean?" onClick={() => setExplain((v) => !v)}>
            ?
          </button>
        )}
      </div>
      {u.signedIn && explain && (
        <dl className="cup-terms">
          {TERMS.map(([term, text]) => (
            <div key={term}>
              <dt>{term}</dt>
              <dd>{text}</dd>
            </div>
          ))}
        </dl>
      )}
      {u.error && (
        <p className="cup-error" role="status">
          {u.error}
        </p>
      )}
      {!u.signedIn && !u.cliMissing && !onKey && (
        <>
          <button
            type="button"
            className="quiet-lib-btn"
            onClick={() => {
              u.signIn(() => signInChat(chatId));
              onClose();
            }}
          >
            Log in to Claude
          </button>
          {u.signInPending && <p className="cup-dim">Finish the login in the new terminal — this updates when it's done.</p>}
        </>
      )}
      {hasNumbers ? (
        <section className="cup-limits">
          {rows.map((r) => (
            <LimitRowView key={r.label} row={r} />
          ))}
          {legend.current && (
            <p className="cup-legend">
              <span className="cup-mark is-used" aria-hidden /> used · <span className="cup-mark is-ahead" aria-hidden /> expected by the reset
            </p>
          )}
          {models.length > 0 && (
            <div className="cup-models">
              <h4>By model · weekly</h4>
              {models.map((m) => (
                <div key={m.name} className="cup-model" title={m.tooltip ?? undefined}>
                  <span>{m.name}</span>
                  <Bar pct={m.pct} tone={m.tone} label={m.name} />
                  <span className="cup-pct">{m.pct}%</span>
                </div>
              ))}
            </div>
          )}
        </section>
      ) : onKey ? null : u.noLimits ? (
        <p className="cup-dim">Plan limits don't apply to this sign-in — it's billed by use (an API key or a cloud provider).</p>
      ) : u.refreshing ? (
        <div className="cu-skeleton" role="status" aria-label="Loading usage" />
      ) : (
        <p className="cup-dim">No usage numbers yet — Claude reports them once it's running in this workspace, or press Refresh.</p>
      )}
      {extra && (
        <div className="cup-extra">
          {extra.bar != null && (
            <div className="cup-model">
              <span>Extra usage</span>
              <Bar pct={Math.round(extra.bar)} tone="is-ok" label="Extra usage" />
            </div>
          )}
          <span className="cup-dim">{extra.line}</span>
        </div>
      )}
      {(contextPct != null || spend) && (
        <section className="cup-chat">
          {contextPct != null && (
            <div className="cup-model">
              <span>This chat</span>
              <Bar pct={Math.round(Math.min(100, contextPct))} tone={contextPct > 90 ? "is-bad" : contextPct >= 80 ? "is-warn" : "is-ok"} label="This chat's context window" />
              <span className="cup-pct">{Math.round(contextPct)}%</span>
            </div>
          )}
          <span className="cup-dim">{contextLine(contextTokens)}</span>
          {spend && (
            <div className="cup-spend">
              <div className="cup-row-head">
                <span>Used so far</span>
                {spend.money && <strong title="What the same work would cost at Claude's API prices">{spend.money}</strong>}
              </div>
              <span>{spend.line}</span>
              <span className="cup-dim">{spend.note}</span>
            </div>
          )}
        </section>
      )}
      <footer className="cup-foot">
        <span>{footer}</span>
        <button
          type="button"
          className="quiet-lib-btn"
          disabled={u.refreshing}
          title="Ask Claude for fresh numbers (it's started just to ask when it isn't running here)"
          onClick={u.refresh}
        >
          {u.refreshing ? "Refreshing…" : "Refresh"}
        </button>
      </footer>
    </div>
  );
}
