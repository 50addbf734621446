// One plan limit as a card: how much is used, the bar with the share expected at the reset, when it
// resets, the forecast at the current pace and the pace itself.
import { forecastLimit, paceFromSamples } from "./pace";
import { clock, duration } from "./format";

const usedColour = (pct: number) => (pct > 90 ? "var(--danger)" : pct > 70 ? "var(--meter-warn, #f0a84a)" : "var(--meter-fill, var(--accent))");

export function LimitCard(props: { label: string; pct: number; resetsAt: number | null; hours: number; paceKey: string | null; now: number }) {
  const { label, pct, resetsAt, hours, paceKey, now } = props;
  const nowMs = now * 1000;
  const pace = paceKey ? paceFromSamples(paceKey, pct, resetsAt, nowMs) : null;
  const f = forecastLimit(pct, resetsAt, pace, nowMs, { windowHours: hours, prefer: hours > 24 ? "window" : "recent" });
  const expected = f.runsOut ? 100 : (f.pctAtReset ?? f.pct);
  const perDay = hours > 24;
  const unit = (r: number) => (perDay ? `~${Math.round(r * 24)}% a day` : `~${Math.round(r)}% an hour`);
  let forecast: string;
  if (f.measuring) forecast = "Measuring your pace — it shows after a few minutes of use.";
  else if (!f.runsOut) {
    if (f.idle) forecast = `Barely moving — stays near ${Math.round(f.pct)}% until the reset.`;
    else if (f.pctAtReset == null) forecast = "Lasts at this pace.";
    else forecast = `Lasts — about ${Math.round(f.pctAtReset)}% at the reset.`;
  } else {
    forecast = `Runs out in ~${duration(f.minutesToEmpty!)} (${clock(nowMs + f.minutesToEmpty! * 60_000, nowMs)})`;
    if (f.minutesToReset != null) forecast += ` — ${duration(f.minutesToReset - f.minutesToEmpty!)} before the reset`;
  }
  const bad = f.runsOut && (f.minutesToEmpty ?? Infinity) <= 60;
  return (
    <div className="cu-card" data-testid="usage-limit-card">
      <div className="cu-card-head">
        <span>{label}</span>
        <span className="cu-pct">{Math.round(pct)}% used</span>
      </div>
      <div className="cu-bar" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(pct)} aria-label={label}>
        {expected > pct && (
          <span className="cu-bar-expected" style={{ width: `${Math.min(100, expected)}%`, background: f.runsOut ? "var(--warning)" : usedColour(pct) }} />
        )}
        <span className="cu-bar-used" style={{ width: `${Math.min(100, pct)}%`, background: usedColour(pct) }} />
      </div>
      {resetsAt != null && (
        <div className="cu-row">
          <span>Resets</span>
          <span>
            in {duration(Math.max(0, resetsAt - now) / 60)} · {clock(resetsAt * 1000, nowMs)}
          </span>
        </div>
      )}
      <div className={`cu-row${bad ? " is-bad" : f.runsOut ? " is-warn" : ""}`}>
        <span>Forecast</span>
        <span>{forecast}</span>
      </div>
      {!f.measuring && !f.idle && f.rate != null && (
        <div className="cu-row">
          <span>Pace</span>
          <span>
            {unit(f.rate)}
            {f.basis === "recent" ? " lately" : " on average so far"}
            {f.budgetPerHour != null && ` · up to ${perDay ? `${Math.round(f.budgetPerHour * 24)}% a day` : `${Math.round(f.budgetPerHour)}% an hour`} lasts until the reset`}
          </span>
        </div>
      )}
    </div>
  );
}
