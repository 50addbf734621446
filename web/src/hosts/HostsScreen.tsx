// The hosts screen: the host list with its filter, groups and bulk selection on the side; the
// selected host's details, its SSH session, the Ports pane or the keyring pane in the main area.
import { useEffect, useMemo, useRef, useState } from "react";
import { openMenuAt, openMenuUnder } from "../common/Menu";
import { overlayOpen } from "../common/modal";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import { platformText as p } from "../lib/keymap";
import { rangeOf, toggled } from "../lib/selection";
import type { ViewId } from "../state/shellStores";
import { useConnectionStatus } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { KeychainPane } from "../ssh/KeychainPane";
import type { SshKey } from "../ssh/sshModel";
import { checkHost, dropChecks, refreshHasPassword, shortAge, statusWord, useHostChecks } from "./hostChecks";
import { deleteHostFlow, deleteHostsFlow, duplicateFlow, hostMenu, openHost } from "./hostActions";
import { BulkBar } from "./BulkBar";
import { HostDetail, hostPhase } from "./HostDetail";
import { hostEditor, useHostEditor } from "./HostEditor";
import { useHostGroups } from "./hostGroupsStore";
import { addressOf, filterHosts, groupSections, hostFromFilter, initials, type Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { useForwards } from "../state/forwardsStore";
import { PortsPane } from "./PortsPane";
import "./hosts.css";

type Pane = "hosts" | "ports" | "keychain";

async function importFlow(setBusy: (b: boolean) => void) {
  setBusy(true);
  try {
    const { found, added } = await useHosts.getState().importSshConfig();
    if (!found) toast.info("Nothing to import", "No hosts in ~/.ssh/config (wildcard-only blocks are skipped).");
    else if (added.length) toast.success(`Imported ${added.length} host${added.length === 1 ? "" : "s"}`, 'From ~/.ssh/config, in "SSH config".');
    else toast.info("Up to date", "Every host in ~/.ssh/config is here.");
  } catch (e) {
    toast.error("Couldn't read ~/.ssh/config", String(e));
  } finally {
    setBusy(false);
  }
}

export function HostsScreen({ pane, onSwitch }: { pane: Pane; onSwitch: (view: ViewId) => void }) {
  const hosts = useHosts((s) => s.hosts);
  const focused = useHosts((s) => s.focusedHostId);
  const editRequest = useHosts((s) => s.editRequest);
  const recents = useHosts((s) => s.recents);
  const collapsed = useHostGroups((s) => s.collapsed);
  const editorOpen = useHostEditor((s) => s.open);
  const added = useHostEditor((s) => s.added);
  const forwards = useForwards((s) => s.forwards);
  const probes = useHostChecks((s) => s.probes);
  const sftpOnly = useHostChecks((s) => s.sftpOnly);
  const staleness = useHostChecks((s) => s.staleness);
  const sessions = useWorkspaceState((s) => s.sessions);
  const connStatus = useConnectionStatus((s) => s.status);
  const [filter, setFilter] = useState("");
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [selecting, setSelecting] = useState(false);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [keys, setKeys] = useState<SshKey[]>([]);
  const [now, setNow] = useState(Date.now());
  const filterRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const firstCheck = useRef(true);

  useEffect(() => void useHosts.getState().refresh(), []);
  useEffect(() => {
    invoke<SshKey[]>("ssh_key_list").then((k) => Array.isArray(k) && setKeys(k), () => undefined);
  }, [pane]);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    if (!editRequest) return;
    const host = hosts.find((h) => h.id === editRequest);
    if (host) hostEditor.openEdit(host);
    useHosts.getState().clearEditRequest();
  }, [editRequest, hosts]);

  const typed = filter.trim() !== "";
  const sections = useMemo(() => groupSections(filterHosts(hosts, filter)), [hosts, filter]);
  const visible = sections.flatMap((s) => (!typed && collapsed[s.key] ? [] : s.hosts));
  const selected =
    visible.find((h) => h.id === focused) ?? (!typed ? hosts.find((h) => h.id === focused) : undefined) ?? visible[0] ?? null;
  const pickedHosts = hosts.filter((h) => picked.has(h.id));

  // Background checks of the selected host: at once for the first, after a pause while moving, and
  // again when its answers went stale early (a key accepted, a sign-in made). A host whose target
  // changed on another computer is not reached until the user confirms it.
  useEffect(() => {
    if (pane !== "hosts" || !selected || selected.targetUnconfirmed) return;
    const id = selected.id;
    const delay = firstCheck.current ? 0 : 300;
    firstCheck.current = false;
    const t = setTimeout(() => void checkHost(id), delay);
    return () => clearTimeout(t);
  }, [pane, selected?.id, selected?.targetUnconfirmed, staleness]);
  useEffect(() => {
    if (selected?.authMethod === "password") void refreshHasPassword(selected.id);
  }, [selected?.id, selected?.authMethod, editorOpen]);

  const rowOf = (id: string) => [...(listRef.current?.querySelectorAll<HTMLElement>("[data-host-id]") ?? [])].find((el) => el.dataset.hostId === id);

  // The selected row stays in view.
  useEffect(() => {
    if (!selected) return;
    const row = rowOf(selected.id);
    row?.scrollIntoView?.({ block: "nearest" });
    if (row && listRef.current?.contains(document.activeElement) && document.activeElement !== row) row.focus();
  }, [selected?.id]);

  // A host just added takes the keyboard in the list: Enter then opens its shell, as the hints
  // say, instead of pressing again the button the editor was opened from (or one now gone).
  useEffect(() => {
    if (editorOpen || !added) return;
    useHostEditor.setState({ added: null });
    rowOf(added)?.focus();
  }, [editorOpen, added]);

  const recheck = (id: string) => {
    dropChecks(id);
    if (!hosts.find((h) => h.id === id)?.targetUnconfirmed) void checkHost(id);
  };
  const edit = (h: Host) => hostEditor.openEdit(h);
  const newHostFromFilter = () => hostEditor.openCreateWith(hostFromFilter(filter));
  const endSelection = () => {
    setSelecting(false);
    setPicked(new Set());
    setAnchor(null);
  };
  const move = (step: number) => {
    if (!visible.length) return;
    const at = selected ? visible.findIndex((h) => h.id === selected.id) : -1;
    const next = at < 0 ? visible[0] : visible[Math.max(0, Math.min(visible.length - 1, at + step))];
    useHosts.getState().focusHost(next.id);
  };
  const focusRow = (h: Host) => {
    useHosts.getState().focusHost(h.id);
    useHosts.getState().setActiveSession(null);
    if (pane !== "hosts") onSwitch("hosts");
  };
  const pickRange = (h: Host) => {
    const range = rangeOf(visible.map((x) => x.id), anchor ?? selected?.id, h.id);
    setPicked((s) => new Set([...s, ...range]));
    setSelecting(true);
  };
  const toggle = (h: Host) => {
    setPicked((s) => toggled(s, h.id));
    setAnchor(h.id);
    setSelecting(true);
  };
  const rowMenu = (h: Host) =>
    hostMenu(h, {
      edit: () => edit(h),
      select: () => {
        setSelecting(true);
        setPicked(new Set([h.id]));
        setAnchor(h.id);
      },
    });
  const deletePicked = async () => {
    if (!pickedHosts.length) return;
    if (await deleteHostsFlow(pickedHosts)) endSelection();
  };

  useEffect(() => {
    if (pane !== "hosts") return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing || overlayOpen()) return;
      const t = e.target as HTMLElement;
      const inField = t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement || !!t?.isContentEditable;
      if (t?.closest?.(".xterm")) return;
      const cmd = (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey;
      const key = e.key.toLowerCase();
      const take = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (cmd && key === "n") {
        take();
        hostEditor.openCreate();
      } else if (cmd && key === "f") {
        take();
        filterRef.current?.focus();
        filterRef.current?.select();
      } else if (inField) {
        return;
      } else if (e.key === "Escape" && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && selecting) {
        take();
        endSelection();
      } else if (cmd && key === "a") {
        take();
        setPicked(new Set(visible.map((h) => h.id)));
        setSelecting(true);
      } else if (cmd && e.key === "Backspace" && picked.size) {
        take();
        void deletePicked();
      } else if (e.key === "/" && !e.ctrlKey && !e.metaKey) {
        take();
        filterRef.current?.focus();
      } else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && !e.ctrlKey && !e.metaKey && !e.altKey) {
        take();
        move(e.key === "ArrowDown" ? 1 : -1);
      } else if (!selected) {
        return;
      } else if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && !t?.closest?.("button, a")) {
        take();
        openHost(selected);
      } else if (cmd && key === "e") {
        take();
        edit(selected);
      } else if (cmd && key === "d") {
        take();
        void duplicateFlow(selected);
      } else if (cmd && e.key === "Backspace") {
        take();
        void deleteHostFlow(selected);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const activeForwards = forwards.filter((f) => f.status === "active").length;

  let main;
  if (pane === "ports") main = <PortsPane hosts={hosts} onSwitch={onSwitch} />;
  else if (pane === "keychain") main = <KeychainPane />;
  else if (selected) main = <HostDetail host={selected} keys={keys} now={now} onEdit={() => edit(selected)} onRecheck={() => recheck(selected.id)} />;
  else if (!hosts.length)
    main = (
      <div className="empty" data-testid="hosts-empty">
        <h2>Add your first host</h2>
        <p className="dim">
          {p("Open shells, browse files and forward ports over SSH. Caldrow signs in with your ssh-agent, a key, or a password kept in the macOS Keychain.")}
        </p>
        <div className="row">
          <button className="btn" data-testid="host-import" disabled={importing} onClick={() => void importFlow(setImporting)}>
            {importing ? "Importing…" : "Import ~/.ssh/config"}
          </button>
          <button className="btn primary" data-testid="host-new" onClick={() => hostEditor.openCreate()}>
            New host <kbd>Ctrl N</kbd>
          </button>
        </div>
      </div>
    );
  else if (typed)
    main = (
      <div className="empty">
        <h2>No matching host</h2>
        <p className="dim">Nothing is called “{filter.trim()}”. Clear the filter, or add it as a new host.</p>
        <div className="row">
          <button className="btn" onClick={() => setFilter("")}>
            Clear filter
          </button>
          <button className="btn primary" onClick={newHostFromFilter}>
            New host
          </button>
        </div>
      </div>
    );
  else
    main = (
      <div className="empty">
        <h2>No host selected</h2>
        <p className="dim">Every group is folded. Open one to pick a host.</p>
        <button
          className="btn"
          onClick={() => {
            for (const s of sections) if (collapsed[s.key]) useHostGroups.getState().toggleCollapsed(s.key);
          }}
        >
          Unfold all
        </button>
      </div>
    );

  const rowNote = (h: Host) => {
    const open = sessions.filter((s) => s.kind === "ssh" && s.hostId === h.id && connStatus[s.id]?.phase !== "closed").length;
    if (open) return `${open} open`;
    if (probes[h.id]?.result.error) return "off";
    return shortAge(recents[h.id], now);
  };
  const rowDot = (h: Host) => statusWord(hostPhase(h.id, sessions, connStatus), probes[h.id]?.result ?? null, !!h.targetUnconfirmed).dot;

  return (
    <div className="hosts-screen" data-testid="hosts-screen">
      <aside className="hosts-side">
        <header className="side-head">
          <h2>
            Hosts <span className="dim">{hosts.length || ""}</span>
          </h2>
          <button
            className="btn ghost"
            data-testid="host-add"
            onClick={(e) =>
              openMenuUnder(e.currentTarget, [
                { label: "New host", kbd: "⌘N", testId: "host-add-new", run: () => hostEditor.openCreate() },
                { label: "Import from ~/.ssh/config", disabled: importing, testId: "host-add-import", run: () => void importFlow(setImporting) },
              ])
            }
          >
            + Add hosts
          </button>
        </header>
        <nav className="pane-switch" aria-label="SSH">
          <button className={pane === "hosts" ? "on" : ""} onClick={() => onSwitch("hosts")}>
            Hosts
          </button>
          <button className={pane === "ports" ? "on" : ""} data-testid="pane-ports" onClick={() => onSwitch("ports")}>
            Port forwarding <span className="dim">{activeForwards ? `${activeForwards} on` : forwards.length || ""}</span>
          </button>
          <button className={pane === "keychain" ? "on" : ""} data-testid="pane-keychain" onClick={() => onSwitch("keychain")}>
            {p("Keychain")} <span className="dim">{keys.length || ""}</span>
          </button>
        </nav>
        {hosts.length > 0 && (
          <div className="filter-wrap">
            <input
              ref={filterRef}
              className="host-filter"
              data-testid="host-filter"
              value={filter}
              placeholder={`Filter ${hosts.length} host${hosts.length === 1 ? "" : "s"}`}
              onChange={(e) => {
                setFilter(e.target.value);
                if (pane !== "hosts") onSwitch("hosts");
              }}
              onKeyDown={(e) => {
                if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                  e.preventDefault();
                  move(e.key === "ArrowDown" ? 1 : -1);
                } else if (e.key === "Enter" && !e.ctrlKey && !e.metaKey) {
                  e.preventDefault();
                  if (selected && visible.some((h) => h.id === selected.id)) openHost(selected);
                  else if (typed) newHostFromFilter();
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  if (filter) setFilter("");
                  else e.currentTarget.blur();
                }
              }}
            />
            {filter ? (
              <button className="filter-hint" onClick={() => setFilter("")}>
                Esc
              </button>
            ) : (
              <kbd className="filter-hint">/</kbd>
            )}
          </div>
        )}
        <div className="host-list" role="listbox" aria-label="Hosts" aria-multiselectable={selecting} ref={listRef}>
          {sections.map((s) => (
            <div key={s.key} className="host-section">
              <button className="section-head" disabled={typed} onClick={() => useHostGroups.getState().toggleCollapsed(s.key)}>
                {!typed && collapsed[s.key] ? "▸" : "▾"} {s.name} <span className="dim">{s.hosts.length}</span>
              </button>
              {(typed || !collapsed[s.key]) &&
                s.hosts.map((h) => (
                  <div
                    key={h.id}
                    role="option"
                    tabIndex={selected?.id === h.id ? 0 : -1}
                    aria-selected={selecting ? picked.has(h.id) : selected?.id === h.id}
                    className={`host-row-item${selected?.id === h.id ? " selected" : ""}${picked.has(h.id) ? " picked" : ""}`}
                    data-testid="host-row"
                    data-host-id={h.id}
                    onClick={(e) => {
                      if (pane === "hosts" && (e.ctrlKey || e.metaKey)) toggle(h);
                      else if (pane === "hosts" && e.shiftKey) pickRange(h);
                      else if (pane === "hosts" && selecting) toggle(h);
                      else focusRow(h);
                    }}
                    onDoubleClick={() => !selecting && openHost(h)}
                    onContextMenu={(e) => {
                      useHosts.getState().focusHost(h.id);
                      openMenuAt(e, rowMenu(h), e.currentTarget);
                    }}
                    onKeyDown={(e) => {
                      if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
                        e.preventDefault();
                        useHosts.getState().focusHost(h.id);
                        openMenuUnder(e.currentTarget, rowMenu(h), true);
                      }
                    }}
                  >
                    {selecting && <input type="checkbox" readOnly tabIndex={-1} checked={picked.has(h.id)} aria-hidden />}
                    <span className="chip" style={h.color ? { background: h.color, color: "#111" } : undefined}>
                      {initials(h.label)}
                    </span>
                    <span className={`dot ${rowDot(h)}`} />
                    <span className="host-names">
                      <strong>{h.label || h.hostname}</strong>
                      <span className="dim">{addressOf(h)}</span>
                    </span>
                    <span className="row-note dim">{rowNote(h)}</span>
                  </div>
                ))}
            </div>
          ))}
          {typed && !sections.length && (
            <p className="dim no-match">
              No hosts match “{filter.trim()}”.{" "}
              <button className="link" onClick={newHostFromFilter}>
                Add “{filter.trim()}” as a host
              </button>
            </p>
          )}
        </div>
        {selecting && pane === "hosts" && (
          <BulkBar
            picked={pickedHosts}
            total={hosts.length}
            onSelectAll={() => setPicked(new Set(visible.map((h) => h.id)))}
            onSelectNone={() => setPicked(new Set())}
            onDone={endSelection}
            onDelete={() => void deletePicked()}
          />
        )}
        {hosts.length > 0 && pane === "hosts" && !selecting && (
          <footer className="side-hints dim">
            <span>
              <kbd>↑</kbd>
              <kbd>↓</kbd> select ·
            </span>{" "}
            <span>
              <kbd>↵</kbd> {selected && sftpOnly[selected.id] ? "browse files" : "open shell"} ·
            </span>{" "}
            <span>
              <kbd>Ctrl N</kbd> new
            </span>
          </footer>
        )}
      </aside>
      <main className="hosts-main">{main}</main>
    </div>
  );
}
