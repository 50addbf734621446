// The busy hour's floor: the same terminals as the program's, printing the same commands' output as
// it comes, in an empty WebKitGTK window of the same size started with the program's engine settings
// (floor.html). The commands run in pseudo-terminals of the terminals' grids (util-linux's
// `script`), and each one's output goes to its terminal over a server-sent event stream.
import http from "node:http";
import { spawn } from "node:child_process";
import { waitFor } from "../../e2e/lib/app.js";
import { openBlank } from "../fresh-home/blank.js";
import { serveRepoFile } from "../flood/floor.js";

const PAGE = "/bench/busy-hour/floor.html";

// Runs `command` in a pseudo-terminal of `cols` × `rows`, in a process group of its own; answers
// its output's sink (it keeps what comes until one is given, as a terminal's scrollback has it) and
// its stopper.
function printer(command, { cols, rows }) {
  const child = spawn("script", ["-qfec", `stty cols ${cols} rows ${rows}; ${command}`, "/dev/null"], {
    env: { ...process.env, TERM: "xterm-256color" },
    stdio: ["pipe", "pipe", "ignore"],
    detached: true,
  });
  const kept = [];
  let sink = (bytes) => kept.push(bytes);
  child.stdout.on("data", (bytes) => sink(bytes));
  return {
    pid: child.pid,
    pipeTo: (to) => {
      for (const bytes of kept.splice(0)) to(bytes);
      sink = to;
    },
    stop: () => {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // it ended already
      }
    },
  };
}

/** Shows `terminals` (each { options, cols, rows, rect: where it is on screen or null, command:
 *  what runs in it or null }) in the empty window `size` large, runs their commands, and answers
 *  what `measure(pid, printers)` answers of the window's process tree and the commands' (each in
 *  its pseudo-terminal, as the program's run in its tree) meanwhile, with the families of the font
 *  faces the page loaded (`faces`). */
export async function busyFloor(settings, size, terminals, measure) {
  const children = terminals.map((t) => (t.command ? printer(t.command, t) : null));
  let ready = null;
  const server = http.createServer((request, response) => {
    const route = new URL(request.url, "http://floor").pathname;
    const stream = /^\/bench\/busy-hour\/stream\/(\d+)$/.exec(route);
    if (route === "/bench/busy-hour/terminals") {
      const shown = terminals.map(({ options, cols, rows, rect, command }) => ({ options, cols, rows, rect, prints: !!command }));
      return response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(shown));
    }
    if (route === "/bench/busy-hour/ready") {
      let body = "";
      request.on("data", (part) => (body += part));
      request.on("end", () => ((ready = JSON.parse(body || "{}")), response.writeHead(200).end()));
      return;
    }
    if (stream && children[stream[1]]) {
      response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
      children[stream[1]].pipeTo((bytes) => response.write(`data: ${bytes.toString("base64")}\n\n`));
      return;
    }
    serveRepoFile(route, response);
  });
  await new Promise((listening) => server.listen(0, "127.0.0.1", listening));
  const blank = await openBlank(settings, `http://127.0.0.1:${server.address().port}${PAGE}`, size);
  try {
    const { faces } = await waitFor(() => ready, "the floor's terminals", 60_000, 100);
    return { ...(await measure(blank.pid, children.filter(Boolean).map((child) => child.pid))), faces };
  } finally {
    await blank.close();
    for (const child of children) child?.stop();
    server.closeAllConnections();
    await new Promise((closed) => server.close(closed));
  }
}
