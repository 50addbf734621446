// What a chat shows of its prompt cache going cold: the offer to summarize while it cools, the
// banner once it is cold, and the question before a message goes into a big cold conversation.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useFocusTrap } from "../../common/focusTrap";
import { useModal } from "../../common/modal";
import { useSettings } from "../../state/settings";
import { compactAndWait } from "../channel";
import {
  answerColdQuestion,
  coldBanner,
  coldBannerTexts,
  coldDialogMessage,
  coldDialogTitle,
  coldOptions,
  coolingOffer,
  coolingText,
  nextChange,
  setMark,
  temperature,
  useColdChats,
  type ColdQuestion,
} from "../coldChats";
import type { CacheClock, ChatModel } from "../model";

const RECHECK_MS = 30_000;

/** The time the temperature is read at: renewed just after each change, and every 30 s while not warm. */
function useTemperatureClock(cache: CacheClock): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const t = temperature(cache, Date.now());
    if (!t) return;
    const next = nextChange(t);
    const again = () => setTick((n) => n + 1);
    const atChange = next == null ? null : setTimeout(again, Math.max(0, next - Date.now()) + 50);
    const every = t.temp === "warm" ? null : setInterval(again, RECHECK_MS);
    return () => {
      if (atChange) clearTimeout(atChange);
      if (every) clearInterval(every);
    };
  }, [cache, tick]);
  return Date.now();
}

function ColdBanner({ chatId, chat, now }: { chatId: string; chat: ChatModel; now: number }) {
  const asks = useSettings((s) => s.coldChatAsk);
  const t = coldBanner(chat, now);
  if (!t) return null;
  const words = coldBannerTexts(t, asks);
  return (
    <div className="chat-cold-banner" role="status" aria-live="polite" title={words.tip} data-testid="chat-cold-banner">
      <span aria-hidden className="chat-cold-icon">❄</span>
      <span className="chat-cold-text">
        <strong>{words.title}</strong>
        <span>{words.body}</span>
      </span>
      {chat.phase === "ready" && (
        <button type="button" className="chat-btn" onClick={() => void compactAndWait(chatId, false)}>
          Summarize first
        </button>
      )}
    </div>
  );
}

function CoolingOffer({ chatId, now }: { chatId: string; now: number }) {
  useSettings((s) => s.coldChatOffer);
  useColdChats((s) => s.waved[chatId]);
  const t = coolingOffer(chatId, now);
  if (!t) return null;
  return (
    <div className="chat-cooling" role="status" aria-live="polite" data-testid="chat-cooling">
      <span className="chat-cold-text">{coolingText(t)}</span>
      <button type="button" className="chat-btn" onClick={() => void compactAndWait(chatId, true)}>
        Summarize now
      </button>
      <button type="button" className="chat-link" aria-label="Not now" title="Not now" onClick={() => setMark("waved", chatId)}>
        Not now
      </button>
    </div>
  );
}

function ColdDialog({ q }: { q: ColdQuestion }) {
  useModal();
  const box = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const [at, setAt] = useState(0);
  useFocusTrap(box, true);
  const options = coldOptions(q);

  useEffect(() => buttons.current[at]?.focus(), [at]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const inside = e.target instanceof Node && !!box.current?.contains(e.target);
      const take = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      const n = Number(e.key);
      if (e.key === "Escape") {
        take();
        answerColdQuestion("cancel");
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        take();
        setAt((i) => (i + (e.key === "ArrowDown" ? 1 : options.length - 1)) % options.length);
      } else if (n >= 1 && n <= options.length && !e.metaKey && !e.ctrlKey) {
        take();
        answerColdQuestion(options[n - 1].value);
      } else if (e.key === "Enter") {
        take();
        const focused = buttons.current.findIndex((b) => b === document.activeElement);
        answerColdQuestion(options[focused >= 0 ? focused : at].value);
      } else if (e.key !== "Tab" && (!inside || e.metaKey || e.ctrlKey)) {
        take();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [options, at]);

  return createPortal(
    <div className="confirm-overlay" onMouseDown={(e) => e.target === e.currentTarget && answerColdQuestion("cancel")}>
      <div ref={box} className="confirm-dialog cold-dialog" role="dialog" aria-modal="true" aria-labelledby="cold-dialog-title" data-testid="cold-dialog">
        <h2 id="cold-dialog-title">{coldDialogTitle(q)}</h2>
        <p>{coldDialogMessage(q)}</p>
        <ol className="cold-options" aria-label="What to do">
          {options.map((o, i) => (
            <li key={o.value}>
              <button
                ref={(el) => {
                  buttons.current[i] = el;
                }}
                type="button"
                className={`cold-option${i === at ? " is-active" : ""}`}
                data-choice={o.value}
                onMouseEnter={() => setAt(i)}
                onClick={() => answerColdQuestion(o.value)}
              >
                <kbd aria-hidden>{i + 1}</kbd>
                <span className="cold-option-text">
                  <strong>{o.label}</strong>
                  <span>{o.hint}</span>
                </span>
              </button>
            </li>
          ))}
        </ol>
        <footer className="cold-keys">
          <span>
            <kbd>↑</kbd> <kbd>↓</kbd> or <kbd>1–4</kbd>
          </span>
          <span>
            <kbd>↵</kbd> to choose
          </span>
          <span>
            <kbd>esc</kbd> {q.kind === "send" ? "to keep editing" : "to close"}
          </span>
        </footer>
      </div>
    </div>,
    document.body,
  );
}

/** Everything cold-chat of one chat, mounted above its composer. */
export function ColdChatViews({ chatId, chat }: { chatId: string; chat: ChatModel }) {
  const now = useTemperatureClock(chat.cache);
  const question = useColdChats((s) => (s.question?.chatId === chatId ? s.question : null));
  return (
    <>
      <CoolingOffer chatId={chatId} now={now} />
      <ColdBanner chatId={chatId} chat={chat} now={now} />
      {question && <ColdDialog q={question} />}
    </>
  );
}
