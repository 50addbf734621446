// Markdown of the agent's replies: GitHub extensions, no raw HTML, code blocks with a copy button,
// and links that open only web addresses, in the system's browser.
import { memo, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { commands } from "../../ipc/commands";
import { followableLink } from "../../workspace/docsLogic";
import { CopyButton } from "./CopyButton";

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

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml components={components}>
      {text}
    </ReactMarkdown>
  );
});
