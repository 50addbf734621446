import { describe, expect, it } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { Markdown } from "./Markdown";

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
