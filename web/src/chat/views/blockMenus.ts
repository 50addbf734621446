// The context menus of the user's messages and the agent's replies: copy a link, copy the
// selection or the whole text, quote it in a reply, and put the files back from a message.
import { openMenuAt } from "../../common/Menu";
import { writeClipboard } from "../../common/clipboard";
import type { MenuEntry } from "../../common/menuModel";

type PointerEventLike = { clientX: number; clientY: number; target: EventTarget | null; currentTarget: EventTarget | null; preventDefault(): void };

/** The web address of the link under the pointer, when it is one. */
export function linkUnder(target: EventTarget | null): string | null {
  const a = target instanceof Element ? target.closest("a") : null;
  const href = a?.getAttribute("href") ?? "";
  return /^https?:\/\//i.test(href) ? href : null;
}

/** The text selected inside the block, or "" when the selection lies elsewhere or is empty. */
export function selectionIn(block: Element): string {
  const sel = window.getSelection();
  if (!sel || sel.isCollapsed || !sel.anchorNode || !block.contains(sel.anchorNode)) return "";
  return sel.toString();
}

function copyEntries(e: PointerEventLike, whole: () => string): { link: MenuEntry; copy: MenuEntry; selected: string } {
  const block = e.currentTarget as Element;
  const href = linkUnder(e.target);
  const selected = selectionIn(block);
  return {
    link: href !== null && { label: "Copy link", run: () => void writeClipboard(href) },
    copy: { label: "Copy", kbd: selected ? "⌘C" : undefined, run: () => void writeClipboard(selected || whole()) },
    selected,
  };
}

export interface UserMenu {
  text: string;
  /** Offered when the files can be put back to this message. */
  undo: boolean;
  working: boolean;
  onUndo: () => void;
  onQuote: (text: string) => void;
}

export function openUserMenu(e: PointerEventLike, m: UserMenu): void {
  const { link, copy, selected } = copyEntries(e, () => m.text);
  openMenuAt(
    e,
    [
      link,
      copy,
      { label: "Quote in reply", run: () => m.onQuote(selected || m.text) },
      m.undo && { label: "Undo changes since here…", danger: true, disabled: m.working, run: m.onUndo },
    ],
    null,
    "Your message",
  );
}

export function openReplyMenu(e: PointerEventLike, source: string, onQuote: (text: string) => void): void {
  const block = e.currentTarget as HTMLElement;
  const rendered = () => (block.querySelector<HTMLElement>(".chat-text")?.innerText ?? "").trim();
  const { link, copy, selected } = copyEntries(e, () => rendered() || source);
  openMenuAt(
    e,
    [link, copy, { label: "Copy as Markdown", run: () => void writeClipboard(source) }, { label: "Quote in reply", run: () => onQuote(selected || source) }],
    null,
    "Claude's reply",
  );
}
