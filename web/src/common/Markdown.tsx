// Markdown from files and from other people, shown safely: GitHub-flavoured, raw HTML dropped,
// images shown as their description (the page fetches nothing), and links followed only for the
// schemes allowed, opened outside the app.
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { invoke } from "../ipc/bridge";

export const WEB_LINKS = /^https?:\/\//i;
export const WEB_AND_MAIL_LINKS = /^(?:https?:\/\/|mailto:)/i;

export function followableLink(href: string | undefined, allowed: RegExp = WEB_LINKS): string | null {
  return href && allowed.test(href) ? href : null;
}

export function SafeMarkdown({ text, links = WEB_LINKS }: { text: string; links?: RegExp }) {
  const components = {
    a: ({ href, children }: { href?: string; children?: React.ReactNode }) => (
      <a
        href={followableLink(href, links) ?? undefined}
        onClick={(e) => {
          e.preventDefault();
          const url = followableLink(href, links);
          if (url) void invoke("plugin:opener|open_url", { url }).catch(() => undefined);
        }}
      >
        {children}
      </a>
    ),
    img: ({ alt }: { alt?: string }) => <span className="docs-img">[{alt || "image"}]</span>,
  };
  return (
    <Markdown remarkPlugins={[remarkGfm]} skipHtml components={components}>
      {text}
    </Markdown>
  );
}
