import { createRoot } from "react-dom/client";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "./styles/fonts.css";
import "./styles/tokens.css";
import "./styles/app.css";
import { Root } from "./shell/Root";
import { ErrorBoundary } from "./common/ErrorBoundary";
import { startCrashReports } from "./common/crashReports";
import { useSettings } from "./shell/settings";

const html = document.documentElement;
html.dataset.ui = "quiet";
html.dataset.chatSize = useSettings.getState().chatTextSize;
useSettings.subscribe((s) => {
  html.dataset.chatSize = s.chatTextSize;
});
void startCrashReports();

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary name="app" variant="full">
    <Root />
  </ErrorBoundary>,
);
