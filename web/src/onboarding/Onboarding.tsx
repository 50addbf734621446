// The first-run welcome: four steps over the window, ending in the user's first workspace.
import { Fragment, useEffect, useRef, useState } from "react";
import { commands, type CrashReportsStatus } from "../ipc/commands";
import { invoke } from "../ipc/bridge";
import { errorText } from "../ipc/errors";
import { readRaw, writeRaw } from "../lib/storage";
import { lastSegment } from "../lib/paths";
import { DragRegion } from "../common/DragRegion";
import { FolderField } from "../common/FolderField";
import { moveChoice, moveFocusAmongChoices } from "../common/controls";
import { WORKSPACE_COLORS } from "../state/workspaceHelpers";
import { useWorkspaceState } from "../state/workspaceState";
import { emitPageEvent } from "../lib/events";
import appArt from "../assets/illustrations/app.webp";
import chatArt from "../assets/illustrations/chat.webp";
import homeArt from "../assets/illustrations/home.webp";
import newWorkspaceArt from "../assets/illustrations/new-workspace.webp";
import { keyCaps, shortcutLabel } from "../lib/keymap";
import "./onboarding.css";

export const ONBOARDED_KEY = "caldrow.onboarded.v1";

export function needsOnboarding(): boolean {
  return readRaw(ONBOARDED_KEY) === null;
}

const STEPS = [
  { name: "Welcome", art: "app" },
  { name: "Workspaces", art: "home" },
  { name: "Claude", art: "chat" },
  { name: "Create", art: "newWorkspace" },
] as const;

export const AGENTS = [
  { id: "claude", label: "Claude Code" },
  { id: "codex", label: "Codex" },
  { id: "cursor", label: "Cursor" },
  { id: "aider", label: "Aider" },
  { id: "shell", label: "Plain shell" },
];

const COLOR_NAMES = ["Blue", "Green", "Yellow", "Pink", "Purple", "Teal", "Orange", "Gray"];
export const COLORS = WORKSPACE_COLORS.map((hex, i) => ({ hex, name: COLOR_NAMES[i] }));

/** The name a new workspace gets: the typed one, else the folder's last segment. */
export function workspaceNameFrom(name: string, folder: string): string {
  return name.trim() || lastSegment(folder.trim().replace(/\/+$/, ""));
}

// The pictures of the four steps; the first two show the whole window, the others a part of it.
const ART = { app: appArt, home: homeArt, chat: chatArt, newWorkspace: newWorkspaceArt } as const;

function Illustration({ art }: { art: (typeof STEPS)[number]["art"] }) {
  return (
    <div className={`onb-art is-${art}`} aria-hidden>
      <img src={ART[art]} alt="" data-testid={`onboarding-art-${art}`} />
    </div>
  );
}

function Keys({ keys, label }: { keys: string[]; label: string }) {
  return (
    <div className="onb-keyrow">
      <span>
        {keys.map((k) => (
          <kbd key={k}>{k}</kbd>
        ))}
      </span>
      {label}
    </div>
  );
}

export function Onboarding({ onDone }: { onDone: () => void }) {
  const [step, setStep] = useState(0);
  const [folder, setFolder] = useState("");
  const [name, setName] = useState("");
  const [agent, setAgent] = useState("claude");
  const [color, setColor] = useState(COLORS[0].hex);
  const [crash, setCrash] = useState<CrashReportsStatus | null>(null);
  const [error, setError] = useState("");
  const [creating, setCreating] = useState(false);
  const folderRef = useRef<HTMLInputElement>(null);
  const last = step === STEPS.length - 1;

  const finish = () => {
    writeRaw(ONBOARDED_KEY, "1");
    onDone();
  };

  useEffect(() => {
    commands.crashReportsGet().then(setCrash, () => undefined);
    // Every step's picture is there before the step is.
    for (const src of Object.values(ART)) new Image().src = src;
  }, []);
  useEffect(() => {
    if (last) requestAnimationFrame(() => folderRef.current?.focus());
  }, [last]);

  const create = async () => {
    if (creating) return;
    const finalName = workspaceNameFrom(name, folder);
    if (!finalName) {
      setError("Give your workspace a name to continue.");
      return;
    }
    setCreating(true);
    setError("");
    try {
      let cwd: string | null = null;
      if (folder.trim()) {
        try {
          cwd = await commands.fsResolveDir(folder.trim());
        } catch {
          throw `There's no folder at ${folder.trim()}.`;
        }
      }
      const w = await useWorkspaceState.getState().createWorkspace({ name: finalName, agent, color, cwd });
      emitPageEvent("open-workspace", { id: w.id });
      finish();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  const next = () => (last ? void create() : setStep(step + 1));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      const inField = e.target instanceof HTMLElement && !!e.target.closest("input, textarea, select");
      // The arrows in a choice (agent, colour) are the choice's, not the step's. Enter on the chosen
      // one creates as the hint says; on any other button (an agent not chosen yet among them) it
      // presses that button.
      const onChoice = e.target instanceof HTMLElement && !!e.target.closest("[role=radiogroup]");
      const onButton = e.target instanceof HTMLButtonElement && e.target.getAttribute("aria-checked") !== "true";
      if (e.key === "Escape") {
        e.preventDefault();
        finish();
      } else if (e.key === "ArrowRight" && !inField && !onChoice && !last) {
        e.preventDefault();
        setStep((s) => s + 1);
      } else if (e.key === "ArrowLeft" && !inField && !onChoice && step > 0) {
        e.preventDefault();
        setStep((s) => s - 1);
      } else if (e.key === "Enter" && !onButton) {
        e.preventDefault();
        next();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const toggleCrash = (on: boolean) => {
    const before = crash;
    setCrash({ ...(crash ?? { available: true, active: false }), on });
    commands.crashReportsSet(on).then(setCrash, () => setCrash(before));
  };

  const choose = async () => {
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Your first workspace's folder" } });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) setFolder(path);
    } catch {
      // A dialog that cannot open leaves the field as it is.
    }
  };

  return (
    <div className="onb" role="dialog" aria-modal="true" aria-label="Welcome to Caldrow" data-testid="onboarding" data-overlay-layer>
      <DragRegion className="onb-drag" />
      <div className="onb-left">
        <div className="onb-top">
          <span className="onb-brand">
            <i /> caldrow
          </span>
          <button type="button" className="quiet-link" onClick={finish} data-testid="onboarding-skip">
            Skip setup
          </button>
        </div>
        <nav className="onb-steps" aria-label="Steps">
          {STEPS.map((s, i) => (
            <button
              key={s.name}
              type="button"
              aria-label={s.name}
              aria-current={i === step ? "step" : undefined}
              className={`onb-dot${i === step ? " is-current" : i < step ? " is-done" : ""}`}
              onClick={() => setStep(i)}
            />
          ))}
        </nav>
        <div className="onb-content" key={step} data-testid={`onboarding-step-${step + 1}`}>
          {step === 0 && (
            <>
              <p className="onb-eyebrow">Welcome to Caldrow</p>
              <h1>Run your AI agents side by side.</h1>
              <p>Claude Code, your terminals and your servers in one window — with a workspace for each project, so nothing gets mixed up.</p>
            </>
          )}
          {step === 1 && (
            <>
              <p className="onb-eyebrow">Workspaces</p>
              <h1>A workspace for every project.</h1>
              <p>
                Each one has its own folder, history, settings and Claude login — so each can use a different Claude account. Client work and side projects never share credentials, and your own shell
                setup still loads in every one.
              </p>
            </>
          )}
          {step === 2 && (
            <>
              <p className="onb-eyebrow">Claude</p>
              <h1>Claude, as a chat.</h1>
              <p>
                Type <b>claude</b> in any terminal and it opens as a chat: changes you can review, a task board it keeps, the terminal a keystroke away.
              </p>
              <div className="onb-keys">
                <Keys keys={keyCaps(shortcutLabel("commandPalette"))} label="Run anything" />
                <Keys keys={keyCaps(shortcutLabel("newTerminal"))} label="New terminal" />
                <Keys keys={keyCaps(shortcutLabel("toggleChat"))} label="Terminal ↔ chat" />
                <Keys keys={keyCaps(shortcutLabel("shortcutSheet"))} label="All shortcuts" />
              </div>
            </>
          )}
          {step === 3 && (
            <>
              <p className="onb-eyebrow">Last step</p>
              <h1>Create your first workspace.</h1>
              <p>Pick the project you'll work on — its terminals open there and its task board lives there.</p>
              <div className="onb-form">
                <label className="field">
                  <span className="field-label">Project folder</span>
                  <div className="onb-folder">
                    <FolderField
                      value={folder}
                      onChange={(v) => {
                        setFolder(v);
                        setError("");
                      }}
                      placeholder="~/code/my-project"
                      inputRef={folderRef}
                      testId="onboarding-folder"
                    />
                    <button type="button" className="quiet-lib-btn" onClick={() => void choose()}>
                      Choose…
                    </button>
                  </div>
                  <span className="onb-hint">Optional — leave it blank to start in your home folder.</span>
                </label>
                <label className="field">
                  <span className="field-label">Workspace name</span>
                  <input
                    className="quiet-textfield"
                    value={name}
                    placeholder={lastSegment(folder.trim().replace(/\/+$/, "")) || "e.g. personal"}
                    onChange={(e) => {
                      setName(e.target.value);
                      setError("");
                    }}
                    data-testid="onboarding-name"
                  />
                </label>
                <div className="field">
                  <span className="field-label">Agent</span>
                  {/* The arrows only walk the agents: an agent is chosen by Space, Enter or a click, so that
                      a key meant for the step can't change it unseen. */}
                  <div className="onb-chips" role="radiogroup" aria-label="Agent" onKeyDown={moveFocusAmongChoices}>
                    {AGENTS.map((a) => (
                      <button
                        key={a.id}
                        type="button"
                        role="radio"
                        aria-checked={agent === a.id}
                        tabIndex={agent === a.id ? 0 : -1}
                        className={agent === a.id ? "is-on" : ""}
                        onClick={() => setAgent(a.id)}
                        data-testid={`onboarding-agent-${a.id}`}
                      >
                        {a.label}
                      </button>
                    ))}
                  </div>
                </div>
                <div className="field">
                  <span className="field-label">Colour</span>
                  <div className="onb-swatches" role="radiogroup" aria-label="Colour" onKeyDown={(e) => moveChoice(e, COLORS.map((c) => c.hex), color, setColor)}>
                    {COLORS.map((c) => (
                      <button key={c.hex} type="button" role="radio" aria-checked={color === c.hex} tabIndex={color === c.hex ? 0 : -1} aria-label={c.name} data-tip={c.name} data-tip-side="top" className={color === c.hex ? "is-on" : ""} style={{ background: c.hex }} onClick={() => setColor(c.hex)} />
                    ))}
                  </div>
                </div>
                <label className="onb-check" data-testid="onboarding-crash">
                  <input type="checkbox" checked={!!crash?.on} disabled={crash !== null && !crash.available} onChange={(e) => toggleCrash(e.target.checked)} />
                  <span>
                    Send crash reports
                    <small>
                      {crash && !crash.available
                        ? "This build of Caldrow doesn't send crash reports."
                        : "Only the error and the app and system versions — never your terminals, chats, files or servers. Change it any time in Settings."}
                    </small>
                  </span>
                </label>
                {error && (
                  <p className="onb-error" role="alert">
                    {error}
                  </p>
                )}
              </div>
            </>
          )}
        </div>
        <div className="onb-bottom">
          {step > 0 && (
            <button type="button" className="quiet-lib-btn" onClick={() => setStep(step - 1)} data-testid="onboarding-back">
              Back
            </button>
          )}
          {/* Its parts wrap as wholes where the side is narrow, so that no hint is cut. */}
          <span className="onb-keyhint">
            {(last ? ["⏎ to create", "esc to skip"] : ["← → to move", "esc to skip"]).map((part, i) => (
              <Fragment key={part}>
                {i > 0 && " · "}
                <span>{part}</span>
              </Fragment>
            ))}
          </span>
          <button
            type="button"
            className="quiet-lib-btn is-accent"
            disabled={last && (creating || (!name.trim() && !folder.trim()))}
            onClick={next}
            data-testid="onboarding-next"
          >
            {step === 0 ? "Get started" : last ? (creating ? "Creating workspace…" : "Create workspace") : "Continue"} <kbd>⏎</kbd>
          </button>
        </div>
      </div>
      <div className="onb-right">
        <Illustration art={STEPS[step].art} />
      </div>
    </div>
  );
}
