// The page the window loaded in place of one whose web process died (a crash, the system's
// out-of-memory killer). The shell names why in the address ("?restarted=crashed", "?restarted=
// memory"). A crash is not the user's choice: the terminals ran on meanwhile, this page shows every
// session the gone one showed and takes each over as it runs, and says the page was restarted.
export type RestartReason = "crashed" | "memory";

function readReason(): RestartReason | null {
  const why = new URLSearchParams(window.location.search).get("restarted");
  return why === "crashed" || why === "memory" ? why : null;
}

// Read once, as the page starts, before the address is put back.
const reason = readReason();

/** Why this page replaced the one before it; null for a start of the program or a reload. */
export function pageRestartReason(): RestartReason | null {
  return reason;
}

/** Puts the address back as the program first loads it, so that a later reload is one. */
export function forgetRestartAddress(): void {
  const url = new URL(window.location.href);
  if (!url.searchParams.has("restarted")) return;
  url.searchParams.delete("restarted");
  history.replaceState(history.state, "", url.pathname + url.search + url.hash);
}
