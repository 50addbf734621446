// Home's "Live" section: a card for every session that works or waits right now, with what it did
// last, and the one click that answers it (Allow) or brings it on screen (Open).
import { useEffect, useState } from "react";
import type { SessionEntry } from "../state/workspaceState";
import { useWorkspaceState } from "../state/workspaceState";
import type { DisplayState } from "../state/displayState";
import { StateMark } from "../sessions/StateMark";
import { bringIntoView } from "../sessions/waiting";
import { labelAmongSiblings, isChat } from "../state/sessionLabels";
import { chatOf } from "../chat/store";
import { answerAsk } from "../chat/channel";
import { enterAllows } from "../chat/model";
import { askLabel } from "../chat/notices";
import { terminalTail } from "../state/terminalRegistry";
import { ageText } from "../state/workspaceHelpers";
import { chatActivityLines, liveHead } from "./homeLogic";

export interface LiveCard {
  session: SessionEntry;
  state: DisplayState;
}

/** What the card shows of the session, read fresh on every tick. */
function linesOf(s: SessionEntry): string[] {
  return isChat(s) ? chatActivityLines(chatOf(s.id)) : terminalTail(s.id, 3);
}

export function LiveAgents({ cards }: { cards: LiveCard[] }) {
  const [, setTick] = useState(0);
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const sessions = useWorkspaceState((s) => s.sessions);
  // Terminal output and turn ages change without any store telling Home.
  useEffect(() => {
    if (!cards.length) return;
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, [cards.length]);
  if (!cards.length) return null;
  const head = liveHead(cards.map((c) => ({ id: c.session.id, state: c.state })));
  return (
    <section className="home-live" aria-label="Live agents" data-testid="home-live">
      <h2 className="home-section-title">
        Live <span className="count">{head.agents}</span>
        {head.waiting && <span className="home-live-waiting">{head.waiting}</span>}
      </h2>
      <div className="home-live-cards">
        {cards.map(({ session: s, state }) => {
          const ws = workspaces.find((w) => w.id === s.workspaceId);
          const label = labelAmongSiblings(s, sessions);
          const chat = isChat(s) ? chatOf(s.id) : null;
          const ask = chat?.asks[0];
          const canAllow = state === "waiting" && !!ask && enterAllows(ask);
          const turnAge = chat?.turn ? ageText(chat.turn.startedAt) : "";
          return (
            <article key={s.id} className={`home-live-card is-${state}`} data-testid="home-live-card" data-session-id={s.id} data-state={state}>
              <pre className="home-live-lines">{linesOf(s).join("\n") || " "}</pre>
              <div className="home-live-foot">
                <span className="home-live-where">
                  <span className="home-live-ws">{ws?.name ?? "Workspace"}</span> · {label}
                </span>
                <StateMark state={state} label />
                {turnAge && <span className="home-live-age">{turnAge}</span>}
                {canAllow ? (
                  <button className="quiet-lib-btn is-accent" data-tip={`Allow — ${askLabel(ask!)}`} onClick={() => void answerAsk(s.id, ask!.requestId, { kind: "allow" })} data-testid="home-live-allow">
                    Allow
                  </button>
                ) : (
                  <button className="quiet-lib-btn is-soft" onClick={() => bringIntoView(s)} data-testid="home-live-open">
                    Open
                  </button>
                )}
              </div>
            </article>
          );
        })}
      </div>
    </section>
  );
}
