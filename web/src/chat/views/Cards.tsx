// Cards for what the agent waits on: permission to use a tool, answers to its questions, approval
// of a plan, and a sign-in. Each card answers through the permission answer it is given.
import { useState } from "react";
import { enterAllows, type PendingAsk } from "../model";
import { alwaysSuggestion, type AskAnswer } from "../channel";
import { editView } from "./transcript";
import { DiffLines, shownPath } from "./Blocks";
import { Markdown } from "./Markdown";
import { argumentText, visibleParts } from "./text";

export function Visible({ text }: { text: string }) {
  return (
    <>
      {visibleParts(text).map((p, i) =>
        p.t === "text" ? <span key={i}>{p.text}</span> : p.t === "br" ? <br key={i} /> : <span key={i} className="chat-token" title={p.tip}>{p.label}</span>,
      )}
    </>
  );
}

export function composerPlaceholder(ask: PendingAsk): string {
  if (ask.tool_name === "AskUserQuestion") return "Pick an answer above — or type your own reply";
  if (ask.tool_name === "ExitPlanMode") return "Approve the plan above — or type what to change";
  return enterAllows(ask) ? "Enter to allow — or type to reply instead" : "Choose above — or type to reply instead";
}

const EDIT_TOOLS = new Set(["Write", "Edit", "MultiEdit", "NotebookEdit"]);

export function permissionHead(ask: PendingAsk, folder: string | null): string {
  const input = ask.input ?? {};
  const tool = (typeof ask.display_name === "string" && ask.display_name) || ask.tool_name || "a tool";
  const path = typeof input.file_path === "string" ? shownPath(input.file_path, folder) : null;
  if (typeof input.command === "string") {
    const lines = input.command.replace(/\n+$/, "").split("\n").length;
    return `Run this command?${lines > 1 ? ` ${lines} lines` : ""}`;
  }
  if (ask.tool_name === "Write" && path) return `Write ${path}?`;
  if (ask.tool_name && EDIT_TOOLS.has(ask.tool_name) && ask.tool_name !== "Write" && (path || typeof input.notebook_path === "string")) return `Edit ${path ?? shownPath(String(input.notebook_path), folder)}?`;
  if (ask.tool_name === "Read" && path) return `Read ${path}?`;
  if (path) return `Use ${tool} on ${path}?`;
  return `Use ${tool}?${ask.description ? ` — ${ask.description}` : ""}`;
}

const stripColours = (s: string) => s.replace(/\x1b\[[0-9;]*m/g, "");

function Foot({ first, children }: { first: boolean; children: React.ReactNode }) {
  return (
    <div className="chat-ask-foot">
      {first && (
        <span className="chat-ask-hint">
          <kbd>esc</kbd> to stop
        </span>
      )}
      <span className="chat-spacer" />
      {children}
    </div>
  );
}

function PermissionCard({ ask, first, folder, onAnswer }: CardProps) {
  const input = ask.input ?? {};
  const isCommand = typeof input.command === "string";
  const isFileTool = !!ask.tool_name && EDIT_TOOLS.has(ask.tool_name);
  const always = alwaysSuggestion(ask);
  const skip = new Set(isCommand ? ["command", "description"] : typeof input.file_path === "string" ? ["file_path"] : []);
  const args = Object.entries(input).filter(([k]) => !skip.has(k));
  return (
    <div className="chat-ask" role="group" aria-label="Permission request" data-testid="chat-ask">
      <div className="chat-ask-head">
        <span className="chat-dot is-waiting" />
        {permissionHead(ask, folder)}
      </div>
      {isCommand && (
        <div className="chat-ask-cmd">
          <span className="chat-prompt">$ </span>
          <code>
            <Visible text={input.command as string} />
          </code>
          {typeof input.description === "string" && (
            <div className="chat-ask-desc">
              <Visible text={input.description} />
            </div>
          )}
        </div>
      )}
      {typeof ask.decision_reason === "string" && ask.decision_reason && <div className="chat-ask-reason">{stripColours(ask.decision_reason)}</div>}
      {isFileTool ? (
        <DiffLines view={editView({ id: ask.tool_use_id ?? ask.requestId, name: ask.tool_name!, input, status: "running", parentId: null })} limit={18} />
      ) : (
        args.length > 0 && (
          <dl className="chat-ask-args">
            {args.slice(0, 12).map(([k, v]) => (
              <div key={k} className="chat-ask-arg">
                <dt>{k}</dt>
                <dd>
                  <Visible text={argumentText(v)} />
                </dd>
              </div>
            ))}
            {args.length > 12 && <div className="chat-ask-more">and {args.length - 12} more</div>}
          </dl>
        )
      )}
      <Foot first={first}>
        <button type="button" className="chat-btn" onClick={() => onAnswer({ kind: "deny" })}>
          Deny
        </button>
        {always && (
          <button type="button" className="chat-btn" onClick={() => onAnswer({ kind: "allow", always: always.suggestion })}>
            {always.label}
          </button>
        )}
        <button type="button" className="chat-btn is-primary" data-testid="chat-allow" onClick={() => onAnswer({ kind: "allow" })}>
          Allow{first && !ask.default_to_no && <kbd className="chat-btn-key">↵</kbd>}
        </button>
      </Foot>
    </div>
  );
}

interface Question {
  question: string;
  header?: string;
  multiSelect?: boolean;
  options: Array<{ label: string; description?: string }>;
}

export function askQuestions(input: Record<string, unknown> | undefined): Question[] {
  const qs = Array.isArray(input?.questions) ? (input!.questions as unknown[]) : [];
  return qs.filter((q): q is Question => !!q && typeof (q as Question).question === "string" && (q as Question).question !== "" && Array.isArray((q as Question).options));
}

/** The answer of one question: chosen labels (then the free text) for multiple choice, else the free text or the chosen label. */
export function questionAnswer(q: Question, chosen: readonly string[], free: string): string {
  const f = free.trim();
  if (q.multiSelect) return [...chosen, ...(f ? [f] : [])].join(", ");
  return f || chosen[0] || "";
}

function QuestionCard({ ask, first, onAnswer }: CardProps) {
  const qs = askQuestions(ask.input);
  const [chosen, setChosen] = useState<string[][]>(() => qs.map(() => []));
  const [free, setFree] = useState<string[]>(() => qs.map(() => ""));
  const answers = qs.map((q, i) => questionAnswer(q, chosen[i], free[i]));
  const ready = answers.every(Boolean);
  const send = () => {
    if (!ready) return;
    onAnswer({ kind: "questions", answers: Object.fromEntries(qs.map((q, i) => [q.question, answers[i]])) });
  };
  const pick = (i: number, label: string) =>
    setChosen((c) => c.map((x, j) => (j !== i ? x : qs[i].multiSelect ? (x.includes(label) ? x.filter((l) => l !== label) : [...x, label]) : [label])));
  return (
    <div className="chat-ask chat-ask-question" role="group" aria-label="Claude has a question" data-testid="chat-ask">
      <div className="chat-ask-head">
        <span className="chat-dot is-waiting" />
        {qs.length > 1 ? "Claude has a few questions" : "Claude has a question"}
      </div>
      {qs.map((q, i) => (
        <div key={i} className="chat-q">
          {q.header && <div className="chat-q-header">{q.header}</div>}
          <div className="chat-q-text">{q.question}</div>
          <div className="chat-q-options">
            {q.options.map((o) => (
              <button key={o.label} type="button" aria-pressed={chosen[i].includes(o.label)} className={`chat-q-option${q.multiSelect ? " is-multi" : ""}${chosen[i].includes(o.label) ? " is-on" : ""}`} onClick={() => pick(i, o.label)}>
                <span className="chat-q-check" aria-hidden />
                <span className="chat-q-label">{o.label}</span>
                {o.description && <span className="chat-q-desc">{o.description}</span>}
              </button>
            ))}
          </div>
          <input
            className="chat-q-free"
            placeholder="Something else…"
            aria-label={`Another answer to: ${q.question}`}
            value={free[i]}
            onChange={(e) => setFree((f) => f.map((x, j) => (j === i ? e.target.value : x)))}
            onKeyDown={(e) => e.key === "Enter" && !e.nativeEvent.isComposing && (e.preventDefault(), send())}
          />
        </div>
      ))}
      <Foot first={first}>
        <button type="button" className="chat-btn" onClick={() => onAnswer({ kind: "skip" })}>
          Skip
        </button>
        <button type="button" className="chat-btn is-primary" disabled={!ready} onClick={send}>
          Answer
        </button>
      </Foot>
    </div>
  );
}

function PlanCard({ ask, first, onAnswer }: CardProps) {
  const input = ask.input ?? {};
  return (
    <div className="chat-ask chat-ask-plan" role="group" aria-label="Plan ready for approval" data-testid="chat-ask">
      <div className="chat-ask-head">
        <span className="chat-dot is-waiting" />
        Claude has a plan. Start working on it?
      </div>
      {typeof input.plan === "string" && (
        <div className="md-chat chat-ask-plan-body">
          <Markdown text={input.plan} />
        </div>
      )}
      <Foot first={first}>
        <button type="button" className="chat-btn" onClick={() => onAnswer({ kind: "plan", choice: "keep-planning" })}>
          Keep planning
        </button>
        <button type="button" className="chat-btn" onClick={() => onAnswer({ kind: "plan", choice: "approve-edits" })}>
          Approve, allow edits
        </button>
        <button type="button" className="chat-btn is-primary" onClick={() => onAnswer({ kind: "plan", choice: "approve" })}>
          Approve
        </button>
      </Foot>
    </div>
  );
}

interface CardProps {
  ask: PendingAsk;
  first: boolean;
  folder: string | null;
  onAnswer: (a: AskAnswer) => void;
}

export function AskCard(props: CardProps) {
  if (props.ask.tool_name === "AskUserQuestion") return <QuestionCard {...props} />;
  if (props.ask.tool_name === "ExitPlanMode") return <PlanCard {...props} />;
  return <PermissionCard {...props} />;
}

export type SignInStep = "idle" | "starting" | "browser" | "error";

export function SignInCard({ agent, isClaude, step, error, otherAccounts, agentSignIn, onLogin, onCancel, onOpenAgain, onOpenManual, onUseAccount, onConsole, onCode }: {
  agent: string;
  isClaude: boolean;
  step: SignInStep;
  error: string | null;
  otherAccounts: Array<{ key: string; email: string }>;
  agentSignIn: string;
  onLogin: () => void;
  onCancel: () => void;
  onOpenAgain: () => void;
  /** Opens the login page that shows a code to paste. */
  onOpenManual: () => void;
  onUseAccount: (key: string) => void;
  onConsole: () => void;
  onCode: (code: string) => void;
}) {
  const [codeOpen, setCodeOpen] = useState(false);
  const [code, setCode] = useState("");
  const busy = step === "starting" || step === "browser";
  const head = step === "browser" ? "Finish logging in in your browser" : step === "starting" ? `Opening the ${agent} login…` : `Log in to ${agent} to start`;
  return (
    <div className="chat-ask chat-ask-auth" role="group" aria-label={`Log in to ${agent}`}>
      <div className="chat-ask-head">
        <span className={`chat-dot ${step === "error" ? "is-failed" : "is-waiting"}`} />
        {head}
      </div>
      <div className="chat-ask-body">
        {step === "browser" ? (
          <>
            A {agent} login page opened in your browser — approve it there and this chat continues by itself.{" "}
            <button type="button" className="chat-link" onClick={onOpenAgain}>
              Open it again
            </button>
            {isClaude && !codeOpen && (
              <div>
                <button type="button" className="chat-link" onClick={() => (setCodeOpen(true), onOpenManual())}>
                  Browser didn't come back? Use a code instead
                </button>
              </div>
            )}
            {isClaude && codeOpen && (
              <form className="chat-ask-code" onSubmit={(e) => (e.preventDefault(), code.trim() && onCode(code.trim()))}>
                <input placeholder="Paste the code from the login page" aria-label="Login code" value={code} onChange={(e) => setCode(e.target.value)} />
                <button type="submit" className="chat-btn">Continue</button>
              </form>
            )}
          </>
        ) : step === "error" ? (
          error
        ) : isClaude && otherAccounts.length > 0 ? (
          <>
            Use an account this computer is signed in to — or log in with another, once, in your browser.
            <div className="chat-ask-accounts">
              {otherAccounts.slice(0, 4).map((a) => (
                <button key={a.key} type="button" className="chat-btn" onClick={() => onUseAccount(a.key)}>
                  Use {a.email}
                </button>
              ))}
            </div>
          </>
        ) : isClaude ? (
          "Log in once, in your browser. The account then works in every workspace — pick it from any chat's ··· › Claude account."
        ) : (
          agentSignIn
        )}
      </div>
      <div className="chat-ask-foot">
        <span className="chat-spacer" />
        {busy ? (
          <button type="button" className="chat-btn" onClick={onCancel}>Cancel</button>
        ) : (
          isClaude && (
            <button type="button" className="chat-btn" title="Bill usage to an Anthropic Console (API) account instead of a Claude plan" onClick={onConsole}>
              Use a Console account
            </button>
          )
        )}
        <button type="button" className="chat-btn is-primary" disabled={busy} onClick={onLogin}>
          {step === "error" ? "Try again" : `Log in with ${isClaude ? "Claude" : agent}`}
        </button>
      </div>
    </div>
  );
}
