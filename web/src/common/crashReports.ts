// The page's own crash reports: started only when the back end's reports are active for this run,
// everything scrubbed and capped at 20 events per page load, and every envelope and breadcrumb
// handed to the back end's client instead of the network.
import { commands } from "../ipc/commands";
import { invoke } from "../ipc/bridge";

const HOME = /\/(?:Users|home)\/[^/\s:'"]+/g;
const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;
const DROPPED_KEYS = new Set(["user", "headers", "cookies"]);
const MAX_EVENTS = 20;

export function scrubPageValue(value: unknown): unknown {
  if (typeof value === "string") return value.replace(HOME, "~").replace(EMAIL, "[email]");
  if (Array.isArray(value)) return value.map(scrubPageValue);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) if (!DROPPED_KEYS.has(k)) out[k] = scrubPageValue(v);
    return out;
  }
  return value;
}

let started = false;
let broken = false;
let events = 0;

/** Breadcrumbs of the shell's own bridge traffic say nothing about a failure. */
function isBridgeUrl(url: unknown): boolean {
  if (typeof url !== "string") return false;
  return url.startsWith("ipc://") || /^https?:\/\/ipc\.localhost(?:[/:?#]|$)/.test(url);
}

function hand(command: "envelope" | "breadcrumb", args: Record<string, unknown>): void {
  if (broken) return;
  invoke(`plugin:sentry|${command}`, args).catch(() => {
    broken = true;
  });
}

export function addBreadcrumb(crumb: { category?: string; message?: string; data?: Record<string, unknown>; type?: string }): void {
  if (!started || isBridgeUrl(crumb.data?.url)) return;
  hand("breadcrumb", { breadcrumb: scrubPageValue({ timestamp: Date.now() / 1000, ...crumb }) });
}

function newId(): string {
  return crypto.randomUUID().replace(/-/g, "");
}

function captureEvent(event: Record<string, unknown>): void {
  if (!started) return;
  events += 1;
  if (events > MAX_EVENTS) return;
  const body = scrubPageValue({ event_id: newId(), timestamp: Date.now() / 1000, platform: "javascript", level: "error", ...event }) as Record<string, unknown>;
  const payload = JSON.stringify(body);
  const envelope = `${JSON.stringify({ event_id: body.event_id, sent_at: new Date().toISOString() })}\n${JSON.stringify({ type: "event", length: new TextEncoder().encode(payload).length })}\n${payload}\n`;
  hand("envelope", { envelope });
}

function exceptionOf(error: unknown): Record<string, unknown> {
  const e = error instanceof Error ? error : new Error(typeof error === "string" ? error : String(error));
  const frames = (e.stack ?? "")
    .split("\n")
    .slice(1)
    .map((l) => l.trim())
    .filter(Boolean)
    .reverse()
    .map((l) => ({ function: l.replace(/@.*$/, "") || "?", filename: l.replace(/^.*@/, "") }));
  return { values: [{ type: e.name || "Error", value: e.message, stacktrace: { frames } }] };
}

export function reportUiError(error: unknown, componentStack?: string): void {
  if (!started) return;
  captureEvent({ exception: exceptionOf(error), ...(componentStack ? { contexts: { react: { componentStack } } } : {}) });
}

export async function startCrashReports(): Promise<void> {
  let active = false;
  try {
    active = (await commands.crashReportsGet()).active;
  } catch {
    return;
  }
  if (!active || started) return;
  started = true;
  window.addEventListener("error", (e) => captureEvent({ exception: exceptionOf(e.error ?? e.message) }));
  window.addEventListener("unhandledrejection", (e) => captureEvent({ exception: exceptionOf(e.reason) }));
  // Navigation is the only trail kept: no console, click or request breadcrumbs.
  const from = { url: location.href };
  const navigated = () => {
    addBreadcrumb({ category: "navigation", data: { from: from.url, to: location.href } });
    from.url = location.href;
  };
  window.addEventListener("popstate", navigated);
  window.addEventListener("hashchange", navigated);
}

/** For tests: a fresh page load. */
export function resetCrashReports(): void {
  started = false;
  broken = false;
  events = 0;
}
