// Render errors go to the crash reporter only when crash reporting was on when the program started.
import { commands } from "../ipc/commands";

let active = false;
let started = false;

export function startCrashReportBridge(): void {
  if (started) return;
  started = true;
  commands
    .crashReportsGet()
    .then((r) => {
      active = !!r?.active;
    })
    .catch(() => undefined);
}

export function reportRenderError(error: Error, componentStack: string): void {
  if (!active) return;
  // The envelope sender lives with the crash-report plugin; until it lands, nothing is sent.
  void error;
  void componentStack;
}
