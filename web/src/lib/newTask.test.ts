import { describe, expect, it } from "vitest";
import { inNewTask } from "./newTask";

describe("inNewTask", () => {
  it("runs each in a task of its own, after the caller's, in call order, and leaves other messages to their listeners", async () => {
    const seen: string[] = [];
    const others: unknown[] = [];
    const other = (event: MessageEvent) => others.push(event.data);
    window.addEventListener("message", other);
    let microtaskFirst = false;
    inNewTask(() => seen.push(`a after the microtask: ${microtaskFirst}`));
    inNewTask(() => {
      seen.push("b");
      // One queued from a task runs after those queued before it.
      inNewTask(() => seen.push("d"));
    });
    window.postMessage("someone else's", "*");
    inNewTask(() => seen.push("c"));
    void Promise.resolve().then(() => (microtaskFirst = true));
    expect(seen).toEqual([]);
    await new Promise((done) => setTimeout(done, 20));
    window.removeEventListener("message", other);
    expect(seen).toEqual(["a after the microtask: true", "b", "c", "d"]);
    expect(others).toEqual(["someone else's"]);
  });

  it("runs nothing for the same word from another window", async () => {
    const seen: string[] = [];
    inNewTask(() => seen.push("mine"));
    const frame = document.body.appendChild(document.createElement("iframe"));
    // The word from a frame comes before the page's own.
    window.dispatchEvent(new MessageEvent("message", { data: "caldrow:new-task", source: frame.contentWindow }));
    expect(seen).toEqual([]);
    await new Promise((done) => setTimeout(done, 20));
    expect(seen).toEqual(["mine"]);
    frame.remove();
  });
});
