// The workspace settings dialog: naming and filing, agent and start-up, environment variables and
// MCP servers, gathered and saved together; sharing acts at once; the danger zone stops or deletes.
import { useEffect, useMemo, useRef, useState } from "react";
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { request, useConfirm } from "../common/confirm";
import { useModal } from "../common/modal";
import { useFocusTrap } from "../common/focusTrap";
import { toast } from "../common/toasts";
import { moveChoice, Switch } from "../common/controls";
import { writeClipboard, readClipboard } from "../common/clipboard";
import { keyLabel, platformText } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { useAccount } from "../account/accountStore";
import { FolderField } from "../common/FolderField";
import { AGENTS, WORKSPACE_COLORS, groupsInUse, monogram } from "../state/workspaceHelpers";
import { useGroups } from "./groups";
import { useTemplates } from "./templates";
import { useWorkspaceState } from "../state/workspaceState";
import { deleteOne } from "./deleteFlow";
import { isSessionBusy } from "../state/sessionHooks";
import { WorkspaceAccountCard } from "../settings/ClaudeAccountsSection";
import { useMoment } from "../common/moment";
import {
  copyProblem, copyTextOf, copyValue, envMap, envRowProblems, looksSecret, mcpObjectOf, mcpRowProblems, mcpRowsOf, mergeEnv, readDotEnv, sameMap, skipNote,
  SETTINGS_SECTIONS, type EnvRow, type McpKind, type McpRow,
} from "./settingsLogic";
import type { SettingsSection } from "../state/shellStores";

type SectionId = SettingsSection;
const SECTIONS = SETTINGS_SECTIONS;

interface Form {
  name: string;
  agent: string;
  color: string;
  group: string;
  cwd: string;
  autoStart: string;
  copyText: string;
  setup: string;
}

interface Props {
  workspaceId: string;
  onClose: () => void;
  onCloseTab: (id: string) => void;
  /** The section shown first (the one a search named); General by default. */
  initialSection?: SectionId;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function WorkspaceSettingsDialog({ workspaceId, onClose, onCloseTab, initialSection }: Props) {
  const ws = useWorkspaceState((s) => s.workspaces.find((w) => w.id === workspaceId));
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const sessions = useWorkspaceState((s) => s.sessions);
  const signedIn = useAccount((s) => !!s.user);
  // A build without the account service has nothing to sync with.
  const accountService = useAccount((s) => s.available);
  const knownGroups = useGroups((s) => s.groups);
  useModal();
  const box = useRef<HTMLDivElement>(null);
  // The dialog opens on General with the keyboard in the name field, however it was opened (a
  // click, the palette, a menu): the dialog itself shows no focus, and a first Tab would land on
  // the section list.
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => nameField.current?.focus({ preventScroll: true }), []);
  useFocusTrap(box);

  const formOf = (): Form => ({
    name: ws?.name ?? "",
    agent: ws?.agent ?? "claude",
    color: ws?.color ?? WORKSPACE_COLORS[0],
    group: ws?.group ?? "",
    cwd: ws?.cwd ?? "",
    autoStart: ws?.autoStartCommand ?? "",
    copyText: copyTextOf(ws?.worktreeCopy),
    setup: ws?.worktreeSetup ?? "",
  });
  const [loaded, setLoaded] = useState<Form>(formOf);
  const [form, setForm] = useState<Form>(loaded);
  const [envLoaded, setEnvLoaded] = useState<Record<string, string> | null>(null);
  const [env, setEnv] = useState<EnvRow[]>([]);
  // A row added by the button or by Enter takes the focus in its name field.
  const newEnvRow = useRef<number | null>(null);
  const addEnvRow = () => {
    newEnvRow.current = env.length;
    setEnv([...env, { name: "", value: "" }]);
  };
  const takeFocus = (el: HTMLInputElement | null) => {
    if (!el) return;
    newEnvRow.current = null;
    el.focus();
  };
  const [mcpLoaded, setMcpLoaded] = useState<McpRow[] | null>(null);
  const [mcp, setMcp] = useState<McpRow[]>([]);
  const [section, setSection] = useState<SectionId>(initialSection ?? "general");
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [shareBusy, setShareBusy] = useState(false);
  const [newGroup, setNewGroup] = useState<string | null>(null);
  const [shown, setShown] = useState<Record<number, boolean>>({});
  const [folderNote, setFolderNote] = useState<{ warn: boolean; text: string } | null>(null);
  const [copied, flashCopied] = useMoment<true>(1200);

  useEffect(() => {
    commands
      .workspaceGetEnvVars(workspaceId)
      .catch(() => ({}) as Record<string, string>)
      .then((vars) => {
        const map: Record<string, string> = vars && typeof vars === "object" ? vars : {};
        setEnvLoaded(map);
        setEnv(Object.entries(map).map(([name, value]) => ({ name, value: String(value) })));
      });
    commands
      .mcpServersRead(workspaceId)
      .catch(() => ({}) as Record<string, unknown>)
      .then((servers) => {
        const rows = mcpRowsOf(servers && typeof servers === "object" ? servers : {});
        setMcpLoaded(rows);
        setMcp(rows);
      });
  }, [workspaceId]);

  // The start folder is checked 250 ms after it changes.
  useEffect(() => {
    const text = form.cwd.trim();
    if (!text) return setFolderNote(null);
    const t = setTimeout(() => {
      commands
        .fsResolveDir(text)
        .then((dir) => setFolderNote(dir !== (ws?.cwd ?? "") ? { warn: false, text: "Folder found" } : null))
        .catch(() => setFolderNote({ warn: true, text: `There's no folder at ${text} — sessions would start in your home folder.` }));
    }, 250);
    return () => clearTimeout(t);
  }, [form.cwd, ws?.cwd]);

  const set = (p: Partial<Form>) => setForm((f) => ({ ...f, ...p }));
  const t = (s: string) => s.trim();
  const generalChanged = t(form.name) !== t(loaded.name) || form.color !== loaded.color || t(form.group) !== t(loaded.group);
  const worktreeChanged = t(form.copyText) !== t(loaded.copyText) || t(form.setup) !== t(loaded.setup);
  const agentChanged = form.agent !== loaded.agent || t(form.cwd) !== t(loaded.cwd) || t(form.autoStart) !== t(loaded.autoStart) || worktreeChanged;
  const envChanged = envLoaded !== null && !sameMap(envMap(env), envLoaded);
  const mcpChanged = mcpLoaded !== null && JSON.stringify(mcpObjectOf(mcp)) !== JSON.stringify(mcpObjectOf(mcpLoaded));
  const changed = generalChanged || agentChanged || envChanged || mcpChanged;

  const envProblems = useMemo(() => envRowProblems(env), [env]);
  const mcpProblems = useMemo(() => mcpRowProblems(mcp), [mcp]);
  const nameProblem = !form.name.trim() ? "It needs a name." : null;
  const patternProblem = copyProblem(form.copyText);
  const problems: Record<SectionId, number> = {
    general: nameProblem ? 1 : 0,
    agent: patternProblem && worktreeChanged ? 1 : 0,
    env: envChanged ? envProblems.filter(Boolean).length : 0,
    mcp: mcpChanged ? mcpProblems.filter(Boolean).length : 0,
    danger: 0,
  };
  const sectionChanged: Record<SectionId, boolean> = { general: generalChanged, agent: agentChanged, env: envChanged, mcp: mcpChanged, danger: false };
  const problemCount = Object.values(problems).reduce((a, b) => a + b, 0);

  const save = async (stay = false): Promise<boolean> => {
    if (problemCount > 0) {
      setSection(SECTIONS.find((s) => problems[s.id] > 0)!.id);
      return false;
    }
    if (!changed || saving || !ws) return !changed;
    setSaving(true);
    setSaveError(null);
    try {
      let cwd = form.cwd.trim();
      if (cwd && cwd !== (ws.cwd ?? "")) cwd = await commands.fsResolveDir(cwd).catch(() => cwd);
      if (!form.name.trim()) throw "Name is required.";
      const patch: Record<string, unknown> = {
        name: form.name.trim(),
        agent: form.agent,
        color: form.color,
        group: form.group.trim() || null,
        cwd: cwd || null,
        autoStartCommand: form.autoStart.trim() || null,
      };
      if (worktreeChanged) {
        patch.worktreeCopy = copyValue(form.copyText);
        patch.worktreeSetup = form.setup.trim() || null;
      }
      if (envLoaded !== null) patch.envVars = envMap(env);
      await useWorkspaceState.getState().updateWorkspace(ws.id, patch);
      if (mcpChanged) await commands.mcpServersWrite(ws.id, mcpObjectOf(mcp));
      const next = { ...form, name: form.name.trim(), cwd: cwd, group: form.group.trim() };
      setLoaded(next);
      setForm(next);
      if (envLoaded !== null) setEnvLoaded(envMap(env));
      setMcpLoaded(mcp);
      if (!stay) onClose();
      return true;
    } catch (error) {
      setSaveError(errorText(error));
      return false;
    } finally {
      setSaving(false);
    }
  };

  const tryClose = async () => {
    if (!changed) return onClose();
    const ok = await request({ title: "Discard unsaved changes?", message: "Your edits to this workspace's settings haven't been saved.", confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true });
    if (ok) onClose();
  };

  const importEnv = (text: string, fromButton: boolean, rowIndex?: number) => {
    const parsed = readDotEnv(text);
    const note = skipNote(parsed);
    if (!parsed.vars.length) {
      if (note) toast.warning("Nothing imported", note);
      else if (fromButton) toast.info("Nothing to import", "Copy lines like KEY=value (a .env file), then press Paste .env.");
      return;
    }
    if (rowIndex !== undefined && parsed.vars.length === 1 && !note && !env[rowIndex]?.name.trim() && !env[rowIndex]?.value.trim()) {
      setEnv(env.map((r, i) => (i === rowIndex ? { ...parsed.vars[0] } : r)));
      return;
    }
    setEnv(mergeEnv(env, parsed.vars));
    const title = `Imported ${plural(parsed.vars.length, "variable", "variables")}`;
    if (note) toast.warning(title, `${note} Save to apply the rest.`);
    else toast.info(title, "Save to apply them to new sessions.");
  };

  const onFieldPaste = (e: React.ClipboardEvent, isName: boolean, i: number) => {
    const text = e.clipboardData.getData("text");
    const parsed = readDotEnv(text);
    if (!parsed.vars.length && !parsed.badNames.length && !parsed.unclosed.length) return;
    if (!isName && !text.includes("\n")) return;
    e.preventDefault();
    importEnv(text, false, i);
  };

  const running = sessions.filter((s) => s.workspaceId === workspaceId && s.kind !== "ssh");
  // With nothing running the button only closes the tab, and says so.
  const stopLabel = running.length ? "Stop sessions" : "Close tab";
  const stopAll = async () => {
    if (!ws) return;
    if (changed) {
      const ok = await request({ title: "Save your changes first?", message: "Stopping the sessions closes these settings, and your edits haven't been saved.", confirmLabel: "Save" });
      if (!ok || !(await save(true))) return;
    }
    const n = running.filter((s) => isSessionBusy(s.id)).length || running.length;
    const ok = await request({
      title: `Stop all sessions in "${ws.name}"?`,
      message: running.length ? `Ends ${plural(n, "running session", "running sessions")} and closes the tab. The workspace and its files are kept — only the running terminals are stopped.` : "Closes the tab. The workspace and its files are kept.",
      confirmLabel: stopLabel,
      danger: running.length > 0,
    });
    if (!ok) return;
    useWorkspaceState.getState().closeWorkspaceSessions(ws.id, "all");
    onCloseTab(ws.id);
    onClose();
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (useConfirm.getState().current) return;
      if ((e.ctrlKey || e.metaKey) && (e.key.toLowerCase() === "s" || e.key === "Enter")) {
        e.preventDefault();
        void save();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  if (!ws) return null;
  const groups = [...new Set([...knownGroups.map((g) => g.name), ...groupsInUse(workspaces.filter((w) => w.id !== ws.id)), ...(form.group.trim() ? [form.group.trim()] : [])])];
  const agent = AGENTS.find((a) => a.id === form.agent) ?? AGENTS[0];
  const idText = ws.id.length > 14 ? `${ws.id.slice(0, 12)}…` : ws.id;
  const namedEnv = env.filter((r) => r.name.trim()).length;
  const namedMcp = mcp.filter((r) => r.name.trim()).length;

  const footerText = saveError ?? (problemCount ? (problemCount === 1 ? "One thing to fix before saving" : `${problemCount} things to fix before saving`) : changed ? "Unsaved changes" : "No changes");

  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && void tryClose()}>
      <div
        ref={box}
        className="modal ws-settings"
        role="dialog"
        aria-modal="true"
        aria-label={`Settings — ${ws.name}`}
        data-testid="workspace-settings"
        onKeyDown={(e) => {
          if (e.key === "Escape" && !e.defaultPrevented) {
            e.preventDefault();
            void tryClose();
          }
        }}
      >
        <aside className="ws-side">
          <div className="ws-side-head">
            <span className="home-mono" style={{ background: form.color }}>{monogram(form.name || ws.name)}</span>
            <div>
              <div className="ws-side-name">{form.name || ws.name}</div>
              <div className="ws-side-path">{ws.cwd ? tildify(ws.cwd) : "~"}</div>
            </div>
          </div>
          {/* Before the section list in the keyboard's order, though drawn below it: Tab from the list goes
              into the section shown. */}
          <button
            className="ws-id"
            data-tip="Copy the workspace ID"
            onClick={() => {
              void writeClipboard(ws.id).then(() => flashCopied(true));
            }}
          >
            ID {idText} {copied && "✓"}
          </button>
          <div className="ws-nav" role="tablist" aria-orientation="vertical" aria-label="Sections" onKeyDown={(e) => moveChoice(e, SECTIONS.map((s) => s.id), section, setSection)}>
            {SECTIONS.map((s) => (
              <button
                key={s.id}
                type="button"
                role="tab"
                id={`ws-tab-${s.id}`}
                aria-selected={section === s.id}
                aria-controls="ws-panel"
                tabIndex={section === s.id ? 0 : -1}
                className={`ws-nav-item${section === s.id ? " is-on" : ""}`}
                data-testid={`ws-section-${s.id}`}
                onClick={() => setSection(s.id)}
              >
                <span>{s.label}</span>
                {s.id === "env" && envLoaded !== null && <span className="count">{namedEnv}</span>}
                {s.id === "mcp" && mcpLoaded !== null && <span className="count">{namedMcp}</span>}
                {problems[s.id] > 0 ? <span className="ws-mark is-fix" aria-label="needs a fix" /> : sectionChanged[s.id] ? <span className="ws-mark" aria-label="changed" /> : null}
              </button>
            ))}
          </div>
        </aside>
        <form
          className="ws-main"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <div className="ws-body" role="tabpanel" id="ws-panel" aria-labelledby={`ws-tab-${section}`}>
            {section === "general" && (
              <>
                <SectionHead title="General" sub="How this workspace is named and filed." />
                <label className="field">
                  <span className="field-label">Name</span>
                  <input ref={nameField} className="quiet-textfield" data-testid="ws-name" maxLength={48} value={form.name} onChange={(e) => set({ name: e.target.value })} />
                  {nameProblem && <span className="ws-problem">{nameProblem}</span>}
                </label>
                <div className="field">
                  <span className="field-label">Group</span>
                  <span className="ws-hint">Workspaces in a group sit together on Home.</span>
                  <div className="ws-chips">
                    <button type="button" className={`home-chip${!form.group.trim() ? " is-on" : ""}`} onClick={() => set({ group: "" })}>None</button>
                    {groups.map((g) => (
                      <button type="button" key={g} className={`home-chip${form.group.trim() === g ? " is-on" : ""}`} onClick={() => set({ group: g })}>{g}</button>
                    ))}
                    {newGroup === null ? (
                      <button type="button" className="home-chip" onClick={() => setNewGroup("")}>New group</button>
                    ) : (
                      <input
                        autoFocus
                        className="quiet-textfield ws-group-input"
                        placeholder="Group name"
                        maxLength={32}
                        value={newGroup}
                        onChange={(e) => setNewGroup(e.target.value)}
                        onBlur={() => (newGroup.trim() && set({ group: newGroup.trim() }), setNewGroup(null))}
                        onKeyDown={(e) => {
                          if (e.key === "Enter") {
                            e.preventDefault();
                            if (newGroup.trim()) set({ group: newGroup.trim() });
                            setNewGroup(null);
                          } else if (e.key === "Escape") {
                            e.preventDefault();
                            setNewGroup(null);
                          }
                        }}
                      />
                    )}
                  </div>
                </div>
                <div className="field">
                  <span className="field-label">Colour</span>
                  <span className="ws-hint">Its dot in lists and tabs.</span>
                  <div
                    className="nw-colors"
                    role="radiogroup"
                    aria-label="Colour"
                    onKeyDown={(e) => moveChoice(e, WORKSPACE_COLORS, form.color, (color) => set({ color }))}
                  >
                    {WORKSPACE_COLORS.map((c) => (
                      <button type="button" key={c} role="radio" aria-checked={form.color === c} aria-label={c} className={`nw-color${form.color === c ? " is-on" : ""}`} style={{ background: c }} onClick={() => set({ color: c })} />
                    ))}
                  </div>
                </div>
                {accountService && <div className="field ws-row">
                  <div>
                    <span className="field-label">{platformText("Sync to my other Macs")}</span>
                    <span className="ws-hint">{platformText(`${signedIn ? "" : "Sign in to sync. "}Shows this workspace — not its files — on your other Macs signed in to this account. Its task board syncs too.`)}</span>
                  </div>
                  <Switch
                    checked={signedIn && !!ws.syncShared}
                    disabled={!signedIn || shareBusy}
                    label={platformText("Sync to my other Macs")}
                    onChange={(on) => {
                      setShareBusy(true);
                      useWorkspaceState
                        .getState()
                        .setShared(ws.id, on)
                        .catch((error) => toast.error(`${on ? "Couldn't share" : "Couldn't stop syncing"} "${ws.name}"`, errorText(error)))
                        .finally(() => setShareBusy(false));
                    }}
                  />
                </div>}
                <div className="field ws-row">
                  <div>
                    <span className="field-label">Template</span>
                    <span className="ws-hint">Start new workspaces from this setup — agent, folder, group, auto-start and layout. Environment variables aren't copied.</span>
                  </div>
                  <button
                    type="button"
                    className="quiet-lib-btn"
                    onClick={() => {
                      useTemplates.getState().create({ name: form.name.trim() || ws.name, agent: form.agent, color: form.color, cwd: form.cwd.trim() || null, group: form.group.trim() || null, autoStartCommand: form.autoStart.trim() || null, layout: ws.layout ?? null });
                      toast.success("Template saved", "Pick it in the New Workspace dialog.");
                    }}
                  >
                    Save as template
                  </button>
                </div>
              </>
            )}
            {section === "agent" && (
              <>
                <SectionHead title="Agent & startup" sub="What new sessions here run, and where they start." />
                <div className="ws-agents" role="radiogroup" aria-label="Agent">
                  {AGENTS.map((a) => (
                    <button type="button" key={a.id} role="radio" aria-checked={form.agent === a.id} className={`nw-mode${form.agent === a.id ? " is-on" : ""}`} onClick={() => set({ agent: a.id })}>
                      {a.short}
                    </button>
                  ))}
                </div>
                <span className="ws-hint">
                  {agent.label} · {agent.hint}
                  {agent.beta ? " · beta" : ""}
                </span>
                {form.agent === "claude" && <WorkspaceAccountCard workspaceId={workspaceId} />}
                <div className="field">
                  <span className="field-label">Start folder</span>
                  <span className="ws-hint">Where new sessions open, and where the task board lives. Blank = home, no board.</span>
                  <FolderField value={form.cwd} onChange={(v) => set({ cwd: v })} placeholder="~/projects/my-repo — type to browse" testId="ws-folder" />
                  {folderNote && <span className={folderNote.warn ? "ws-problem" : "ws-ok"}>{folderNote.text}</span>}
                </div>
                <label className="field">
                  <span className="field-label">Auto-start</span>
                  <span className="ws-hint">Typed into each new terminal — claude, pnpm dev…</span>
                  <input className="quiet-textfield is-mono" placeholder="claude" value={form.autoStart} onChange={(e) => set({ autoStart: e.target.value })} />
                </label>
                <label className="field">
                  <span className="field-label">Copy into new worktrees</span>
                  <span className="ws-hint">A fresh worktree has none of your untracked files; these come along. A pattern a line, like .gitignore.</span>
                  <textarea className="quiet-textfield is-mono" rows={3} placeholder="Nothing is copied" value={form.copyText} onChange={(e) => set({ copyText: e.target.value })} data-testid="ws-copy" />
                  {patternProblem && <span className="ws-problem">{patternProblem}</span>}
                </label>
                <label className="field">
                  <span className="field-label">Setup command</span>
                  <span className="ws-hint">Runs in a new worktree's terminal first; a board task waits for it to finish.</span>
                  <input className="quiet-textfield is-mono" placeholder="npm ci" value={form.setup} onChange={(e) => set({ setup: e.target.value })} />
                </label>
              </>
            )}
            {section === "env" && (
              <>
                <SectionHead title="Environment" sub="Exported into every new session here — API keys, NODE_ENV, PATH additions. They override Caldrow's defaults." />
                <div className="ws-actions">
                  <button type="button" className="quiet-lib-btn" data-tip="Import KEY=value lines from the clipboard" onClick={() => void readClipboard().then((t) => importEnv(t, true))}>Paste .env</button>
                  <button type="button" className="quiet-lib-btn" data-testid="ws-env-add" onClick={addEnvRow}>Add variable</button>
                </div>
                {envLoaded === null ? (
                  <div className="ws-placeholder" />
                ) : env.length === 0 ? (
                  <div className="ws-empty">
                    <strong>No variables yet</strong>
                    <span>Add one, or paste a .env file — KEY=value lines are split into rows for you.</span>
                  </div>
                ) : (
                  env.map((row, i) => {
                    const masked = looksSecret(row.name) && !shown[i];
                    const multi = row.value.includes("\n");
                    const p = envProblems[i];
                    return (
                      <div key={i} className="ws-env-row" data-testid="ws-env-row">
                        <div className="ws-env-fields">
                          <input ref={i === newEnvRow.current ? takeFocus : undefined} className="quiet-textfield is-mono" placeholder="NAME" aria-label="Name" value={row.name} onPaste={(e) => onFieldPaste(e, true, i)} onChange={(e) => setEnv(env.map((r, k) => (k === i ? { ...r, name: e.target.value } : r)))} />
                          <span>=</span>
                          {multi ? (
                            <input className="quiet-textfield is-mono" readOnly aria-label="Value" value={masked ? "••••••" : row.value.replace(/\n/g, " ⏎ ")} />
                          ) : (
                            <input
                              className="quiet-textfield is-mono"
                              type={masked ? "password" : "text"}
                              placeholder="value"
                              aria-label="Value"
                              value={row.value}
                              onPaste={(e) => onFieldPaste(e, false, i)}
                              onChange={(e) => setEnv(env.map((r, k) => (k === i ? { ...r, value: e.target.value } : r)))}
                              onKeyDown={(e) => {
                                if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && i === env.length - 1) {
                                  e.preventDefault();
                                  addEnvRow();
                                }
                              }}
                            />
                          )}
                          {looksSecret(row.name) && (
                            <button type="button" className="quiet-icon-btn" aria-label={shown[i] ? "Hide value" : "Show value"} onClick={() => setShown({ ...shown, [i]: !shown[i] })}>
                              {shown[i] ? "◉" : "◎"}
                            </button>
                          )}
                          <button type="button" className="quiet-icon-btn" aria-label="Remove" onClick={() => setEnv(env.filter((_, k) => k !== i))}>✕</button>
                        </div>
                        {multi && <span className="ws-hint">{row.value.split("\n").length} lines — paste the .env again to change it.</span>}
                        {p && (
                          <span className="ws-problem">
                            {p.text}
                            {p.fix && (
                              <button type="button" className="quiet-link" onClick={() => setEnv(env.map((r, k) => (k === i ? { ...r, name: p.fix! } : r)))}>
                                Rename to {p.fix}
                              </button>
                            )}
                          </span>
                        )}
                      </div>
                    );
                  })
                )}
                <span className="ws-hint">Values whose names look like secrets (…KEY, …TOKEN, …SECRET) stay hidden. Paste a .env into any name field to import it.</span>
              </>
            )}
            {section === "mcp" && (
              <>
                <SectionHead title="MCP servers" sub="Tools Claude can use in this workspace only, saved to its Claude config (mcpServers). The MCP servers and plugins you set up for Claude outside Caldrow are there too. Claude picks up changes the next time it starts." />
                <div className="ws-actions">
                  <button type="button" className="quiet-lib-btn" onClick={() => setMcp([...mcp, { name: "", kind: "stdio", command: "", url: "", raw: {} }])}>Add server</button>
                </div>
                {mcp.length === 0 && mcpLoaded !== null && (
                  <div className="ws-empty">
                    <strong>No MCP servers</strong>
                    <span>A local command (stdio, e.g. npx -y @modelcontextprotocol/server-…) or a remote endpoint (http / sse).</span>
                  </div>
                )}
                {mcp.map((row, i) => {
                  const upd = (p: Partial<McpRow>) => setMcp(mcp.map((r, k) => (k === i ? { ...r, ...p } : r)));
                  return (
                    <div key={i} className="ws-env-row">
                      <div className="ws-env-fields">
                        <input className="quiet-textfield" placeholder="name" aria-label="Server name" value={row.name} onChange={(e) => upd({ name: e.target.value })} />
                        <div className="quiet-seg" role="radiogroup" aria-label="Transport">
                          {(["stdio", "http", "sse"] as McpKind[]).map((k) => (
                            <button type="button" key={k} role="radio" aria-checked={row.kind === k} className={row.kind === k ? "is-on" : ""} onClick={() => upd({ kind: k })}>{k}</button>
                          ))}
                        </div>
                        <button type="button" className="quiet-icon-btn" aria-label="Remove server" onClick={() => setMcp(mcp.filter((_, k) => k !== i))}>✕</button>
                      </div>
                      {row.kind === "stdio" ? (
                        <input className="quiet-textfield is-mono" placeholder="npx -y @scope/mcp-server --flag" aria-label="Command" value={row.command} onChange={(e) => upd({ command: e.target.value })} />
                      ) : (
                        <input className="quiet-textfield is-mono" placeholder="https://example.com/mcp" aria-label="URL" value={row.url} onChange={(e) => upd({ url: e.target.value })} />
                      )}
                      {mcpProblems[i] && <span className="ws-problem">{mcpProblems[i]}</span>}
                    </div>
                  );
                })}
              </>
            )}
            {section === "danger" && (
              <>
                <SectionHead title="Danger zone" sub="These act right away, after you confirm." />
                <div className="field ws-row">
                  <div>
                    <span className="field-label">Stop all sessions</span>
                    <span className="ws-hint">{running.length ? `Ends the ${plural(running.length, "running session", "running sessions")} here and closes the tab. The workspace, its files and settings stay.` : "Nothing is running here. Closes the tab; the workspace stays."}</span>
                  </div>
                  <button type="button" className="quiet-lib-btn" onClick={() => void stopAll()} data-testid="ws-stop-sessions">{stopLabel}</button>
                </div>
                <div className="field ws-row">
                  <div>
                    <span className="field-label">Delete workspace</span>
                    <span className="ws-hint">{platformText(`Removes the workspace, its own folder (Claude login, chats, shell history) and its worktree if it has one. Your project folder isn't touched.${ws.syncShared ? " It syncs to your other Macs: you choose whether it goes from this Mac only or from all of them." : ""}`)}</span>
                  </div>
                  <button type="button" className="quiet-lib-btn is-danger" data-testid="ws-delete" onClick={() => void deleteOne(ws).then((gone) => gone && onClose())}>Delete workspace…</button>
                </div>
              </>
            )}
          </div>
          <footer className="modal-foot ws-foot">
            <span className={`nw-foot-note${saveError || problemCount ? " ws-problem" : ""}`} data-testid="ws-foot-note">{footerText}</span>
            <button type="button" className="quiet-lib-btn" onClick={onClose}>{changed ? "Discard" : "Close"}</button>
            <button type="submit" className="quiet-lib-btn is-accent" data-testid="ws-save" disabled={!changed || saving}>
              {saving ? "Saving…" : "Save changes"} <kbd>{keyLabel("⌘S")}</kbd>
            </button>
          </footer>
        </form>
      </div>
    </div>
  );
}

function SectionHead({ title, sub }: { title: string; sub: string }) {
  return (
    <header className="ws-section-head">
      <h2>{title}</h2>
      <p>{sub}</p>
    </header>
  );
}
