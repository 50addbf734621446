// The empty WebKitGTK window (blank.c) the benches judge the page against in the same run, started
// with the engine settings the program gave its own web process.
import { spawn } from "node:child_process";
import { waitFor } from "../../e2e/lib/app.js";
import { isWebProcess, tree } from "../idle/procs.js";

const blankBinary = process.env.CALDROW_BLANK_PAGE;

export const webProcessOf = (root) => tree(root).find(isWebProcess);

export const describeSettings = (settings) => Object.entries(settings).map(([k, v]) => `${k}=${v}`).join(" ") || "engine defaults";

/** Opens the empty window (showing `uri` if given, `size` pixels large) and answers its process and
 *  web process, and the closer. */
export async function openBlank(settings, uri, size = { width: 1280, height: 800 }) {
  if (!blankBinary) throw new Error("CALDROW_BLANK_PAGE: the empty page's program (bench/with-webkit-program builds it)");
  const child = spawn(blankBinary, [String(size.width), String(size.height), ...(uri ? [uri] : [])], { env: { ...process.env, ...settings }, stdio: "ignore" });
  const close = async () => {
    child.kill("SIGTERM");
    await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
  };
  try {
    const web = await waitFor(() => webProcessOf(child.pid), "the empty page's web process");
    return { pid: child.pid, web, close };
  } catch (error) {
    await close();
    throw error;
  }
}
