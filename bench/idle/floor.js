// The idle row's floor for terminals that have shown: the program's terminals shown pair by pair and
// hidden again by the engine alone (floor.html in an empty WebKitGTK window, started with the
// program's engine settings, its web process given the program's collector), measured as the
// program is: PSS of its processes, and its pages counted once, with every terminal behind before
// any pair but the first has shown, and again once each has shown and let its renderer go.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { waitFor } from "../../e2e/lib/app.js";
import { openBlank } from "../fresh-home/blank.js";
import { distinctMb, isWebProcess, sleep, tree, treePss } from "./procs.js";

const PAGE = path.join(path.dirname(fileURLToPath(import.meta.url)), "floor.html");
// The page's clock starts at its load, a little after its web process appears.
const LOAD_MARGIN_MS = 3_000;
// Time for the first pair to go behind, let its renderer go and be collected, as the program's
// Home has had before it is measured.
const START_MS = 45_000;
// About what the program's window takes to show a workspace's two terminals and go Home again.
const EVERY_MS = 1_000;

const measure = (root) => ({ pss: treePss(root).all, distinct: distinctMb(tree(root)), webDistinct: distinctMb(tree(root).filter(isWebProcess)) });

/** Shows `count` terminals of `terminal`'s grid and options pair by pair in `places` (the rects of
 *  the program's first workspace's two terminals) in a window `size` large; answers what the
 *  window's processes hold (measure) before the pairs show and `settleMs` after the last went
 *  behind and let its renderers go. */
export async function visitedFloor(settings, size, { terminal, places, count }, settleMs) {
  const page = pathToFileURL(PAGE);
  page.search = new URLSearchParams({ terminal: JSON.stringify(terminal), places: JSON.stringify(places), count: String(count), start: String(START_MS), every: String(EVERY_MS) }).toString();
  const blank = await openBlank(settings, page.href, size);
  try {
    // Without the module (the run script builds it) the floor would not collect as the page does.
    await waitFor(() => fs.readFileSync(`/proc/${blank.web}/maps`, "utf8").includes("libfloor-collector.so"), "the floor's web process to load the collector");
    await sleep(START_MS - LOAD_MARGIN_MS);
    const hidden = measure(blank.pid);
    await sleep(LOAD_MARGIN_MS + (count / 2) * EVERY_MS + settleMs);
    return { hidden, visited: measure(blank.pid) };
  } finally {
    await blank.close();
  }
}
