// The page the window loaded in place of one whose web process died (a crash, the system's
// out-of-memory killer). The shell names why in the address ("?restarted=crashed", "?restarted=
// memory"). A crash is not the user's choice: the terminals ran on meanwhile, this page shows every
// session the gone one showed and takes each over as it runs, and says the page was restarted.
export type RestartReason = "crashed" | "memory";

// Read once, as the page starts, and the address put back as the program first loads it: any
// later reload (the render-error screen's, for one) is the user's, which starts terminals afresh.
function takeReason(): RestartReason | null {
  const url = new URL(window.location.href);
  if (!url.searchParams.has("restarted")) return null;
  const why = url.searchParams.get("restarted");
  url.searchParams.delete("restarted");
  history.replaceState(history.state, "", url.pathname + url.search + url.hash);
  return why === "crashed" || why === "memory" ? why : null;
}

const reason = takeReason();

/** Why this page replaced the one before it; null for a start of the program or a reload. */
export function pageRestartReason(): RestartReason | null {
  return reason;
}
