// The flood's floor: the same terminals flooded with the same text by the engine alone (floor.html
// in an empty WebKitGTK window, started with the program's engine settings), measured as the
// program is: PSS of its processes at rest and a while after the flood, and where its web process's
// memory lies.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "../../e2e/lib/app.js";
import { openBlank } from "../fresh-home/blank.js";
import { sleep, treePss, webParts } from "../idle/procs.js";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const PAGE = "/bench/flood/floor.html";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

/** The options of the program's terminal that the floor's terminals take, read in its page. */
export const OPTIONS_READ = [
  "fontFamily", "fontSize", "fontWeight", "lineHeight", "letterSpacing", "cursorStyle", "scrollback",
  "allowTransparency", "allowProposedApi", "minimumContrastRatio", "smoothScrollDuration", "theme",
];

/** Answers the repository's file at `route` (a floor page or what it loads), never cached: the engine
 *  would keep it in the page's process, which the program's never holds. */
export function serveRepoFile(route, response) {
  const file = path.join(ROOT, route);
  if (!file.startsWith(ROOT + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return response.writeHead(404).end();
  response.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream", "cache-control": "no-store" }).end(fs.readFileSync(file));
}

// Serves the page and the files it loads from the repository, and the page's side of the run:
// the terminals to make, the text, and its word that it is ready, then done, with the bench's go
// in between (an answer held until the bench gives it).
async function serve(terminals, bytes) {
  const heard = { ready: null, done: null };
  let go = null;
  const server = http.createServer((request, response) => {
    const route = new URL(request.url, "http://floor").pathname;
    // Nothing is kept in the engine's cache: the text would stay in the page's process, which the
    // program's never holds.
    const answer = (body, type = "application/json") => response.writeHead(200, { "content-type": type, "cache-control": "no-store" }).end(body);
    const api = path.posix.relative(path.posix.dirname(PAGE), route);
    if (api === "terminals") return answer(JSON.stringify(terminals));
    if (api === "text") return answer(bytes, "application/octet-stream");
    if (api === "go") return (go = () => answer("{}"));
    if (api === "ready" || api === "done") {
      let body = "";
      request.on("data", (part) => (body += part));
      request.on("end", () => {
        heard[api] = JSON.parse(body || "{}");
        answer("{}");
      });
      return;
    }
    serveRepoFile(route, response);
  });
  await new Promise((listening) => server.listen(0, "127.0.0.1", listening));
  return {
    url: `http://127.0.0.1:${server.address().port}${PAGE}`,
    heard,
    go: () => waitFor(() => go, "the floor page to ask for its go", 10_000, 20).then((answer) => answer()),
    close: () => {
      server.closeAllConnections();
      return new Promise((closed) => server.close(closed));
    },
  };
}

/** Floods `terminals` (each { options, cols, rows, opened }) with `bytes` at once in the empty
 *  window; answers PSS (treePss) and webParts at rest after `settleMs` and `afterMs` after the
 *  flood, its milliseconds, the MB of cells its buffers hold, whether it drew with WebGL and the
 *  families of the font faces it loaded. */
export async function floodFloor(settings, terminals, bytes, { settleMs, afterMs }) {
  const served = await serve(terminals, bytes);
  const blank = await openBlank(settings, served.url);
  try {
    const { drawnByWebgl, faces } = await waitFor(() => served.heard.ready, "the floor's terminals", 60_000, 100);
    await sleep(settleMs);
    const before = treePss(blank.pid);
    const partsBefore = webParts(blank.pid);
    await served.go();
    const { ms, heldMb } = await waitFor(() => served.heard.done, "the floor's flood", 600_000, 100);
    await sleep(afterMs);
    return { before, partsBefore, after: treePss(blank.pid), partsAfter: webParts(blank.pid), ms, heldMb, drawnByWebgl, faces };
  } finally {
    await blank.close();
    await served.close();
  }
}
