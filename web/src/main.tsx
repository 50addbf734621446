import { createRoot } from "react-dom/client";
import "./styles/tokens.css";
import "./styles/app.css";
import "./styles/account.css";
import { Root } from "./shell/Root";
import { ErrorBoundary } from "./common/ErrorBoundary";
import { startCrashReports } from "./common/crashReports";
import { useSettings } from "./state/settings";
import { declareShippedFonts } from "./theme/webFonts";
import { noteSeenVersionAtLoad } from "./whatsnew/announce";
import { watchAway } from "./lib/away";
import { keepMarksOnBeat } from "./shell/beat";
import { startTypeAhead } from "./lib/typeAhead";
import { installKeysBeforePress } from "./lib/keysBeforePress";
import { useView } from "./state/shellStores";
import { useWorkspaceState } from "./state/workspaceState";

// First, before any store or screen writes to local storage.
void noteSeenVersionAtLoad();
// Keys typed from the first frame on reach the session the page opens on.
startTypeAhead(() => useView.getState().view === "terminals" && !!useWorkspaceState.getState().focusedSessionId);
// Keys typed into a field just before a click reach that field, on every screen.
installKeysBeforePress();

const html = document.documentElement;
html.dataset.ui = "quiet";
html.dataset.chatSize = useSettings.getState().chatTextSize;
useSettings.subscribe((s) => {
  html.dataset.chatSize = s.chatTextSize;
});
void startCrashReports();
declareShippedFonts();
watchAway();
keepMarksOnBeat();

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary name="app" variant="full">
    <Root />
  </ErrorBoundary>,
);
