// Shows the agent's current host proposal: an editor proposal in the host editor, or a
// confirmation card over the whole window. Mounted once by the application shell.
import { useEffect, useRef } from "react";
import { useModal } from "../common/modal";
import { platformText as p } from "../lib/keymap";
import { emptyForm, formOf, overlayDraft } from "./hostForm";
import { hostEditor, useHostEditor } from "./HostEditor";
import { answerHostProposal, useProposals, type Ask } from "./proposals";

type EditorAsk = Extract<Ask, { kind: "editor" }>;
type ConfirmAsk = Extract<Ask, { kind: "confirm" }>;

function Banner({ ask }: { ask: EditorAsk }) {
  const add = ask.mode === "add";
  const method = ask.draft.authMethod ?? ask.host?.authMethod;
  return (
    <>
      <p>
        <strong>
          Claude wants to {add ? "add" : "change"} this host — check it, then {add ? "Add host" : "Save"}.
        </strong>
      </p>
      <p>
        From the chat in {ask.workspace}.
        {ask.changed.length > 0 && (add ? " What Claude filled in is marked." : " What would change is marked.")} Decline if it isn't right.
      </p>
      {(ask.droppedPassword || method === "password") && (
        <p>{p("Type the password here yourself: Caldrow keeps it in the macOS Keychain and never passes it to Claude.")}</p>
      )}
      {ask.droppedPassword && (
        <p className="warning">Claude sent a password — Caldrow threw it away unseen. If it was typed in the chat, change it on the server.</p>
      )}
    </>
  );
}

function ConfirmCard({ ask }: { ask: ConfirmAsk }) {
  const card = useRef<HTMLDivElement>(null);
  const decline = useRef<HTMLButtonElement>(null);
  useModal();
  useEffect(() => {
    decline.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      const inside = !!card.current?.contains(e.target as Node);
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        answerHostProposal(ask.id, { ok: false, why: "declined" });
      } else if (e.key === "Enter") {
        e.stopImmediatePropagation();
        if (!inside) e.preventDefault();
      } else if (e.key !== "Tab" && (!inside || e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [ask.id]);
  return (
    <div className="proposal-overlay" data-overlay-layer onMouseDown={(e) => e.target === e.currentTarget && answerHostProposal(ask.id, { ok: false, why: "declined" })}>
      <div ref={card} className="proposal-card" role="alertdialog" aria-modal="true" aria-label={ask.title} data-testid="host-proposal-card">
        <p className="dim">Claude · {ask.workspace}</p>
        <h2>
          {ask.danger && <span aria-hidden>⚠ </span>}
          {ask.title}
        </h2>
        <p>{ask.message}</p>
        {ask.items && ask.items.length > 0 && (
          <ul>
            {ask.items.map((i) => (
              <li key={i}>
                <code>{i}</code>
              </li>
            ))}
          </ul>
        )}
        <footer>
          <button ref={decline} className="btn" onClick={() => answerHostProposal(ask.id, { ok: false, why: "declined" })}>
            Decline
          </button>
          <button className={`btn ${ask.danger ? "danger-fill" : "primary"}`} onClick={() => answerHostProposal(ask.id, { ok: true })}>
            {ask.confirmLabel}
          </button>
        </footer>
      </div>
    </div>
  );
}

export function ProposalHost() {
  const current = useProposals((s) => s.current);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (current?.kind === "editor") {
      if (shown.current === current.id) return;
      shown.current = current.id;
      const ask = current;
      const base = ask.host ? formOf(ask.host) : emptyForm();
      hostEditor.openProposal({
        hostId: ask.host?.id ?? null,
        form: overlayDraft(base, ask.draft),
        changed: ask.changed,
        banner: <Banner ask={ask} />,
        done: (host) => answerHostProposal(ask.id, host ? { ok: true, host } : { ok: false, why: "declined" }),
      });
    } else if (shown.current) {
      shown.current = null;
      if (useHostEditor.getState().proposal) hostEditor.dismissProposal();
    }
  }, [current]);
  return current?.kind === "confirm" ? <ConfirmCard ask={current} /> : null;
}
