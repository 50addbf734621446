// Markdown of the agent's replies: GitHub extensions, no raw HTML, code blocks with a copy button,
// and links that open only web addresses, in the system's browser. Long histories draw their older
// replies as plain text first and as Markdown when the page is idle.
import { memo, useEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { commands } from "../../ipc/commands";
import { followableLink } from "../../common/Markdown";
import { CopyButton } from "./CopyButton";
import { LruCache } from "../../lib/lru";
import { StreamChunker, type OpenFence } from "./text";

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
    return (
      <CodeFrame lang={/language-(\S+)/.exec(cls)?.[1] ?? "text"} copy={textOf(children).replace(/\n$/, "")}>
        {children}
      </CodeFrame>
    );
  },
};

/** A code block's frame: its language and copy button above the code. */
function CodeFrame({ lang, copy, children }: { lang: string; copy: string | (() => string); children: ReactNode }) {
  return (
    <div className="chat-code">
      <div className="chat-code-head">
        <span className="chat-code-lang">{lang}</span>
        <CopyButton label="Copy code" text={copy} showWord />
      </div>
      <pre>{children}</pre>
    </div>
  );
}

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

/** A finished chunk of a streamed reply, or the growing last one: drawn again only when its text changes. */
const Chunk = memo(function Chunk({ text }: { text: string }) {
  return parse(text);
});

/** A group of chunks; the last chunk of the last group grows, and may be a code block still open. */
const ChunkGroup = memo(function ChunkGroup({ chunks, fence }: { chunks: readonly string[]; fence: OpenFence | null }) {
  return chunks.map((c, i) => (fence && i === chunks.length - 1 ? <OpenCodeBlock key={`f${i}`} text={c} fence={fence} /> : <Chunk key={i} text={c} />));
});

/**
 * A reply as it streams in, or one too long to parse whole in one go: cut into chunks at block
 * boundaries, each finished chunk parsed and drawn once, so each change redraws only the last,
 * still-growing one. A code block still open there is drawn line by line instead of parsed.
 */
export const ChunkedMarkdown = memo(function ChunkedMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const chunker = useRef<StreamChunker | null>(null);
  const { groups, fence } = (chunker.current ??= new StreamChunker()).scan(text, streaming);
  return groups.map((g, i) => <ChunkGroup key={i} chunks={g} fence={i === groups.length - 1 ? fence : null} />);
});

/** Lines of a code block are put on screen in pieces of about this many characters. */
const PIECE = 4096;

const CodePiece = memo(function CodePiece({ text }: { text: string }) {
  return text;
});

/**
 * A fenced code block still open at the end of a streaming reply, drawn as the Markdown draws it
 * (the code so far ends with a line break) from pieces of whole lines that stay as they are.
 */
function OpenCodeBlock({ text, fence }: { text: string; fence: OpenFence }) {
  const cut = useRef<{ body: string; pieces: string[]; at: number }>({ body: "", pieces: [], at: 0 });
  const body = text.slice(fence.bodyAt);
  const c = cut.current;
  if (!body.startsWith(c.body)) Object.assign(c, { pieces: [], at: 0 });
  c.body = body;
  for (let nl = body.indexOf("\n", c.at + PIECE); nl >= 0; nl = body.indexOf("\n", c.at + PIECE)) {
    c.pieces.push(body.slice(c.at, nl + 1));
    c.at = nl + 1;
  }
  const rest = body.slice(c.at);
  const last = c.pieces.length === 0 && rest === "\n" ? "" : rest && !rest.endsWith("\n") ? rest + "\n" : rest;
  const copy = () => (c.pieces.join("") + last).replace(/\n$/, "");
  return (
    <CodeFrame lang={fence.lang || "text"} copy={copy}>
      <code className={fence.lang ? `language-${fence.lang}` : undefined}>
        {c.pieces.map((p, i) => (
          <CodePiece key={i} text={p} />
        ))}
        {last}
      </code>
    </CodeFrame>
  );
}
