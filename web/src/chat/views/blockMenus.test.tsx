import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MenuHost } from "../../common/Menu";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import type { TextItem, UserItem } from "../model";
import { ReplyBlock, UserBlock } from "./Blocks";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({ write_clipboard_text: () => null });
});

const copied = () => bridge.callsOf("write_clipboard_text").map((a) => a.text);
const menuItems = () => screen.getAllByRole("menuitem").map((i) => [i.querySelector(".quiet-pop-label")?.textContent, (i as HTMLButtonElement).disabled]);
const pick = async (label: string) => {
  await act(async () => fireEvent.click(screen.getAllByRole("menuitem").find((i) => i.querySelector(".quiet-pop-label")?.textContent === label)!));
};

const user: UserItem = { kind: "user", id: "u1", text: "Fix the login, see https://example.com/bug", images: 0 } as UserItem;

describe("the context menu of the user's message", () => {
  it.each([
    [false, false, [["Copy", false], ["Quote in reply", false]]],
    [true, false, [["Copy", false], ["Quote in reply", false], ["Undo changes since here…", false]]],
    [true, true, [["Copy", false], ["Quote in reply", false], ["Undo changes since here…", true]]],
  ])("undo offered %s, agent working %s", async (undo, working, want) => {
    const onUndo = vi.fn();
    const { container } = render(
      <>
        <MenuHost />
        <UserBlock item={user} undo={undo} working={working} onUndo={onUndo} onRetry={() => undefined} onQuote={() => undefined} />
      </>,
    );
    await act(async () => fireEvent.contextMenu(container.querySelector(".chat-user-text")!));
    expect(screen.getByRole("menu").getAttribute("aria-label")).toBe("Your message");
    expect(menuItems()).toEqual(want);
    if (undo && !working) {
      await pick("Undo changes since here…");
      expect(onUndo).toHaveBeenCalledWith(user);
    }
  });

  it("copies the whole message and quotes it", async () => {
    const onQuote = vi.fn();
    const { container } = render(
      <>
        <MenuHost />
        <UserBlock item={user} undo={false} working={false} onUndo={() => undefined} onRetry={() => undefined} onQuote={onQuote} />
      </>,
    );
    const text = container.querySelector(".chat-user-text")!;
    await act(async () => fireEvent.contextMenu(text));
    await pick("Copy");
    expect(copied()).toEqual([user.text]);
    await act(async () => fireEvent.contextMenu(text));
    await pick("Quote in reply");
    expect(onQuote).toHaveBeenCalledWith(user.text);
  });
});

describe("the context menu of a reply", () => {
  const reply: TextItem = { kind: "text", id: "t1", text: "Done — see [the docs](https://example.com/docs) and **this**.", streaming: false };

  it("offers the link under the pointer and copies the source as Markdown", async () => {
    const { container } = render(
      <>
        <MenuHost />
        <ReplyBlock item={reply} onQuote={() => undefined} />
      </>,
    );
    await act(async () => fireEvent.contextMenu(container.querySelector(".chat-say a")!));
    expect(screen.getByRole("menu").getAttribute("aria-label")).toBe("Claude's reply");
    expect(menuItems().map(([l]) => l)).toEqual(["Copy link", "Copy", "Copy as Markdown", "Quote in reply"]);
    await pick("Copy link");
    await act(async () => fireEvent.contextMenu(container.querySelector(".chat-say p")!));
    expect(menuItems().map(([l]) => l)).toEqual(["Copy", "Copy as Markdown", "Quote in reply"]);
    await pick("Copy as Markdown");
    expect(copied()).toEqual(["https://example.com/docs", reply.text]);
  });
});
