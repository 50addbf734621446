import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import type { ToolCall } from "../model";
import { exploreText } from "./Blocks";

afterEach(cleanup);

const tool = (name: string, input: Record<string, unknown>): ToolCall => ({ id: "t1", name, input, status: "done", parentId: null });

describe("a tool step's words", () => {
  // File names are drawn in the monospace face (a <code>): in the interface face "fï" reads "fi".
  it.each([
    [tool("Read", { file_path: "/w/my fïle.txt" }), "Read my fïle.txt", "my fïle.txt"],
    [tool("Grep", { pattern: "todo", path: "/w/src/fïx" }), "Searched “todo” in src/fïx", "src/fïx"],
    [tool("LS", { path: "/w/dïr" }), "Listed dïr", "dïr"],
    [tool("Read", {}), "Read", null],
    [tool("Grep", { pattern: "todo" }), "Searched “todo”", null],
    [tool("Glob", { pattern: "**/*.md" }), "Listed **/*.md", null],
  ])("%j reads %s with the path %s as code", (t, text, code) => {
    const { container } = render(<span>{exploreText(t, "/w")}</span>);
    expect(container.textContent).toBe(text);
    expect(container.querySelector("code")?.textContent ?? null).toBe(code);
  });
});
