// Cold chats: the model's prompt cache keeps a conversation cheap only for a while after the last
// reply. This module reads a chat's cache temperature, keeps the one question "summarize, send
// as-is or start fresh?" and answers the transport's send and resumed hooks with it. The dialog
// and the banners draw from the ask store.
import { create } from "zustand";
import { invoke } from "../ipc/bridge";
import { tildify } from "../lib/paths";
import { currentSettings, useSettings } from "../state/settings";
import { compactAndWait, sendMessage } from "./channel";
import type { CacheClock, ChatModel } from "./model";
import { isRecord, type Picture } from "./protocol";
import { tokenCount } from "./reducer";
import { chatOf, useChatStore } from "./store";
import { applyToChat, insertIntoComposer, newChatInFolder, newConversation, sessionOf, setChatHooks, startChat } from "./transport";

export const BIG_TOKENS = 100_000;

export interface Temperature {
  ttl: "5m" | "1h";
  coldAt: number;
  coolingAt: number;
  temp: "warm" | "cooling" | "cold";
  idleMs: number;
  leftMs: number;
  tokens: number | null;
  big: boolean;
}

export function temperature(clock: CacheClock, now: number): Temperature | null {
  if (clock.lastAt == null) return null;
  const ttl = clock.ttl ?? "5m";
  const lifetime = ttl === "1h" ? 3_600_000 : 300_000;
  const coldAt = clock.lastAt + lifetime;
  const coolingAt = coldAt - Math.max(60_000, Math.round(lifetime / 10));
  return {
    ttl,
    coldAt,
    coolingAt,
    temp: now >= coldAt ? "cold" : now >= coolingAt ? "cooling" : "warm",
    idleMs: Math.max(0, now - clock.lastAt),
    leftMs: Math.max(0, coldAt - now),
    tokens: clock.tokens,
    big: clock.tokens != null && clock.tokens >= BIG_TOKENS,
  };
}

/** When the temperature changes next: cooling while warm, cold while cooling, never when cold. */
export function nextChange(t: Temperature): number | null {
  return t.temp === "warm" ? t.coolingAt : t.temp === "cooling" ? t.coldAt : null;
}

/** "<m> min", "<h> h <m> min", "<d> d <h> h". */
export function idleText(ms: number): string {
  const minutes = Math.max(1, Math.floor(ms / 60_000));
  if (minutes < 60) return `${minutes} min`;
  if (minutes < 1440) {
    const h = Math.floor(minutes / 60);
    const m = minutes % 60;
    return m ? `${h} h ${m} min` : `${h} h`;
  }
  const d = Math.floor(minutes / 1440);
  const h = Math.floor((minutes % 1440) / 60);
  return h ? `${d} d ${h} h` : `${d} d`;
}

export { tokenCount };

/** The chat is cold, big and idle: sending now re-reads all of it at full price. */
export function coldCheck(m: ChatModel | null, now: number): Temperature | null {
  if (!m || m.phase === "working" || m.turn) return null;
  const t = temperature(m.cache, now);
  return t && t.temp === "cold" && t.big && t.tokens != null ? t : null;
}

// ---- The ask store.

export type ColdChoice = "summary" | "as-is" | "new" | "never" | "cancel";

export interface ColdQuestion {
  kind: "send" | "resume";
  chatId: string;
  idleMs: number;
  tokens: number;
  ttl: "5m" | "1h";
  summary: string | null;
  folder: string | null;
}

interface ColdStore {
  question: ColdQuestion | null;
  asIs: Record<string, number>;
  waved: Record<string, number>;
}

export const useColdChats = create<ColdStore>()(() => ({ question: null, asIs: {}, waved: {} }));

let answerQuestion: ((c: ColdChoice) => void) | null = null;

/** The dialog answers the question shown. */
export function answerColdQuestion(choice: ColdChoice): void {
  const done = answerQuestion;
  answerQuestion = null;
  useColdChats.setState({ question: null });
  done?.(choice);
}

/** Shows the question; one at a time, so asking while one shows answers "cancel" at once. */
export function askCold(q: ColdQuestion): Promise<ColdChoice> {
  if (useColdChats.getState().question) return Promise.resolve("cancel");
  return new Promise((resolve) => {
    answerQuestion = resolve;
    useColdChats.setState({ question: q });
  });
}

const markMatches = (marks: Record<string, number>, id: string, m: ChatModel) => id in marks && marks[id] === m.cache.lastAt;

export function setMark(which: "asIs" | "waved", id: string): void {
  const lastAt = chatOf(id).cache.lastAt;
  if (lastAt == null) return;
  useColdChats.setState((s) => ({ [which]: { ...s[which], [id]: lastAt } }) as Partial<ColdStore>);
}

export function isWaved(id: string): boolean {
  return markMatches(useColdChats.getState().waved, id, chatOf(id));
}

/** Whether sending into this chat now should ask first. */
export function askApplies(id: string, now = Date.now()): Temperature | null {
  if (!currentSettings().coldChatAsk) return null;
  const m = chatOf(id);
  const t = coldCheck(m, now);
  if (!t || markMatches(useColdChats.getState().asIs, id, m)) return null;
  return t;
}

// ---- Summaries and folders.

type SummarySource = (workspaceId: string | null, sessionId: string | null) => Promise<string | null>;
let summarySource: SummarySource = async (workspaceId, sessionId) => {
  if (!sessionId) return null;
  try {
    const r = await invoke<unknown>("chat_precompact", { workspaceId, sessionId });
    return isRecord(r) && typeof r.summary === "string" && r.summary.trim() ? r.summary : null;
  } catch {
    return null;
  }
};
export function setPreparedSummarySource(f: SummarySource): void {
  summarySource = f;
}

export function summaryPrefix(summary: string, message: string): string {
  return `Context from an earlier conversation in this folder — Claude Code's summary of it:\n\n${summary}\n\n---\n\n${message}`;
}

const BYPASS = /^\/(compact|clear|reset|new|login|exit|quit)(\s|$)/;

function placeOf(id: string): { summaryArgs: [string | null, string | null]; folder: string | null } {
  const s = sessionOf(id);
  const m = chatOf(id);
  return {
    summaryArgs: [s?.workspaceId ?? null, m.sessionId ?? (s?.claudeSessionId as string | null | undefined) ?? null],
    folder: (s?.chatCwd as string | undefined) ?? m.cwd ?? s?.cwd ?? null,
  };
}

async function question(kind: ColdQuestion["kind"], id: string, t: Temperature): Promise<{ choice: ColdChoice; q: ColdQuestion }> {
  const where = placeOf(id);
  const summary = await summarySource(...where.summaryArgs);
  const q: ColdQuestion = { kind, chatId: id, idleMs: t.idleMs, tokens: t.tokens ?? 0, ttl: t.ttl, summary, folder: where.folder };
  return { choice: await askCold(q), q };
}

async function freshChat(id: string, folder: string | null): Promise<void> {
  if (folder) await newChatInFolder(id, folder);
  else await newConversation(id);
}

/** The send hook: every message from the composer comes through here. */
export async function coldSend(id: string, text: string, pictures: Picture[]): Promise<boolean> {
  const m = chatOf(id);
  if (m.sessionId && (m.phase === "idle" || m.phase === "starting") && !m.turn) await startChat(id);
  const t = askApplies(id);
  // A message the agent refused to take goes back into the composer, as without this hook.
  if (BYPASS.test(text.trim()) || !t) return sendMessage(id, text, pictures);
  const { choice, q } = await question("send", id, t);
  switch (choice) {
    case "cancel":
      return false;
    case "summary": {
      const end = await compactAndWait(id, false);
      if (end.ok) await sendMessage(id, text, pictures);
      else {
        const tail = pictures.length ? " (add its pictures again)" : "";
        applyToChat(id, { type: "local/notice", tone: "error", text: `Couldn't summarize first, so your message wasn't sent — it's back in the box${tail}.` });
        insertIntoComposer(id, text);
      }
      return true;
    }
    case "new":
      await freshChat(id, q.folder);
      await sendMessage(id, q.summary ? summaryPrefix(q.summary, text) : text, pictures);
      return true;
    case "never":
      useSettings.getState().update({ coldChatAsk: false });
      await sendMessage(id, text, pictures);
      return true;
    case "as-is":
      setMark("asIs", id);
      await sendMessage(id, text, pictures);
      return true;
  }
}

const SETTLE_LIMIT_MS = 30_000;

/** Waits until the agent has come up (or failed to) after a start, at most 30 s. */
function settled(id: string): Promise<void> {
  const starting = () => ["idle", "starting"].includes(chatOf(id).phase);
  if (!starting()) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      stop();
      clearTimeout(limit);
      resolve();
    };
    const stop = useChatStore.subscribe(() => !starting() && done());
    const limit = setTimeout(done, SETTLE_LIMIT_MS);
  });
}

/** The resumed hook: a resumed large cold conversation offers the same choices. */
export async function coldResumed(id: string): Promise<void> {
  // The hook runs once the agent process is started, which can be before it says it is ready.
  await settled(id);
  if (chatOf(id).phase !== "ready") return;
  const t = askApplies(id);
  if (!t) return;
  const { choice, q } = await question("resume", id, t);
  if (choice === "summary") await compactAndWait(id, false);
  else if (choice === "new") {
    await freshChat(id, q.folder);
    if (q.summary) insertIntoComposer(id, summaryPrefix(q.summary, ""));
  } else if (choice === "never") useSettings.getState().update({ coldChatAsk: false });
  else if (choice === "as-is") setMark("asIs", id);
}

export function installColdChats(): void {
  setChatHooks({ send: (id, text, pictures) => coldSend(id, text, pictures as Picture[]), resumed: (id) => void coldResumed(id) });
}

/** The cooling offer shows: on, ready, cooling, big and not waved away. */
export function coolingOffer(id: string, now = Date.now()): Temperature | null {
  if (!currentSettings().coldChatOffer) return null;
  const m = chatOf(id);
  if (m.phase !== "ready" || m.turn) return null;
  const t = temperature(m.cache, now);
  if (!t || t.temp !== "cooling" || !t.big || isWaved(id)) return null;
  return t;
}

export function coldDialogTitle(q: ColdQuestion): string {
  return `${q.kind === "send" ? "This chat" : "This conversation"} has been idle for ${idleText(q.idleMs)} and holds ~${tokenCount(q.tokens)} tokens.`;
}

export function newChatHint(q: ColdQuestion): string {
  const where = q.folder ? ` in ${tildify(q.folder)}` : "";
  const withMessage = q.kind === "send" ? ", with your message" : "";
  const withSummary = q.summary ? " and Claude Code's summary of this one" : "";
  return `Start fresh${where}, as /clear does${withMessage}${withSummary}. This conversation stays in the history.`;
}

// ---- What the question, the cold banner and the cooling offer say.

export function coldDialogMessage(q: ColdQuestion): string {
  return `${q.kind === "send" ? "Sending now" : "Resuming it in full"} re-reads all of it at full price — a big part of your usage limits. We recommend continuing from a summary.`;
}

export interface ColdOption {
  value: Exclude<ColdChoice, "cancel">;
  label: string;
  hint: string;
}

/** The four answers in their order, numbered 1 to 4 in the dialog. */
export function coldOptions(q: ColdQuestion): ColdOption[] {
  const send = q.kind === "send";
  const tokens = tokenCount(q.tokens);
  const summary: ColdOption = q.summary
    ? {
        value: "summary",
        label: "Continue from a summary (instant, recommended)",
        hint: `Claude Code already has a summary of it — nothing is re-read.${send ? " Then your message goes." : ""}`,
      }
    : {
        value: "summary",
        label: "Continue from a summary (recommended)",
        hint: `Claude Code summarizes it first (one more read), then ${send ? "your message goes with" : "the chat continues from"} the summary — every message after that is small.`,
      };
  return [
    summary,
    { value: "as-is", label: send ? "Send as-is" : "Resume as-is", hint: `${send ? "Sends" : "The next message sends"} all ~${tokens} tokens again, at full price.` },
    { value: "new", label: "New chat", hint: newChatHint(q) },
    { value: "never", label: "Don't ask again", hint: `${send ? "Send" : "Resume"} as-is, now and from now on — Settings turns this back on.` },
  ];
}

/** The cold banner shows while the chat is ready or ended, idle, cold and big. */
export function coldBanner(m: ChatModel, now: number): Temperature | null {
  if ((m.phase !== "ready" && m.phase !== "exited") || m.turn) return null;
  return coldCheck(m, now);
}

export function coldBannerTexts(t: Temperature, asks: boolean): { title: string; body: string; tip: string } {
  return {
    title: `Idle ${idleText(t.idleMs)} — your next message re-sends ~${tokenCount(t.tokens ?? 0)} tokens`,
    body: `This chat's cache expired, so all of it goes again at full price.${asks ? " Caldrow asks before sending." : ""}`,
    tip: `Claude's prompt cache for this chat expired (${t.ttl === "1h" ? "1 hour" : "5 minutes"} after its last reply): the next message re-sends the whole conversation at full price.`,
  };
}

export function coolingText(t: Temperature): string {
  return `This chat goes cold in ${Math.max(1, Math.ceil(t.leftMs / 60_000))} min — summarize now to keep it cheap?`;
}
