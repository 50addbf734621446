// The new-workspace dialog: from an existing folder, a cloned repository or a new empty folder.
import { useEffect, useMemo, useRef, useState } from "react";
import { useWorkspaceState } from "../state/workspaceState";
import { useTemplates, type WorkspaceTemplate } from "./templates";
import { useGroups } from "./groups";
import { AGENTS, WORKSPACE_COLORS, groupsInUse, isAgent, slugOf } from "../state/workspaceHelpers";
import { FolderField } from "../common/FolderField";
import { createProblem, derivedName, isRepoUrl, pathLine, type StartMode } from "./newWorkspaceLogic";
import { useSettings } from "../state/settings";
import { commands, type GitSummary } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { keyLabel } from "../lib/keymap";
import { isBareHome, tildify } from "../lib/paths";
import { useModal } from "../common/modal";
import { useFocusTrap } from "../common/focusTrap";
import { moveChoice, Segmented, Switch } from "../common/controls";

type Check = { state: "idle" | "checking" } | { state: "missing" } | { state: "found"; path: string; git: GitSummary | null };

interface Props {
  group?: string;
  onClose: () => void;
}

export function NewWorkspaceDialog({ group: initialGroup, onClose }: Props) {
  useModal();
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const sessions = useWorkspaceState((s) => s.sessions);
  const templates = useTemplates((s) => s.templates);
  const defaultAgent = useSettings((s) => s.defaultAgent);
  const [name, setName] = useState("");
  const [mode, setMode] = useState<StartMode>("folder");
  const [folder, setFolder] = useState("");
  const [url, setUrl] = useState("");
  const [urlTouched, setUrlTouched] = useState(false);
  const [parent, setParent] = useState("~/Projects");
  const [agent, setAgent] = useState(isAgent(defaultAgent) ? defaultAgent : "claude");
  const [group, setGroup] = useState(initialGroup ?? "");
  const [color, setColor] = useState(WORKSPACE_COLORS[workspaces.length % 8]);
  const [template, setTemplate] = useState<WorkspaceTemplate | null>(null);
  const [worktree, setWorktree] = useState(false);
  const [branch, setBranch] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [check, setCheck] = useState<Check>({ state: "idle" });
  const box = useRef<HTMLFormElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const urlInput = useRef<HTMLInputElement>(null);
  const parentInput = useRef<HTMLInputElement>(null);
  useFocusTrap(box, true);

  const derived = derivedName(mode, folder, url);
  const finalName = name.trim() || derived;
  const nameTaken = workspaces.some((w) => w.name.toLowerCase() === finalName.toLowerCase() && finalName);
  const defaultBranch = `feat/${slugOf(finalName) || "work"}`;

  // Check the typed folder 300 ms after it changes.
  useEffect(() => {
    if (mode !== "folder" || !folder.trim()) return setCheck({ state: "idle" });
    setCheck({ state: "checking" });
    let stale = false;
    const t = setTimeout(async () => {
      try {
        const path = await commands.fsResolveDir(folder.trim());
        const git = await commands.gitSummary(path).catch(() => null);
        if (!stale) setCheck({ state: "found", path, git });
      } catch {
        if (!stale) setCheck({ state: "missing" });
      }
    }, 300);
    return () => {
      stale = true;
      clearTimeout(t);
    };
  }, [folder, mode]);

  useEffect(() => {
    const input = mode === "folder" ? folderInput : mode === "clone" ? urlInput : parentInput;
    input.current?.focus();
  }, [mode]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !document.querySelector(".quiet-popover, .confirm-overlay, .folder-suggestions")) {
        e.preventDefault();
        if (!working) onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose, working]);

  const recentFolders = useMemo(() => {
    const taken = new Set(workspaces.map((w) => (w.cwd ?? "").replace(/\/+$/, "")));
    const out: string[] = [];
    for (const s of [...sessions].sort((a, b) => b.createdAt - a.createdAt)) {
      for (const f of [s.chatCwd, s.cwd]) {
        const p = (f ?? "").replace(/\/+$/, "");
        if (p.startsWith("/") && !isBareHome(p) && !taken.has(p) && !out.includes(p)) out.push(p);
      }
    }
    return out.slice(0, 5);
  }, [sessions, workspaces]);

  const isRepo = check.state === "found" ? !!check.git?.isRepo : null;
  const owner = check.state === "found" ? workspaces.find((w) => w.cwd && w.cwd.replace(/\/+$/, "") === check.path.replace(/\/+$/, "")) : undefined;

  const switchMode = (m: StartMode) => {
    setMode(m);
    setError(null);
    if (m !== "folder") setWorktree(false);
  };

  const pickTemplate = (t: WorkspaceTemplate) => {
    if (template?.id === t.id) return setTemplate(null);
    setTemplate(t);
    if (isAgent(t.agent)) setAgent(t.agent);
    setColor(t.color);
    if (t.cwd) {
      switchMode("folder");
      setFolder(t.cwd);
    }
    if (t.group) setGroup(t.group);
    if (!name.trim()) setName(t.name);
  };

  const create = async () => {
    if (working) return;
    const problem = createProblem({ name: finalName, mode, url, worktree, folder, folderMissing: check.state === "missing" });
    if (problem) return setError(problem);
    setError(null);
    setWorking(true);
    try {
      let cwd: string | null = null;
      if (mode === "folder" && folder.trim()) {
        try {
          cwd = await commands.fsResolveDir(folder.trim());
        } catch {
          throw `There's no folder at ${folder.trim()}.`;
        }
      } else if (mode === "clone") {
        cwd = await commands.gitClone(url.trim(), parent.trim());
      } else if (mode === "empty") {
        cwd = await commands.fsMakeDir(parent.trim(), slugOf(finalName) || "workspace");
      }
      const w = await useWorkspaceState.getState().createWorkspace({
        name: finalName,
        agent,
        color,
        cwd,
        worktree: worktree && cwd ? { repo: cwd, branch: branch.trim() || defaultBranch } : null,
      });
      const g = group.trim();
      const patch: Record<string, unknown> = {};
      if (g) patch.group = g;
      if (template?.autoStartCommand) patch.autoStartCommand = template.autoStartCommand;
      if (template?.layout) patch.layout = template.layout;
      if (Object.keys(patch).length) await useWorkspaceState.getState().updateWorkspace(w.id, patch).catch(() => undefined);
      if (g) useGroups.getState().ensure([g]);
      emitPageEvent("open-workspace", { id: w.id });
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  const modeHint = {
    folder: folder.trim() ? tildify(folder.trim()) : "a project you have",
    clone: url.trim() ? url.trim().replace(/^https?:\/\//, "") : "git@…",
    empty: "new folder",
  };
  const groups = [...groupsInUse(workspaces)].sort();
  const changed = check.state === "found" ? check.git?.changed ?? 0 : 0;

  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && !working && onClose()}>
      <form
        ref={box}
        className="modal new-workspace"
        role="dialog"
        aria-modal="true"
        aria-labelledby="nw-title"
        data-testid="new-workspace-dialog"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void create();
          }
        }}
      >
        <header className="modal-head">
          <h2 id="nw-title">New workspace</h2>
          <button type="button" className="quiet-icon-btn" aria-label="Close" onClick={() => !working && onClose()}>
            esc
          </button>
        </header>

        <label className="field">
          <span className="field-label">Name</span>
          <input
            className="quiet-textfield"
            value={name}
            maxLength={48}
            placeholder={derived || "Name your workspace"}
            onChange={(e) => setName(e.target.value)}
            data-testid="nw-name"
          />
        </label>
        <div className="nw-path" data-testid="nw-path">
          {pathLine(mode, folder, url, parent, finalName)}
          {nameTaken ? " · a workspace with this name exists" : ""}
        </div>

        {templates.length > 0 && (
          <div className="nw-templates">
            {templates.map((t) => (
              <span key={t.id} className={`nw-template${template?.id === t.id ? " is-on" : ""}`}>
                <button type="button" data-tip={t.autoStartCommand ? `Runs ${t.autoStartCommand} in new sessions` : undefined} onClick={() => pickTemplate(t)}>
                  <span className="swatch" style={{ background: t.color }} />
                  {t.name}
                </button>
                <button type="button" className="nw-template-del" aria-label={`Delete template ${t.name}`} onClick={() => useTemplates.getState().remove(t.id)}>
                  ×
                </button>
              </span>
            ))}
          </div>
        )}

        <div className="field">
          <span className="field-label">Start from</span>
          <div className="nw-modes" role="radiogroup" aria-label="Start from">
            {(
              [
                ["folder", "Existing folder"],
                ["clone", "Clone repository"],
                ["empty", "Empty"],
              ] as const
            ).map(([m, label]) => (
              <button type="button" key={m} role="radio" aria-checked={mode === m} className={`nw-mode${mode === m ? " is-on" : ""}`} onClick={() => switchMode(m)} data-testid={`nw-mode-${m}`}>
                <strong>{label}</strong>
                <span>{modeHint[m]}</span>
              </button>
            ))}
          </div>
        </div>

        {mode === "folder" && (
          <div className="field">
            <FolderField value={folder} onChange={setFolder} placeholder="~/projects/my-repo — type to browse" label="Folder" inputRef={folderInput} testId="nw-folder" onEnter={() => void create()} />
            {!folder && recentFolders.length > 0 && (
              <div className="nw-recent">
                <span className="field-label">Recent</span>
                {recentFolders.map((f) => (
                  <button type="button" key={f} className="quiet-link" onClick={() => setFolder(f)}>
                    {tildify(f)}
                  </button>
                ))}
              </div>
            )}
            <div className="nw-check" data-testid="nw-check">
              {check.state === "missing" && "No folder here yet — pick another, or start from Empty to create it."}
              {check.state === "found" &&
                (check.git?.isRepo
                  ? `Git repository${check.git.branch ? ` · ${check.git.branch}` : ""}${changed ? ` · ${changed} uncommitted ${changed === 1 ? "change" : "changes"}` : ""}`
                  : check.git
                    ? "Folder found · not a git repository"
                    : "Folder found")}
              {owner && (
                <button
                  type="button"
                  className="quiet-link"
                  onClick={() => {
                    emitPageEvent("open-workspace", { id: owner.id });
                    onClose();
                  }}
                >
                  {" "}
                  {owner.name} already uses it — open
                </button>
              )}
            </div>
          </div>
        )}
        {mode === "clone" && (
          <div className="field">
            <input
              ref={urlInput}
              className="quiet-textfield is-mono"
              value={url}
              placeholder="git@github.com:owner/repo.git"
              aria-label="Repository URL"
              onChange={(e) => setUrl(e.target.value)}
              onBlur={() => setUrlTouched(true)}
              data-testid="nw-url"
            />
            {urlTouched && url.trim() && !isRepoUrl(url) && (
              <div className="nw-check is-warn">That doesn't look like a repository URL — https://…, git@host:… or …/repo.git</div>
            )}
            <FolderField value={parent} onChange={setParent} label="Clone into this folder" placeholder="Clone into this folder" testId="nw-parent" />
          </div>
        )}
        {mode === "empty" && (
          <div className="field">
            <FolderField value={parent} onChange={setParent} label="Create the new folder in here" placeholder="Create the new folder in here" inputRef={parentInput} testId="nw-parent" />
          </div>
        )}

        <div className="field">
          <span className="field-label">Agent</span>
          <Segmented
            label="Agent"
            value={agent}
            options={AGENTS.map((a) => ({ value: a.id, label: a.short, tip: `${a.label} — ${a.hint}`, testId: `nw-agent-${a.id}` }))}
            onChange={setAgent}
          />
        </div>
        <div className="field-row">
          <label className="field">
            <span className="field-label">Group</span>
            <input className="quiet-textfield" list="nw-groups" value={group} placeholder="None" onChange={(e) => setGroup(e.target.value)} data-testid="nw-group" />
            <datalist id="nw-groups">
              {groups.map((g) => (
                <option key={g} value={g} />
              ))}
            </datalist>
          </label>
          <div className="field">
            <span className="field-label">Colour</span>
            <div
              className="nw-colors"
              role="radiogroup"
              aria-label="Colour"
              onKeyDown={(e) => moveChoice(e, WORKSPACE_COLORS, color, setColor)}
            >
              {WORKSPACE_COLORS.map((c, i) => (
                <button
                  type="button"
                  key={c}
                  role="radio"
                  aria-checked={c === color}
                  aria-label={c}
                  tabIndex={c === color ? 0 : -1}
                  className={`nw-color${c === color ? " is-on" : ""}`}
                  style={{ background: c }}
                  onClick={() => setColor(c)}
                  data-testid={`nw-color-${i}`}
                />
              ))}
            </div>
          </div>
        </div>

        <div className="field nw-worktree">
          <Switch checked={worktree} onChange={setWorktree} label="Give it its own git worktree" disabled={mode !== "folder" || isRepo === false} testId="nw-worktree" />
          <span>Give it its own git worktree</span>
          <span className="nw-worktree-note">
            {worktree
              ? "Own checkout on"
              : mode !== "folder"
                ? "For an existing repository folder"
                : isRepo === false
                  ? "Needs a git repository"
                  : isRepo
                    ? "Work in the folder — or its own checkout"
                    : "Work in the folder itself"}
          </span>
          {worktree && (
            <input className="quiet-textfield is-mono" value={branch} placeholder={defaultBranch} onChange={(e) => setBranch(e.target.value)} aria-label="Branch" />
          )}
          {worktree && changed > 0 && (
            <div className="nw-check">
              Starts from the last commit — the {changed} uncommitted {changed === 1 ? "change stays" : "changes stay"} in {tildify(folder.trim())}.
            </div>
          )}
        </div>

        {template?.autoStartCommand && (
          <div className="field">
            <span className="field-label">Auto-start</span>
            <code>{template.autoStartCommand}</code>
          </div>
        )}

        <footer className="modal-foot">
          {/* By the button, as the footer stays in sight however far the dialog is scrolled. */}
          {error && (
            <div className="nw-error" role="alert" data-testid="nw-error">
              {error}
            </div>
          )}
          <span className="nw-foot-note">Any Claude account you're signed in to</span>
          <button type="button" className="quiet-lib-btn" onClick={() => !working && onClose()} data-testid="nw-cancel">
            Cancel
          </button>
          <button type="submit" className="quiet-lib-btn is-accent" disabled={working} data-testid="nw-create">
            {working ? (mode === "clone" ? "Cloning…" : "Creating…") : "Create workspace"} <kbd>{keyLabel("⌘↵")}</kbd>
          </button>
        </footer>
      </form>
    </div>
  );
}
