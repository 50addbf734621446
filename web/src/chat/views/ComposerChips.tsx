// Chips of the composer's controls row: effort, usage gauge and branch.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Popover, opensOnArrow } from "../../common/Popover";
import { writeClipboard } from "../../common/clipboard";
import { emitPageEvent } from "../../lib/events";
import { commands } from "../../ipc/commands";
import { ensureGitSummary, useGitSummaries } from "../../state/gitSummary";
import { limitsStore, refreshIfStale } from "../../usage/limitsStore";
import { gaugeChip, mayAskForUsage } from "../../usage/chatUsage";
import { ChatUsagePopover } from "./ChatUsagePopover";
import { useWorkspaceState } from "../../state/workspaceState";
import type { ModelEntry } from "../model";
import { EFFORT_HINT, EFFORT_LABEL, effortChip, effortCommitter, stepEffort } from "./composer";
import * as ops from "./ops";
import { CHAT_POP } from "./ChatPicker";

const EFFORT_KEYS = new Set(["ArrowRight", "ArrowUp", "ArrowLeft", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

export function EffortChip({ sessionId, models, model, effort }: { sessionId: string; models: readonly ModelEntry[]; model: string | null; effort: string | null }) {
  const chip = effortChip(models, model, effort);
  const anchor = useRef<HTMLButtonElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [, redraw] = useState(0);
  const current = useRef(effort);
  current.current = effort;
  const committer = useMemo(
    () => effortCommitter(() => current.current, (level) => void ops.setChatEffort(sessionId, level)),
    [sessionId],
  );
  useEffect(() => () => committer.flush(), [committer]);
  if (!chip) return null;

  const draft = committer.draft();
  const set = (level: string | null, later: boolean) => {
    if (!level) return;
    committer.set(level, later);
    redraw((n) => n + 1);
  };
  const close = () => {
    committer.flush();
    setOpen(false);
  };
  const levelAt = (clientX: number) => {
    const r = track.current?.getBoundingClientRect();
    if (!r || !chip.levels.length) return null;
    const share = Math.min(1, Math.max(0, (clientX - r.left) / Math.max(1, r.width)));
    return chip.levels[Math.round(share * (chip.levels.length - 1))];
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      close();
      anchor.current?.focus();
    } else if (EFFORT_KEYS.has(e.key) && chip.levels.length) {
      e.preventDefault();
      set(stepEffort(chip.levels, draft, e.key), true);
    }
  };
  const at = draft ? chip.levels.indexOf(draft) : -1;

  return (
    <>
      <button
        ref={anchor}
        type="button"
        className={`chat-chip chat-effort-chip${open ? " is-on" : ""}`}
        title={chip.title}
        data-testid="chat-effort"
        onClick={() => (open ? close() : setOpen(true))}
        onKeyDown={opensOnArrow(() => setOpen(true))}
      >
        <EffortBars lit={chip.rank} />
        {chip.label}
      </button>
      <Popover anchor={anchor} open={open} onClose={close} width={280} role="dialog" label="Effort" testId="chat-effort-pop" {...CHAT_POP}>
        <div className="chat-pop chat-effort-pop">
          <div className="chat-pop-head">
            <strong>Effort</strong>
            <span>{chip.levels.length ? "How hard Claude thinks" : chip.model}</span>
          </div>
          {chip.levels.length === 0 ? (
            <p className="chat-pop-note">{chip.model} doesn't take an effort level — it always answers at its own pace. Pick another model to choose one.</p>
          ) : (
            <>
              <div
                ref={track}
                className="chat-effort-track"
                role="slider"
                tabIndex={0}
                aria-label="Effort"
                aria-valuemin={0}
                aria-valuemax={chip.levels.length - 1}
                aria-valuenow={Math.max(0, at)}
                aria-valuetext={draft ? (EFFORT_LABEL[draft] ?? draft) : "Default"}
                onKeyDown={onKey}
                onPointerDown={(e) => (e.currentTarget.setPointerCapture?.(e.pointerId), set(levelAt(e.clientX), true))}
                onPointerMove={(e) => e.buttons === 1 && set(levelAt(e.clientX), true)}
                onPointerUp={(e) => set(levelAt(e.clientX), false)}
              >
                <div className="chat-effort-rail">
                  {at >= 0 && <div className="chat-effort-fill" style={{ width: `${(at / Math.max(1, chip.levels.length - 1)) * 100}%` }} />}
                  {at >= 0 && <div className="chat-effort-thumb" style={{ left: `${(at / Math.max(1, chip.levels.length - 1)) * 100}%` }} />}
                </div>
                <div className="chat-effort-ticks">
                  {chip.levels.map((l) => (
                    <span key={l} className={l === draft ? "is-on" : ""}>
                      {EFFORT_LABEL[l] ?? l}
                    </span>
                  ))}
                </div>
              </div>
              <p className="chat-pop-note">{draft ? (EFFORT_HINT[draft] ?? "") : "Claude Code's default for this model"}</p>
              <div className="chat-suggest-foot">
                <kbd>←</kbd> <kbd>→</kbd> to adjust · <kbd>↵</kbd> done
              </div>
            </>
          )}
        </div>
      </Popover>
    </>
  );
}

function EffortBars({ lit }: { lit: number }) {
  return (
    <svg className="chat-effort-bars" width="14" height="12" viewBox="0 0 14 12" aria-hidden>
      {[0, 1, 2, 3, 4].map((i) => (
        <rect key={i} x={i * 3} y={10 - i * 2.2} width="2" height={2 + i * 2.2} rx="0.5" fill="currentColor" opacity={i < lit ? 1 : 0.3} />
      ))}
    </svg>
  );
}

/** The branch line of the pop-over: the branch with how far it is ahead and behind. */
export function branchLine(chipName: string, summary: { isRepo: boolean; branch: string | null; ahead?: number; behind?: number } | null): string {
  const parts = [summary?.branch || chipName.replace(/\*$/, "")];
  if (summary?.isRepo && summary.ahead) parts.push(`↑${summary.ahead}`);
  if (summary?.isRepo && summary.behind) parts.push(`↓${summary.behind}`);
  return parts.join(" ");
}

/** What the pop-over says of the changes; null while the summary is being read. */
export function changesLine(summary: { isRepo: boolean; changed: number } | null | undefined, chipDirty: boolean): { text: string; count: number | null } {
  if (summary === undefined) return { text: "Checking for changes…", count: null };
  if (summary && summary.isRepo) return { text: summary.changed === 0 ? "Working tree clean" : `${summary.changed} ${summary.changed === 1 ? "file" : "files"} changed`, count: summary.changed };
  return chipDirty ? { text: "Uncommitted changes", count: null } : { text: "Working tree clean", count: 0 };
}

/** `shown`: the chat is on screen. A chat out of sight reads its branch when it shows again, rather
 *  than run git after each of its turns and each new summary of its folder for nobody. */
export function BranchChip({ folder, lastTurn, shown = true }: { folder: string | null; lastTurn: unknown; shown?: boolean }) {
  const [label, setLabel] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const kept = useGitSummaries((s) => (folder ? s.byFolder[folder] : undefined));
  const [asked, setAsked] = useState(false);
  // The popover closes a moment after its copy, so the check mark is seen.
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => (setOpen(false), setCopied(false)), 700);
    return () => clearTimeout(timer);
  }, [copied]);
  useEffect(() => {
    if (!folder) return setLabel(null);
    if (!shown) return;
    let live = true;
    commands
      .gitChanges(folder, false)
      .then((c) => {
        if (!live) return;
        if (!c.isRepo) return setLabel(null);
        setLabel(`${c.branch || "HEAD"}${c.files.length > 0 ? "*" : ""}`);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
    // A new summary of the folder (after a commit, a stage or a checkout) reads the branch again.
  }, [folder, lastTurn, kept?.at, shown]);
  useEffect(() => {
    if (!open || !folder) return;
    setAsked(false);
    void ensureGitSummary(folder, 0).finally(() => setAsked(true));
  }, [open, folder]);
  if (!label || !folder) return null;
  const summary = asked || kept ? kept?.summary ?? null : undefined;
  const changes = changesLine(summary, label.endsWith("*"));
  const branch = branchLine(label, summary ?? null);
  const copy = async () => {
    await writeClipboard(summary?.branch || label.replace(/\*$/, ""));
    setCopied(true);
  };
  return (
    <>
      <button ref={anchor} type="button" className={`chat-chip chat-branch${open ? " is-on" : ""}`} title="Branch and changes" data-testid="chat-branch" onClick={() => setOpen(!open)} onKeyDown={opensOnArrow(() => setOpen(true))}>
        ⎇ {label}
      </button>
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} width={264} label="Branch and changes" testId="chat-branch-pop" {...CHAT_POP}>
        <div className="chat-pop chat-branch-pop">
          <div className="chat-pop-head">
            <strong>⎇ {branch}</strong>
            <span>{changes.text}</span>
          </div>
          {changes.count !== 0 && (
            <button type="button" className="chat-pop-row" disabled={summary === undefined} onClick={() => (setOpen(false), emitPageEvent("open-changes", { cwd: folder }))}>
              Review changes
            </button>
          )}
          <button type="button" className="chat-pop-row" onClick={() => void copy()}>
            {copied ? "Copied" : "Copy branch name"}
          </button>
        </div>
      </Popover>
    </>
  );
}

/** The usage gauge: the workspace's most pressing limit window as a ring, and the chat's context. */
export function UsageGauge({ sessionId, workspaceId, contextPct }: { sessionId: string; workspaceId: string; contextPct: number | null }) {
  const usage = limitsStore((s) => s.byWorkspace[workspaceId]);
  const billedByUse = limitsStore((s) => !!s.noLimits[workspaceId]);
  const account = useWorkspaceState((s) => (s.sessions.find((x) => x.id === sessionId)?.chatAccount as string | undefined) ?? null);
  const anchor = useRef<HTMLButtonElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!usage) return;
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, [usage]);
  const g = gaugeChip(usage, billedByUse, contextPct, now);
  // Without a window to show (and with plan limits), the gauge keeps asking for numbers now and then.
  const noWindow = g.wantsRefresh;
  useEffect(() => {
    if (!noWindow) return;
    const ask = () => mayAskForUsage(workspaceId, Date.now()) && void refreshIfStale(workspaceId, ops.isChatRunning(sessionId))?.catch(() => undefined);
    ask();
    const t = setInterval(ask, 60_000);
    return () => clearInterval(t);
  }, [noWindow, workspaceId, sessionId]);
  const r = 5.5;
  const around = 2 * Math.PI * r;
  const open = () => setHeight(gaugePopHeight(anchor.current?.getBoundingClientRect().top ?? 0));
  const close = useCallback(() => setHeight(null), []);
  return (
    <>
      <button
        ref={anchor}
        type="button"
        className={`chat-chip chat-gauge ${g.ringClass}${height != null ? " is-on" : ""}`.trim()}
        title={g.tooltip}
        aria-label={g.ariaLabel}
        data-testid="chat-gauge"
        onClick={() => (height != null ? close() : open())}
        onKeyDown={opensOnArrow(open)}
      >
        <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden>
          <circle cx="7" cy="7" r={r} fill="none" stroke="currentColor" strokeOpacity="0.3" strokeWidth="2" />
          {g.ring != null ? (
            <circle cx="7" cy="7" r={r} fill="none" stroke="currentColor" strokeWidth="2" strokeDasharray={`${(g.ring / 100) * around} ${around}`} transform="rotate(-90 7 7)" />
          ) : (
            <path d="M7 4v3l2 1.5" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
          )}
        </svg>
        {[g.label, g.value, g.context].filter(Boolean).join(" ")}
      </button>
      <Popover anchor={anchor} open={height != null} onClose={close} width={340} maxHeight={height ?? undefined} role="dialog" label="Usage and limits" testId="chat-gauge-pop" {...CHAT_POP}>
        <div className="chat-pop chat-gauge-pop">
          <ChatUsagePopover chatId={sessionId} workspaceId={workspaceId} account={account} onClose={close} />
        </div>
      </Popover>
    </>
  );
}

/** The gauge pop-over's greatest height: the space above the chip less 24 px, at least 220 px. */
export const gaugePopHeight = (chipTop: number) => Math.max(220, chipTop - 24);
