import { createRoot } from "react-dom/client";
import "./styles/tokens.css";
import "./styles/app.css";
import "./styles/account.css";
import { Root } from "./shell/Root";
import { ErrorBoundary } from "./common/ErrorBoundary";
import { startCrashReports } from "./common/crashReports";
import { useSettings } from "./shell/settings";
import { declareTextSymbolsFont } from "./terminal/fonts";
import { declareShippedFonts } from "./theme/webFonts";
import { noteSeenVersionAtLoad } from "./whatsnew/announce";
import { watchAway } from "./lib/away";
import { keepMarksOnBeat } from "./shell/beat";

// First, before any store or screen writes to local storage.
void noteSeenVersionAtLoad();

const html = document.documentElement;
html.dataset.ui = "quiet";
html.dataset.chatSize = useSettings.getState().chatTextSize;
useSettings.subscribe((s) => {
  html.dataset.chatSize = s.chatTextSize;
});
void startCrashReports();
declareShippedFonts();
declareTextSymbolsFont();
watchAway();
keepMarksOnBeat();

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary name="app" variant="full">
    <Root />
  </ErrorBoundary>,
);
