// The limit line in the board-run sheet and on an open task: how close the workspace's Claude
// account is to its plan limits before more work goes to it.
import { useEffect, useState } from "react";
import { limitVerdict, limitsStore, refreshIfStale } from "./limitsStore";
import { limitLineParts } from "./limitLine";

const CLOCK_MS = 30_000;
const ASK_EVERY_MS = 60_000;
const lastAsked = new Map<string, number>();

/** Asks for fresh numbers at most once a minute per workspace, whichever line asks. */
function refreshNow(workspaceId: string, now: number): void {
  if (now - (lastAsked.get(workspaceId) ?? -Infinity) < ASK_EVERY_MS) return;
  lastAsked.set(workspaceId, now);
  void refreshIfStale(workspaceId, false, now)?.catch(() => undefined);
}

export function LimitLine({ workspaceId, bare = false }: { workspaceId: string | null | undefined; bare?: boolean }) {
  const [now, setNow] = useState(() => Date.now());
  const usage = limitsStore((s) => (workspaceId ? s.byWorkspace[workspaceId] : undefined));
  const hit = limitsStore((s) => (workspaceId ? s.hits[workspaceId] : undefined));
  const noLimits = limitsStore((s) => !!workspaceId && !!s.noLimits[workspaceId]);
  const refreshing = limitsStore((s) => !!workspaceId && !!s.refreshing[workspaceId]);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    if (workspaceId && !noLimits) refreshNow(workspaceId, now);
  }, [workspaceId, noLimits, now]);
  if (!workspaceId || noLimits) return null;
  const parts = limitLineParts(usage, limitVerdict(usage, hit, now), refreshing, now);
  if (!parts) return null;
  return (
    <p className="limit-line" title="This workspace's Claude account — its plan limits" aria-label="This workspace's Claude plan limits" data-testid="limit-line">
      {!bare && (
        <svg className="limit-line-icon" viewBox="0 0 16 16" width="12" height="12" aria-hidden>
          <path d="M2.5 11.5a5.5 5.5 0 1 1 11 0" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          <path d="M8 11.5 10.5 7" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
      )}
      {parts.map((p, i) => (
        <span key={i} className={`limit-line-part${p.mark ? ` ${p.mark}` : ""}`}>
          {p.text}
        </span>
      ))}
    </p>
  );
}
