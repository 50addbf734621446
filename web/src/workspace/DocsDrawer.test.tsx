import { beforeEach, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { DocsDrawer } from "./DocsDrawer";

let bridge: FakeBridge;
const flush = async () => {
  for (let i = 0; i < 10; i++) await act(async () => undefined);
};

beforeEach(() => {
  bridge = installFakeBridge({
    fs_list_markdown: () => [
      { path: "README.md", name: "README.md", dir: "", size: 2048, modified: 0 },
      { path: "docs/b.md", name: "b.md", dir: "docs", size: 20, modified: 0 },
    ],
    fs_read_text: (a) => (a.path === "/p/README.md" ? '# Title\n\n<img src=x onerror="alert(1)"><b>bold</b>\n\n[web](https://example.com) [local](./b.md) [js](javascript:alert(1))\n\n| a | b |\n|---|---|\n| 1 | 2 |' : "second"),
    "plugin:opener|open_url": () => null,
  });
});

it("renders GitHub markdown without raw HTML and follows only web links, outside the app", async () => {
  render(<DocsDrawer cwd="/p" onClose={() => undefined} />);
  await flush();
  expect(screen.getByText("2 files")).toBeTruthy();
  fireEvent.click(screen.getAllByTestId("docs-row")[0]);
  await flush();
  const reader = screen.getByTestId("docs-reader");
  expect(reader.querySelector("h1")?.textContent).toBe("Title");
  expect(reader.querySelector("table")).not.toBeNull();
  expect(reader.querySelector("img, b")).toBeNull();
  fireEvent.click(screen.getByText("local"));
  fireEvent.click(screen.getByText("js"));
  expect(bridge.callsOf("plugin:opener|open_url")).toEqual([]);
  fireEvent.click(screen.getByText("web"));
  expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.com" }]);
  fireEvent.keyDown(window, { key: "ArrowRight" });
  await flush();
  expect(screen.getByText("second")).toBeTruthy();
  fireEvent.keyDown(window, { key: "ArrowRight" });
  await flush();
  expect(screen.getByText("2 / 2")).toBeTruthy();
});

it("says so when there is no folder", () => {
  render(<DocsDrawer cwd={null} onClose={() => undefined} />);
  expect(screen.getByText("No working directory for this workspace yet.")).toBeTruthy();
});
