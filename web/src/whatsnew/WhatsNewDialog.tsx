// The "What's new" sheet: the newest release in full, the others folded below.
import { useEffect, useState } from "react";
import { commands } from "../ipc/commands";
import { useModal } from "../common/modal";
import type { NoteKind, Release } from "./releases";
import { latestReleases, releasesSince, splitNote } from "./versions";

/** The maker's site; empty in builds that have none, and then the changelog link is left out. */
const SITE_URL: string = import.meta.env.VITE_CALDROW_SITE_URL ?? "";

const KIND_LABEL: Record<NoteKind, string> = { new: "New", improved: "Improved", fixed: "Fixed" };
const KIND_ORDER: NoteKind[] = ["new", "improved", "fixed"];

const GLYPH_RULES: [RegExp, string, string][] = [
  [/\b(deleted|restore|undo|trash)\b/i, "↺", "restore"],
  [/\b(worktree|branch|review|merge)/i, "⑂", "branch"],
  [/\b(task|board|to-do)/i, "☑", "checklist"],
  [/\brenam/i, "✎", "rename"],
  [/\b(look|design|dialog|colour|color|icon|theme)/i, "◐", "palette"],
  [/\b(sync|other macs)/i, "⟳", "sync"],
  [/\b(search|find|found)/i, "⌕", "search"],
  [/\b(ssh|host|server)/i, "▤", "server"],
  [/\b(sign-in|sign in|login|logins|password|token)/i, "⚿", "key"],
  [/\b(update|beta)/i, "⤓", "download"],
  [/\b(notif|toast)/i, "♪", "bell"],
  [/\b(crash|privacy|secure)/i, "⛨", "shield"],
  [/\b(chat|claude)/i, "❝", "chat"],
  [/\b(terminal|shell|session)/i, ">_", "terminal"],
  [/\bworkspace/i, "▦", "workspace"],
];

export function noteGlyph(kind: NoteKind, name: string, body: string): string {
  if (kind === "fixed") return "✓";
  const subject = name === KIND_LABEL[kind] ? body : name;
  for (const [pattern, glyph] of GLYPH_RULES) if (pattern.test(subject)) return glyph;
  return kind === "new" ? "✦" : "+";
}

export function formatReleaseDate(date: string): string {
  const d = new Date(`${date}T12:00:00`);
  return Number.isNaN(d.getTime()) ? date : d.toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" });
}

function byKind(release: Release) {
  return KIND_ORDER.flatMap((k) => release.notes.filter((n) => n.kind === k));
}

function Earlier({ release }: { release: Release }) {
  const [open, setOpen] = useState(false);
  return (
    <li className={`wn-earlier${open ? " is-open" : ""}`}>
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="wn-chevron" aria-hidden>
          ›
        </span>
        <span className="wn-earlier-title">{release.title}</span>
        <span className="wn-earlier-meta">
          {release.version} · {formatReleaseDate(release.date)}
        </span>
      </button>
      {open && (
        <ul className="wn-earlier-notes">
          {byKind(release).map((n, i) => (
            <li key={i}>
              <span className={`wn-kind is-${n.kind}`}>{KIND_LABEL[n.kind]}</span> {n.text}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

export function WhatsNewDialog({ since, onClose }: { since?: string; onClose: () => void }) {
  useModal();
  const [running, setRunning] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    commands
      .appVersion()
      .catch(() => "0.0.0")
      .then((v) => live && setRunning(v));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    // Escape belongs to this sheet before any other handler.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  if (running === null) return null;

  const releases = since ? releasesSince(since, running) : latestReleases(running);
  const [first, ...rest] = releases;
  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <section className="modal whats-new" role="dialog" aria-modal="true" aria-label="What's new" data-testid="whats-new">
        <header className="wn-head">
          <img src="/app-icon.png" alt="" className="wn-icon" />
          <div>
            <h2>What's New in Caldrow</h2>
            <p className="wn-version">{first ? `Version ${first.version} · ${formatReleaseDate(first.date)}` : `Version ${running}`}</p>
          </div>
          <button type="button" className="quiet-icon-btn" aria-label="Close" onClick={onClose}>
            esc
          </button>
        </header>
        {!first && <p className="wn-empty">Nothing new to show here yet.</p>}
        {first && (
          <ul className="wn-notes" data-testid="whats-new-notes">
            {byKind(first).map((n, i) => {
              const { name, body } = splitNote(n.text, KIND_LABEL[n.kind]);
              return (
                <li key={i} className={`wn-note is-${n.kind}`}>
                  <span className="wn-glyph" aria-hidden>
                    {noteGlyph(n.kind, name, body)}
                  </span>
                  <span>
                    <strong>{name}</strong>
                    <span className="wn-body">{body}</span>
                  </span>
                </li>
              );
            })}
          </ul>
        )}
        {rest.length > 0 && (
          <>
            <h3 className="wn-also">{since ? `Also since ${since}` : "Earlier releases"}</h3>
            <ul className="wn-earlier-list">
              {rest.map((r) => (
                <Earlier key={r.version} release={r} />
              ))}
            </ul>
          </>
        )}
        <footer className="modal-foot">
          {SITE_URL && (
            <button type="button" className="quiet-lib-btn" onClick={() => void commands.openUrl(`${SITE_URL}/changelog`).catch(() => undefined)}>
              All release notes ↗
            </button>
          )}
          <span style={{ flex: 1 }} />
          <button type="button" className="quiet-lib-btn is-accent" onClick={onClose} data-testid="whats-new-continue">
            Continue
          </button>
        </footer>
      </section>
    </div>
  );
}
