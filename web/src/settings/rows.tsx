// The rows of the Settings view, by index id. A row another part of Caldrow provides is added to
// ROWS by that part; a missing one is simply not shown (nor found by search).
import { useEffect, useState, type ReactNode } from "react";
import { Segmented, Select, Slider, Stepper, Switch } from "../common/controls";
import { Dialog } from "../common/Dialog";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { shortcutLabel } from "../lib/keymap";
import { commands, type CrashReportsStatus } from "../ipc/commands";
import { useAccount } from "../account/accountStore";
import { ReportDialog } from "../account/ReportDialog";
import { confirmSignOut, methodLabel } from "../account/signOut";
import { DEFAULT_SETTINGS, PUBLIC_NTFY_SERVER, useSettings, type Settings } from "../state/settings";
import { useShellFlags } from "../state/shellStores";
import { FONT_STACKS, TERMINAL_THEMES, fontStack } from "../theme/themes";
import { checkForUpdates, useUpdateCheck } from "../updates/updateFlow";
import { useWorkspaceState } from "../state/workspaceState";
import { Row } from "./Row";
import { SETTINGS_INDEX } from "./settingsIndex";
import { HostSyncSwitch, LiveNote, WorkspaceSyncDetails, useHostSyncLine } from "./SyncRows";
import { useSyncActive } from "../sync/syncActive";
import { TRIGGERS_DESCRIPTION, TriggersEditor } from "../terminal/TriggersEditor";
import { ClaudeAccountsSection } from "./ClaudeAccountsSection";
import { LEFT_BEHIND_ORIGIN, useLeftBehind } from "../state/leftBehind";
import { openLeftBehind, openRecentlyDeleted } from "../state/workspaceDialogs";

import { errorText } from "../ipc/errors";

function useSetting<K extends keyof Settings>(key: K): [Settings[K], (v: Settings[K]) => void] {
  const value = useSettings((s) => s[key]);
  return [value, (v) => useSettings.getState().update({ [key]: v } as Partial<Settings>)];
}

// ---- General

const AGENTS = [
  { value: "claude", label: "Claude Code", sentence: "Claude Code, with its own login in every workspace." },
  { value: "codex", label: "OpenAI Codex CLI (beta)", sentence: "OpenAI's Codex CLI (beta), with its own login in every workspace." },
  { value: "cursor", label: "Cursor CLI (beta)", sentence: "Cursor's CLI (beta), with its own settings in every workspace." },
  { value: "aider", label: "Aider (beta)", sentence: "Aider (beta), in the workspace's terminal." },
  { value: "shell", label: "Plain shell", sentence: "A plain shell, no agent set up." },
];

function DefaultAgent() {
  const [agent, set] = useSetting("defaultAgent");
  const chosen = AGENTS.find((a) => a.value === agent) ?? AGENTS[0];
  return (
    <Row id="defaultAgent" description={`${chosen.sentence} Each workspace can pick its own later.`}>
      <Select value={chosen.value} options={AGENTS} onChange={set} label="Default agent" />
    </Row>
  );
}

function BoolRow({ id, setting, description }: { id: string; setting: "restoreLayout" | "claudeOpensChat" | "coldChatAsk" | "coldChatOffer" | "cursorBlink"; description?: string }) {
  const [on, set] = useSetting(setting);
  const label = SETTINGS_INDEX.find((e) => e.id === id)?.label;
  return (
    <Row id={id} description={description}>
      <Switch checked={on} onChange={set} label={label} testId={`switch-${id}`} />
    </Row>
  );
}

function PasteMode() {
  const [mode, set] = useSetting("pasteMode");
  return (
    <Row id="pasteMode" description={`Direct skips Claude's “Paste N lines” preview. ${shortcutLabel("pasteBracketed")} always pastes bracketed.`}>
      <Segmented value={mode} onChange={set} label="Paste mode" options={[{ value: "direct", label: "Direct" }, { value: "bracketed", label: "Bracketed" }]} />
    </Row>
  );
}

// ---- Appearance

function ChatTextSize() {
  const [size, set] = useSetting("chatTextSize");
  return (
    <Row id="chatTextSize" description="Claude's answers, your messages and the message box.">
      <Segmented value={size} onChange={set} label="Chat text size" options={[{ value: "s", label: "Small" }, { value: "m", label: "Default" }, { value: "l", label: "Large" }, { value: "xl", label: "Larger" }]} />
    </Row>
  );
}

function ThemeCards() {
  const [themeId, set] = useSetting("themeId");
  return (
    <Row id="themeId" description="Applies to every open terminal right away." stacked>
      <div className="cset-themes" role="radiogroup" aria-label="Terminal theme">
        {TERMINAL_THEMES.map((t) => (
          <button
            key={t.id}
            type="button"
            role="radio"
            aria-checked={t.id === themeId}
            className={`cset-theme${t.id === themeId ? " is-on" : ""}`}
            onClick={() => set(t.id)}
            data-testid={`theme-${t.id}`}
          >
            <span className="cset-theme-preview" style={{ background: t.palette.background, color: t.palette.foreground }}>
              <span style={{ color: t.palette.green }}>~</span> <span style={{ color: t.palette.blue }}>ls</span>
              <span className="cset-theme-swatches">
                {[t.palette.red, t.palette.green, t.palette.yellow, t.palette.blue, t.palette.magenta, t.palette.cyan].map((c, i) => (
                  <i key={i} style={{ background: c }} />
                ))}
              </span>
            </span>
            <span className="cset-theme-label">{t.label}</span>
          </button>
        ))}
      </div>
    </Row>
  );
}

function FontFamily() {
  const [font, set] = useSetting("fontFamilyId");
  return (
    <Row id="fontFamily" description="If it isn't installed, the next font in its stack is used." stacked>
      <Select value={font} onChange={set} label="Font" options={FONT_STACKS.map((f) => ({ value: f.id, label: f.label }))} />
      <div className="cset-font-sample" style={{ fontFamily: fontStack(font) }}>
        {"const answer = 42; // 0O il1 -> => != ≥"}
      </div>
    </Row>
  );
}

function FontSize() {
  const [size, set] = useSetting("defaultFontSize");
  return (
    <Row id="fontSize" description={`For new terminals. ${shortcutLabel("fontBigger")} and ${shortcutLabel("fontSmaller")} resize the one you're in; ${shortcutLabel("fontReset")} goes back to this.`}>
      <Stepper value={size} min={9} max={22} step={1} unit="px" onChange={set} label="Font size" />
    </Row>
  );
}

function LineHeight() {
  const [lh, set] = useSetting("defaultLineHeight");
  return (
    <Row id="lineHeight" description="Applies to every open terminal.">
      <Stepper value={lh} min={1} max={1.6} step={0.05} decimals={2} onChange={set} label="Line height" />
    </Row>
  );
}

function CursorStyle() {
  const [style, set] = useSetting("cursorStyle");
  return (
    <Row id="cursorStyle">
      <Segmented value={style} onChange={set} label="Cursor style" options={[{ value: "bar", label: "▏ Bar" }, { value: "block", label: "█ Block" }, { value: "underline", label: "▁ Underline" }]} />
    </Row>
  );
}

function Opacity() {
  const [o, set] = useSetting("backgroundOpacity");
  return (
    <Row id="backgroundOpacity" description="Below 100%, what's behind the window shows through the terminal.">
      <Slider value={o} min={0.55} max={1} step={0.01} format={(v) => `${Math.round(v * 100)}%`} onChange={set} label="Background opacity" />
    </Row>
  );
}

const APPEARANCE_KEYS = ["themeId", "fontFamilyId", "defaultFontSize", "defaultLineHeight", "cursorStyle", "cursorBlink", "backgroundOpacity"] as const;

function ResetAppearance() {
  const atDefaults = useSettings((s) => APPEARANCE_KEYS.every((k) => s[k] === DEFAULT_SETTINGS[k]));
  const reset = async () => {
    const ok = await request({ title: "Reset appearance?", message: "Theme, font, size, line height, cursor and opacity go back to their defaults.", confirmLabel: "Reset" });
    if (!ok) return;
    const patch: Partial<Settings> = {};
    for (const k of APPEARANCE_KEYS) (patch as Record<string, unknown>)[k] = DEFAULT_SETTINGS[k];
    useSettings.getState().update(patch);
  };
  return (
    <Row id="resetAppearance">
      <button type="button" className="quiet-lib-btn" disabled={atDefaults} onClick={() => void reset()} data-testid="reset-appearance">
        {atDefaults ? "At defaults" : "Reset…"}
      </button>
    </Row>
  );
}

// ---- Notifications

function Notifications() {
  const [on, set] = useSetting("notifications");
  return (
    <Row id="notifications" description="When Claude has a question or needs your approval, a task is done or blocked, a long run finishes, or a trigger fires. A desktop notification while Caldrow is in the background, a toast while it's in front.">
      <Switch checked={on} onChange={set} label="Allow notifications" testId="switch-notifications" />
    </Row>
  );
}

function PushOff() {
  const on = useSettings((s) => s.notifications);
  if (on) return null;
  return (
    <div className="cset-callout" data-testid="push-off">
      <span>Notifications are off, so nothing is pushed either.</span>
      <button type="button" className="quiet-lib-btn is-soft" onClick={() => useSettings.getState().update({ notifications: true })}>
        Turn on
      </button>
    </div>
  );
}

function NtfyTopic() {
  const [topic, set] = useSetting("ntfyTopic");
  return (
    <Row id="ntfyTopic" description="Anyone who knows it can read what's sent, so make it hard to guess. Empty turns push off.">
      <input className="quiet-textfield is-mono" value={topic} placeholder="e.g. caldrow-7gq2k9x" onChange={(e) => set(e.target.value)} aria-label="Topic" data-testid="ntfy-topic" spellCheck={false} />
    </Row>
  );
}

function NtfyServer() {
  const [server, set] = useSetting("ntfyServer");
  return (
    <Row id="ntfyServer" description={`${new URL(PUBLIC_NTFY_SERVER).host}, or your own ntfy server.`}>
      <input className="quiet-textfield is-mono" value={server} placeholder={PUBLIC_NTFY_SERVER} onChange={(e) => set(e.target.value)} aria-label="Server" spellCheck={false} />
    </Row>
  );
}

function NtfyDetails() {
  const [on, set] = useSetting("ntfyDetails");
  return (
    <Row id="ntfyDetails" description="Off: only the title goes to the ntfy server. On: terminal lines, waiting questions and chat text go along too.">
      <Switch checked={on} onChange={set} label="Include the text" testId="switch-ntfyDetails" />
    </Row>
  );
}

function NtfyTest() {
  const topic = useSettings((s) => s.ntfyTopic.trim());
  const [busy, setBusy] = useState(false);
  const send = async () => {
    const { ntfyServer } = useSettings.getState();
    setBusy(true);
    try {
      await commands.ntfyPublish({ server: ntfyServer.trim() || PUBLIC_NTFY_SERVER, topic, title: "Caldrow test", message: "Remote notifications are working." });
      toast.success("Test sent", `Check your ntfy app for "${topic}".`);
    } catch (e) {
      toast.error("Test failed", errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row id="ntfyTest" description={topic ? "Pushes a test notification to your topic." : "Add a topic first."}>
      <button type="button" className="quiet-lib-btn" disabled={busy || !topic} onClick={() => void send()} data-testid="ntfy-test">
        {busy ? "Sending…" : "Send test"}
      </button>
    </Row>
  );
}

// ---- Workspaces & privacy

function WorkspaceApart() {
  return (
    <Row id="workspaceApart" stacked>
      <dl className="cset-apart">
        <dt>Its own</dt>
        <dd>Its Claude and Codex logins, so each workspace can use a different account; the settings of Claude, Codex and Cursor's CLI; its chats and its shell history.</dd>
        <dt>The same in every workspace</dt>
        <dd>Your home folder, and every other tool's settings and logins, as in any terminal: Docker, git, SSH, cloud CLIs, 1Password. Your own Claude plugins, MCP servers and skills come along too.</dd>
      </dl>
    </Row>
  );
}

export function crashReportsDescription(status: CrashReportsStatus | null): string {
  if (status && !status.available) return "This build of Caldrow doesn't send crash reports.";
  const base = "When something in Caldrow breaks: the error, where in Caldrow it happened, and the app and system versions. Never your terminals, chats, files or servers.";
  return status && status.on !== status.active ? `${base} Applies next time Caldrow starts.` : base;
}

function CrashReports() {
  const [status, setStatus] = useState<CrashReportsStatus | null>(null);
  useEffect(() => {
    let live = true;
    commands
      .crashReportsGet()
      .then((s) => live && setStatus(s))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  const change = (on: boolean) => {
    commands
      .crashReportsSet(on)
      .then(setStatus)
      .catch(() => undefined);
  };
  return (
    <Row id="crashReports" description={crashReportsDescription(status)}>
      <Switch checked={!!status?.on} disabled={!status || !status.available} onChange={change} label="Send crash reports" testId="switch-crashReports" />
    </Row>
  );
}

function LiveSessions() {
  const count = useWorkspaceState((s) => s.sessions.length);
  const stopAll = async () => {
    const ok = await request({ title: `Stop all ${count} session${count === 1 ? "" : "s"}?`, confirmLabel: "Stop all", danger: true });
    if (!ok) return;
    const st = useWorkspaceState.getState();
    let killed = 0;
    for (const id of new Set(st.sessions.map((s) => s.workspaceId))) killed += st.closeWorkspaceSessions(id, "all").killed;
    toast.success("All sessions killed", `${killed} session${killed === 1 ? "" : "s"} terminated.`);
  };
  return (
    <Row
      id="liveSessions"
      description={count ? `${count} running across all workspaces, SSH connections included. Stopping them keeps their scrollback on disk.` : "Nothing is running right now."}
    >
      <button type="button" className="quiet-lib-btn is-danger" disabled={!count} onClick={() => void stopAll()}>
        {count ? `Stop all ${count}…` : "None running"}
      </button>
    </Row>
  );
}

// ---- Updates

/** Where the licence of the terminals' symbols font is served, beside the font. */
export const SYMBOLS_FONT_LICENSE = "/fonts/SymbolsNerdFont-LICENSE";

function Version() {
  const [version, setVersion] = useState<string | null>(null);
  const [licence, setLicence] = useState<string | null>(null);
  useEffect(() => {
    commands.appVersion().then(setVersion, () => undefined);
  }, []);
  const showLicence = () =>
    fetch(SYMBOLS_FONT_LICENSE)
      .then((r) => (r.ok ? r.text() : Promise.reject(new Error(r.statusText))))
      .then(setLicence, (error) => toast.error("Couldn't show the licence", errorText(error)));
  return (
    <Row id="version">
      <code data-testid="app-version">{version ? `v${version}` : "—"}</code>
      {version?.includes("-") && <span className="cset-pill">Beta</span>}
      <button type="button" className="quiet-lib-btn" onClick={() => void showLicence()} data-testid="settings-font-licence">
        Symbols font licence
      </button>
      {licence !== null && (
        <Dialog title="Symbols Nerd Font Mono" testId="font-licence" onClose={() => setLicence(null)}>
          <pre className="cset-licence">{licence}</pre>
        </Dialog>
      )}
    </Row>
  );
}

function BetaUpdates() {
  const admin = useAccount((s) => !!s.user?.admin);
  const [channel, set] = useSetting("updateChannel");
  const [version, setVersion] = useState("");
  useEffect(() => {
    commands.appVersion().then(setVersion, () => undefined);
  }, []);
  if (!admin) return null;
  return (
    <Row
      id="betaUpdates"
      description={
        channel === "stable" && version.includes("-")
          ? `You're on a beta (${version}). With betas off you stay on it until the next stable release — updates never go backwards.`
          : "Get new features early. Betas can have rough edges; you still get every stable release."
      }
    >
      <Switch
        checked={channel === "beta"}
        onChange={(on) => {
          set(on ? "beta" : "stable");
          if (on) void checkForUpdates();
        }}
        label="Beta updates"
      />
    </Row>
  );
}

function CheckUpdates() {
  const [configured, setConfigured] = useState<boolean | null>(null);
  const [mine, setMine] = useState(false);
  const running = useUpdateCheck((s) => s.running);
  useEffect(() => {
    commands.updateFeedStatus().then((s) => setConfigured(s.configured), () => setConfigured(true));
  }, []);
  const check = async () => {
    if (running) return;
    setMine(true);
    try {
      await checkForUpdates();
    } finally {
      setMine(false);
    }
  };
  if (configured === false) {
    return <Row id="checkUpdates" description="This build of Caldrow doesn't update itself: it has no release feed. Install new versions the way you installed this one." />;
  }
  return (
    <Row id="checkUpdates" description="Downloads, verifies the signature, installs and relaunches.">
      <button type="button" className="quiet-lib-btn" disabled={mine} onClick={() => void check()} data-testid="check-updates">
        {mine ? (
          <>
            <span className="cset-spin" aria-hidden>
              ↻
            </span>{" "}
            Checking…
          </>
        ) : (
          "Check now"
        )}
      </button>
    </Row>
  );
}

function WhatsNew() {
  return (
    <Row id="whatsNew" description="What changed in this version and the ones before.">
      <button type="button" className="quiet-lib-btn" onClick={() => useShellFlags.getState().set({ whatsNew: {} })} data-testid="open-whats-new">
        See what's new
      </button>
    </Row>
  );
}

// ---- Account

const NO_ACCOUNT_SERVICE_NOTE =
  "This build of Caldrow has no account service, so there is nothing to sign in to. Everything works on this computer; workspaces and hosts just don't sync to others.";

function SignedIn() {
  const user = useAccount((s) => s.user);
  const available = useAccount((s) => s.available);
  const shown = user?.name || user?.email || "Not signed in";
  const initials = shown
    .split(/\s+/)
    .map((w) => w[0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
  return (
    <Row id="signedIn" description={user ? `${user.name ? `${user.email} · ` : ""}${methodLabel(user.method)}` : available ? undefined : NO_ACCOUNT_SERVICE_NOTE}>
      <span className="cset-avatar" aria-hidden>
        {user ? initials : "?"}
      </span>
      <span data-testid="account-who">{shown}</span>
    </Row>
  );
}

function SignOut() {
  const user = useAccount((s) => s.user);
  if (!user) return null;
  return (
    <Row id="signOut" description="Closes every terminal and agent in all workspaces.">
      <button type="button" className="quiet-lib-btn is-danger" onClick={() => void confirmSignOut()} data-testid="account-sign-out">
        Sign out…
      </button>
    </Row>
  );
}

function WorkspaceSync() {
  if (!useSyncActive()) return null;
  return (
    <Row id="workspaceSync" description={<WorkspaceSyncDetails />}>
      <LiveNote />
    </Row>
  );
}

function HostSync() {
  const line = useHostSyncLine();
  if (!useSyncActive()) return null;
  return (
    <Row id="hostSync" description={line}>
      <HostSyncSwitch />
    </Row>
  );
}

function ReportProblem() {
  const available = useAccount((s) => s.available);
  const [reporting, setReporting] = useState(false);
  if (!available) return null;
  return (
    <Row id="reportProblem" description="A bug, an idea, anything in your way — it goes to the Caldrow team, who read every report.">
      <button type="button" className="quiet-lib-btn" onClick={() => setReporting(true)} data-testid="account-report">
        Report…
      </button>
      {reporting && <ReportDialog onClose={() => setReporting(false)} />}
    </Row>
  );
}

function ShowRow({ id, description, open }: { id: string; description?: string; open: () => void }) {
  return (
    <Row id={id} description={description}>
      <button type="button" className="quiet-lib-btn" onClick={open}>
        Show…
      </button>
    </Row>
  );
}

function LeftBehindRow() {
  const any = useLeftBehind((s) => s.any);
  return any ? <ShowRow id="leftBehind" description={LEFT_BEHIND_ORIGIN} open={openLeftBehind} /> : null;
}

export const ROWS: Record<string, () => ReactNode> = {
  defaultAgent: DefaultAgent,
  restoreLayout: () => <BoolRow id="restoreLayout" setting="restoreLayout" description="Reopens your sessions with their names, folders and scrollback. Each terminal starts a new shell." />,
  claudeOpensChat: () => <BoolRow id="claudeOpensChat" setting="claudeOpensChat" description="Off: Claude Code and Codex run in the terminal, as in any other terminal app. Applies to terminals opened after the change." />,
  pasteMode: PasteMode,
  coldChatAsk: () => <BoolRow id="coldChatAsk" setting="coldChatAsk" description="A chat idle past Claude's prompt cache (1 hour, or 5 minutes) re-sends everything at full price. With 100k+ tokens, Caldrow asks first: summarize, send as-is or start fresh." />,
  coldChatOffer: () => <BoolRow id="coldChatOffer" setting="coldChatOffer" description="A minute before the cache expires — summarizing then reads the chat from the cache, at a tenth of the price. Never on its own." />,
  chatTextSize: ChatTextSize,
  themeId: ThemeCards,
  fontFamily: FontFamily,
  fontSize: FontSize,
  lineHeight: LineHeight,
  cursorStyle: CursorStyle,
  cursorBlink: () => <BoolRow id="cursorBlink" setting="cursorBlink" />,
  backgroundOpacity: Opacity,
  resetAppearance: ResetAppearance,
  notifications: Notifications,
  ntfyTopic: NtfyTopic,
  ntfyServer: NtfyServer,
  ntfyDetails: NtfyDetails,
  ntfyTest: NtfyTest,
  triggers: () => (
    <Row id="triggers" description={TRIGGERS_DESCRIPTION} stacked>
      <TriggersEditor />
    </Row>
  ),
  workspaceApart: WorkspaceApart,
  crashReports: CrashReports,
  recentlyDeleted: () => <ShowRow id="recentlyDeleted" description="A deleted workspace waits 30 days with its Claude login, chats and shell history — to restore as it was." open={openRecentlyDeleted} />,
  liveSessions: LiveSessions,
  version: Version,
  betaUpdates: BetaUpdates,
  checkUpdates: CheckUpdates,
  whatsNew: WhatsNew,
  signedIn: SignedIn,
  workspaceSync: WorkspaceSync,
  claudeAccounts: ClaudeAccountsSection,
  hostSync: HostSync,
  signOut: SignOut,
  reportProblem: ReportProblem,
  leftBehind: LeftBehindRow,
};

/** Text shown at the top of a group, before its rows. */
export const GROUP_INTRO: Record<string, { text: string; extra?: () => ReactNode }> = {
  "Push to your phone": { text: "The same notifications on your phone, through the free ntfy app — subscribe to your topic there.", extra: PushOff },
};
