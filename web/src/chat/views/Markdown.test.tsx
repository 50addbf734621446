import { describe, expect, it, vi } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { ChunkedMarkdown, Markdown } from "./Markdown";
import { streamChunks } from "./text";

describe("reply Markdown", () => {
  it("shows raw HTML as nothing, opens only web links, and draws a text parsed before the same way", () => {
    const bridge = installFakeBridge({ "plugin:opener|open_url": () => null });
    const text = "<b>bold</b> **strong** [bad](javascript:alert(1)) [good](https://example.com/x)\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    const first = render(<Markdown text={text} />).container;
    const again = render(<Markdown text={text} later />).container;
    for (const c of [first, again]) {
      expect(c.querySelector("b")).toBeNull();
      expect(c.querySelector("strong")?.textContent).toBe("strong");
      expect(c.querySelectorAll("td")).toHaveLength(2);
    }
    const link = (c: HTMLElement, name: string) => [...c.querySelectorAll("a")].find((a) => a.textContent === name)!;
    fireEvent.click(link(again, "bad"));
    fireEvent.click(link(again, "good"));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.com/x" }]);
  });
});

// Counts the texts parsed, to see what a streaming reply parses again.
const parsed = vi.hoisted(() => ({ texts: [] as string[] }));
vi.mock("react-markdown", async (load) => {
  const real = await load<typeof import("react-markdown")>();
  return { ...real, default: (p: Parameters<typeof real.default>[0]) => (parsed.texts.push(String(p.children)), real.default(p)) };
});

describe("a reply drawn in chunks", () => {
  const reply = "## Plan\n\nFirst **this**, then [that](https://example.com).\n\n- one\n- two\n\n```ts title=x\nconst a = 1;\n\nconst b = 2;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~~\nq\n~~~\nDone.";
  // The line breaks a whole parse puts between blocks are not drawn.
  const html = (c: HTMLElement) => c.innerHTML.replace(/>\n+</g, "><");
  const whole = (text: string) => html(render(<Markdown text={text} />).container);

  it("looks as the whole text parsed at once at every length, an open code block included", () => {
    for (let at = 1; at <= reply.length; at++) {
      const text = reply.slice(0, at);
      const chunked = render(<ChunkedMarkdown text={text} streaming />);
      expect(html(chunked.container), JSON.stringify(text)).toBe(whole(text));
      chunked.unmount();
    }
  });

  it("parses only the growing chunk for each change, and nothing for an open code block", () => {
    const { container, rerender } = render(<ChunkedMarkdown text={reply.slice(0, 60)} streaming />);
    parsed.texts = [];
    rerender(<ChunkedMarkdown text={reply.slice(0, 70)} streaming />);
    expect(parsed.texts).toEqual([streamChunks(reply.slice(0, 70)).at(-1)]);
    expect(streamChunks(reply.slice(0, 70)).length).toBeGreaterThan(1);
    parsed.texts = [];
    const code = Array.from({ length: 3000 }, (_, i) => `line ${i}\n`).join("");
    for (let n = 1000; n <= 3000; n += 500) rerender(<ChunkedMarkdown text={"Intro\n\n```py\n" + code.slice(0, n * 8)} streaming />);
    expect(parsed.texts).toEqual(["Intro\n\n"]);
    expect(container.querySelector("code.language-py")?.textContent).toBe(code.slice(0, 3000 * 8));
  });
});
