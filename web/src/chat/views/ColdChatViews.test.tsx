import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useSettings } from "../../state/settings";
import { answerColdQuestion, askCold, coldBannerTexts, coldOptions, coolingText, temperature, useColdChats, type ColdQuestion } from "../coldChats";
import { INITIAL_CHAT, type ChatModel } from "../model";
import { useChatStore } from "../store";
import { ColdChatViews } from "./ColdChatViews";

const MIN = 60_000;
const ID = "ses-cold-view";

const chatAt = (idle: number, tokens: number, extra: Partial<ChatModel> = {}): ChatModel => ({
  ...INITIAL_CHAT,
  phase: "ready",
  cache: { lastAt: Date.now() - idle, ttl: "5m", tokens },
  ...extra,
});

const question = (fields: Partial<ColdQuestion> = {}): ColdQuestion => ({
  kind: "send",
  chatId: ID,
  idleMs: 90 * MIN,
  tokens: 12_400,
  ttl: "5m",
  summary: null,
  folder: null,
  ...fields,
});

describe("the question's wording", () => {
  it.each([
    [
      question(),
      ["Continue from a summary (recommended)", "Send as-is", "New chat", "Don't ask again"],
      [
        "Claude Code summarizes it first (one more read), then your message goes with the summary — every message after that is small.",
        "Sends all ~12k tokens again, at full price.",
        "Start fresh, as /clear does, with your message. This conversation stays in the history.",
        "Send as-is, now and from now on — Settings turns this back on.",
      ],
    ],
    [
      question({ kind: "resume", summary: "S" }),
      ["Continue from a summary (instant, recommended)", "Resume as-is", "New chat", "Don't ask again"],
      [
        "Claude Code already has a summary of it — nothing is re-read.",
        "The next message sends all ~12k tokens again, at full price.",
        "Start fresh, as /clear does and Claude Code's summary of this one. This conversation stays in the history.",
        "Resume as-is, now and from now on — Settings turns this back on.",
      ],
    ],
  ])("%#", (q, labels, hints) => {
    const options = coldOptions(q);
    expect(options.map((o) => o.label)).toEqual(labels);
    expect(options.map((o) => o.hint)).toEqual(hints);
    expect(options.map((o) => o.value)).toEqual(["summary", "as-is", "new", "never"]);
  });

  it("words the banner and the offer from the temperature", () => {
    const t = temperature({ lastAt: 0, ttl: "1h", tokens: 1_250_000 }, 90 * MIN)!;
    expect(coldBannerTexts(t, true)).toEqual({
      title: "Idle 1 h 30 min — your next message re-sends ~1.3M tokens",
      body: "This chat's cache expired, so all of it goes again at full price. Caldrow asks before sending.",
      tip: "Claude's prompt cache for this chat expired (1 hour after its last reply): the next message re-sends the whole conversation at full price.",
    });
    expect(coldBannerTexts(t, false).body).toBe("This chat's cache expired, so all of it goes again at full price.");
    // 10 s short of cold still reads a whole minute; 2.5 minutes left rounds up.
    expect(coolingText(temperature({ lastAt: 0, ttl: "5m", tokens: 1 }, 5 * MIN - 10_000)!)).toBe("This chat goes cold in 1 min — summarize now to keep it cheap?");
    expect(coolingText(temperature({ lastAt: 0, ttl: "1h", tokens: 1 }, 57.5 * MIN)!)).toBe("This chat goes cold in 3 min — summarize now to keep it cheap?");
  });
});

describe("the cold views of a chat", () => {
  const show = (m: ChatModel) => {
    useChatStore.setState({ chats: { [ID]: m } });
    return render(<ColdChatViews chatId={ID} chat={m} />);
  };

  beforeEach(() => {
    useColdChats.setState({ question: null, asIs: {}, waved: {} });
    useSettings.getState().update({ coldChatAsk: true, coldChatOffer: true });
  });
  afterEach(() => answerColdQuestion("cancel"));

  it.each([
    ["a warm big chat", chatAt(1 * MIN, 200_000), null],
    ["a cooling big chat", chatAt(4.5 * MIN, 200_000), "chat-cooling"],
    ["a cooling small chat", chatAt(4.5 * MIN, 99_999), null],
    ["a cold big chat", chatAt(6 * MIN, 100_000), "chat-cold-banner"],
    ["a cold big chat at work", chatAt(6 * MIN, 100_000, { phase: "working" }), null],
    ["a cold big chat that ended", chatAt(6 * MIN, 100_000, { phase: "exited" }), "chat-cold-banner"],
    ["a cold small chat", chatAt(6 * MIN, 99_999), null],
  ])("%s shows %s", (_, m, testId) => {
    show(m);
    expect(screen.queryByTestId("chat-cooling")?.dataset.testid ?? screen.queryByTestId("chat-cold-banner")?.dataset.testid ?? null).toBe(testId);
  });

  it("offers to summarize only while ready, and 'Not now' waves the offer away for this idle period", () => {
    const { unmount } = show(chatAt(6 * MIN, 200_000, { phase: "exited" }));
    expect(screen.queryByText("Summarize first")).toBeNull();
    unmount();
    show(chatAt(4.5 * MIN, 200_000));
    fireEvent.click(screen.getByText("Not now"));
    expect(screen.queryByTestId("chat-cooling")).toBeNull();
  });

  it("the dialog answers by number, by arrows and Enter, by click, and Escape cancels", async () => {
    show(chatAt(6 * MIN, 200_000));
    const ask = (q: ColdQuestion) => {
      let p!: Promise<string>;
      act(() => void (p = askCold(q)));
      return p;
    };
    let answer = ask(question());
    const dialog = screen.getByRole("dialog", { name: /This chat has been idle for 1 h 30 min/ });
    expect(dialog.textContent).toContain("Sending now re-reads all of it at full price");
    expect(dialog.textContent).toContain("to keep editing");
    const press = (key: string, extra = {}) => act(() => void fireEvent.keyDown(window, { key, ...extra }));
    press("ArrowUp");
    expect(document.activeElement?.getAttribute("data-choice")).toBe("never");
    press("ArrowDown");
    expect(document.activeElement?.getAttribute("data-choice")).toBe("summary");
    press("ArrowDown");
    press("Enter");
    expect(await answer).toBe("as-is");
    expect(screen.queryByRole("dialog")).toBeNull();

    answer = ask(question());
    press("3", { ctrlKey: true });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    press("3");
    expect(await answer).toBe("new");

    answer = ask(question());
    fireEvent.click(screen.getByText("Don't ask again"));
    expect(await answer).toBe("never");

    answer = ask(question({ kind: "resume" }));
    expect(screen.getByRole("dialog").textContent).toContain("to close");
    expect(await askCold(question())).toBe("cancel");
    press("Escape");
    expect(await answer).toBe("cancel");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
