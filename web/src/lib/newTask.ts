// A task of its own, as soon as the page's loop turns: what a setImmediate would be. The engine
// carries a MessageChannel's every message through the web view's network process and back, even
// between two ports of the same page (the message there, an answer, a word that it arrived), so a
// channel used to start tasks woke that process three times for each: React's scheduler starts
// one for every render outside an event, so a countdown bar that rendered for each of its steps
// kept the network process awake for as long as a notice stood. The window's message to itself never
// leaves the page.

const TOKEN = "caldrow:new-task";
const waiting: (() => void)[] = [];
let listening = false;

function listen(): void {
  listening = true;
  // Caught before the window's other listeners, which never see these.
  window.addEventListener(
    "message",
    (event) => {
      // Another window or frame saying the same word is not this page's loop turning.
      if (event.data !== TOKEN || (event.source && event.source !== window)) return;
      event.stopImmediatePropagation();
      waiting.shift()?.();
    },
    { capture: true },
  );
}

/** Runs `run` in a task of its own, after the tasks already queued; in call order. */
export function inNewTask(run: () => void): void {
  if (!listening) listen();
  waiting.push(run);
  window.postMessage(TOKEN, "*");
}

declare global {
  // React's scheduler starts its tasks with setImmediate where there is one, and with a
  // MessageChannel where there is none.
  // eslint-disable-next-line no-var
  var setImmediate: ((run: () => void) => unknown) | undefined;
}

// The page's setImmediate, unless it has one (tests run in Node, which does). The entry imports
// this module before React: the scheduler chooses its way once, as it loads.
globalThis.setImmediate ??= (run: () => void) => inNewTask(run);
