// The Settings view: sections on the side (or search results while searching), the chosen
// section's rows in the main panel.
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { useAccount } from "../account/accountStore";
import { overlayOpen } from "../common/modal";
import { useMoment } from "../common/moment";
import { useFocusWhenLost } from "../common/focusTrap";
import { GROUP_INTRO, ROWS } from "./rows";
import { SECTIONS, SETTINGS_INDEX, searchSettings, type IndexEntry, type SectionId } from "./settingsIndex";
import "./settings.css";

// The last section chosen, kept while the page lives.
let lastSection: SectionId = "general";

const shown = (id: string) => id in ROWS;

/** A section's rows in their groups: a named group holds all its rows where it first appears. */
export function groupsOf(section: SectionId): { group?: string; entries: IndexEntry[] }[] {
  const out: { group?: string; entries: IndexEntry[] }[] = [];
  for (const entry of SETTINGS_INDEX) {
    if (entry.section !== section || !shown(entry.id)) continue;
    const named = entry.group ? out.find((g) => g.group === entry.group) : undefined;
    const last = out[out.length - 1];
    if (named) named.entries.push(entry);
    else if (last && !last.group && !entry.group) last.entries.push(entry);
    else out.push({ group: entry.group, entries: [entry] });
  }
  return out;
}

function Marked({ text, indices }: { text: string; indices: number[] }) {
  const set = new Set(indices);
  return (
    <>
      {[...text].map((c, i) =>
        set.has(i) ? (
          <mark key={i} className="cset-mark">
            {c}
          </mark>
        ) : (
          <Fragment key={i}>{c}</Fragment>
        ),
      )}
    </>
  );
}

function accountLine(user: { email: string } | null): string {
  return user ? `Signed in as ${user.email}.` : "You're not signed in on this computer.";
}

export function SettingsView() {
  const [section, setSectionState] = useState<SectionId>(lastSection);
  const [direction, setDirection] = useState<"down" | "up">("down");
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [flash, flashRow] = useMoment<string>(1600);
  const admin = useAccount((s) => !!s.user?.admin);
  const user = useAccount((s) => s.user);
  const accountService = useAccount((s) => s.available);
  const search = useRef<HTMLInputElement>(null);
  const main = useRef<HTMLDivElement>(null);
  const side = useRef<HTMLDivElement>(null);

  // Opened from a terminal or the palette, the keyboard lands in the search: typing finds a setting
  // at once, and Down goes on to the sections.
  useFocusWhenLost(search);

  const results = useMemo(() => (query.trim() ? searchSettings(query.trim(), shown, admin) : []), [query, admin]);

  const setSection = (next: SectionId) => {
    const order = (id: SectionId) => SECTIONS.findIndex((s) => s.id === id);
    setDirection(order(next) >= order(section) ? "down" : "up");
    lastSection = next;
    setSectionState(next);
    if (main.current) main.current.scrollTop = 0;
  };

  const pick = (entry: IndexEntry) => {
    setSelected(entry.id);
    setSection(entry.section);
    requestAnimationFrame(() => {
      main.current?.querySelector(`[data-row-id="${entry.id}"]`)?.scrollIntoView?.({ block: "center", behavior: "smooth" });
      flashRow(entry.id);
    });
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing || overlayOpen()) return;
      const typing = e.target instanceof HTMLElement && e.target.closest("input, textarea, select, [contenteditable=true]");
      if (((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "f") || (e.key === "/" && !typing)) {
        e.preventDefault();
        search.current?.focus();
        search.current?.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const buttons = () => [...(side.current?.querySelectorAll<HTMLButtonElement>(".cset-nav button, .cset-results button") ?? [])];
  const onSideKey = (e: React.KeyboardEvent) => {
    const list = buttons();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    let next = -1;
    if (e.key === "ArrowDown") next = Math.min(list.length - 1, at + 1);
    else if (e.key === "ArrowUp") {
      if (at === 0) {
        e.preventDefault();
        search.current?.focus();
        return;
      }
      next = at - 1;
    } else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = list.length - 1;
    if (next < 0) return;
    e.preventDefault();
    list[next].focus();
    if (!query.trim()) setSection(SECTIONS[next].id);
  };

  const current = SECTIONS.find((s) => s.id === section)!;
  return (
    <div className="cset" data-testid="settings">
      <aside className="cset-side" ref={side} onKeyDown={onSideKey}>
        <h1>Settings</h1>
        <div className="cset-search">
          <input
            ref={search}
            className="quiet-textfield"
            placeholder="Search settings"
            aria-label="Search settings"
            value={query}
            data-testid="settings-search"
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && query) {
                e.preventDefault();
                e.stopPropagation();
                setQuery("");
              } else if (e.key === "Enter" && results[0]) {
                e.preventDefault();
                pick(results[0].entry);
              } else if (e.key === "ArrowDown") {
                e.preventDefault();
                const list = buttons();
                (list.find((b) => b.classList.contains("is-on")) ?? list[0])?.focus();
              }
            }}
          />
          {query ? (
            <button type="button" className="cset-clear" aria-label="Clear search" onClick={() => setQuery("")}>
              ×
            </button>
          ) : (
            <kbd className="cset-key">/</kbd>
          )}
        </div>
        {query.trim() ? (
          <ul className="cset-results" data-testid="settings-results">
            {results.length === 0 && <li className="cset-none">Nothing matches “{query.trim()}”.</li>}
            {results.map((r) => {
              const sectionLabel = SECTIONS.find((s) => s.id === r.entry.section)!.label;
              return (
                <li key={r.entry.id}>
                  <button type="button" className={selected === r.entry.id ? "is-on" : ""} onClick={() => pick(r.entry)} data-testid={`settings-result-${r.entry.id}`}>
                    <span className="cset-result-label">
                      <Marked text={r.entry.label} indices={r.labelIndices} />
                    </span>
                    <span className="cset-result-where">{r.entry.group ? `${sectionLabel} · ${r.entry.group}` : sectionLabel}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        ) : (
          <nav className="cset-nav" aria-label="Settings sections">
            {SECTIONS.map((s) => (
              <button key={s.id} type="button" className={s.id === section ? "is-on" : ""} aria-current={s.id === section ? "page" : undefined} onClick={() => setSection(s.id)} data-testid={`settings-nav-${s.id}`}>
                <span className="cset-nav-icon" aria-hidden>
                  {s.icon}
                </span>
                {s.label}
              </button>
            ))}
          </nav>
        )}
      </aside>
      <div className="cset-main" ref={main}>
        <section key={section} className={`cset-page is-from-${direction === "down" ? "below" : "above"}`} data-testid={`settings-section-${section}`}>
          <h2>{current.label}</h2>
          <p className="cset-subtitle">{section === "account" ? accountLine(user) : current.subtitle}</p>
          {groupsOf(section).map(({ group, entries }, i) => {
            const intro = group ? GROUP_INTRO[group] : undefined;
            return (
              <div className="cset-group" key={`${group ?? "rows"}-${i}`}>
                {group && <h3>{group}</h3>}
                {intro && <p className="cset-group-text">{intro.text}</p>}
                {intro?.extra && <intro.extra />}
                <div className="cset-rows">
                  {entries.map((entry) => {
                    const Render = ROWS[entry.id];
                    return (
                      <div key={entry.id} className={flash === entry.id ? "cset-flash" : undefined}>
                        <Render />
                      </div>
                    );
                  })}
                </div>
              </div>
            );
          })}
          {section === "account" && accountService && <p className="cset-foot">Your session is kept in the keyring, not in the app's storage.</p>}
        </section>
      </div>
    </div>
  );
}
