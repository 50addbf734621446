// Markdown of the agent's replies: GitHub extensions, no raw HTML, code blocks with a copy button,
// and links that open only web addresses, in the system's browser. Long histories draw their older
// replies as plain text first and as Markdown when the page is idle.
import { memo, useEffect, useState, type ReactElement, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { commands } from "../../ipc/commands";
import { followableLink } from "../../common/Markdown";
import { CopyButton } from "./CopyButton";
import { LruCache } from "../../lib/lru";

function textOf(node: ReactNode): string {
  if (node == null || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (typeof node === "object" && "props" in node) return textOf((node.props as { children?: ReactNode }).children);
  return "";
}

export function openWebLink(href: string | undefined): void {
  const url = followableLink(href);
  if (url) void commands.openUrl(url).catch(() => undefined);
}

const components = {
  a: ({ href, children }: { href?: string; children?: ReactNode }) => (
    <a
      href={href}
      onClick={(e) => {
        e.preventDefault();
        openWebLink(href);
      }}
    >
      {children}
    </a>
  ),
  img: ({ alt }: { alt?: string }) => <span className="chat-md-img">[{alt || "image"}]</span>,
  pre: ({ children }: { children?: ReactNode }) => {
    const code = Array.isArray(children) ? children[0] : children;
    const cls = code && typeof code === "object" && "props" in code ? String((code.props as { className?: string }).className ?? "") : "";
    const lang = /language-(\S+)/.exec(cls)?.[1] ?? "text";
    const text = textOf(children).replace(/\n$/, "");
    return (
      <div className="chat-code">
        <div className="chat-code-head">
          <span className="chat-code-lang">{lang}</span>
          <CopyButton label="Copy code" text={text} showWord />
        </div>
        <pre>{children}</pre>
      </div>
    );
  },
};

const PLUGINS = [remarkGfm];
const parse = (text: string): ReactElement => ReactMarkdown({ children: text, remarkPlugins: PLUGINS, skipHtml: true, components });
const made = new LruCache<ReactElement>(400);

/**
 * The rendered tree of a text, kept for the most recent texts: a reply mounted again (the window
 * widened, the stage shown again) is not parsed again. The parse is a pure function of the text.
 */
export function markdownOf(text: string): ReactElement {
  const kept = made.get(text);
  if (kept) return kept;
  const tree = parse(text);
  made.set(text, tree);
  return tree;
}

// Replies drawn as plain text first wait here for the page to be idle; the newest go first, as they
// are nearest the end the view shows.
const waiting: Array<{ text: string; done: () => void }> = [];
let sliceQueued = false;
const SLICE_MS = 8;

function queueSlice(): void {
  if (sliceQueued || !waiting.length) return;
  sliceQueued = true;
  // An idle page lends up to 50 ms at a time; a busy one gets at least a short slice.
  const run = (idle?: IdleDeadline) => {
    sliceQueued = false;
    const until = performance.now() + Math.max(SLICE_MS, idle?.timeRemaining() ?? 0);
    while (waiting.length && performance.now() < until) {
      const job = waiting.pop()!;
      markdownOf(job.text);
      job.done();
    }
    queueSlice();
  };
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 100 });
  else setTimeout(() => run(), 16);
}

function upgradeWhenIdle(text: string, done: () => void): () => void {
  const job = { text, done };
  waiting.push(job);
  queueSlice();
  return () => {
    const i = waiting.indexOf(job);
    if (i >= 0) waiting.splice(i, 1);
  };
}

/** A Markdown text; with `later`, drawn as plain text until the page is idle, unless already parsed. */
export const Markdown = memo(function Markdown({ text, later = false }: { text: string; later?: boolean }) {
  const [ready, setReady] = useState(() => !later || made.has(text));
  useEffect(() => (ready ? undefined : upgradeWhenIdle(text, () => setReady(true))), [ready, text]);
  return ready ? markdownOf(text) : <div className="md-plain">{text}</div>;
});

/** A chunk of a streaming reply: its text changes until the reply ends, so it is not kept. */
export const LiveMarkdown = memo(function LiveMarkdown({ text }: { text: string }) {
  return parse(text);
});
