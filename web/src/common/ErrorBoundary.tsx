import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportUiError } from "./crashReports";

interface Props {
  name: string;
  variant?: "full" | "panel";
  resetKey?: unknown;
  fallback?: (error: Error, retry: () => void) => ReactNode;
  onError?: (error: Error) => void;
  children?: ReactNode;
}

interface State {
  error: Error | null;
  stack: string;
  lastKey: unknown;
}

/** Keeps a failing view from taking the window down. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, stack: "", lastKey: this.props.resetKey };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.lastKey) return { lastKey: props.resetKey, error: null, stack: "" };
    return null;
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error(`Caldrow: ${this.props.name} crashed`, error, info.componentStack);
    this.setState({ stack: info.componentStack ?? "" });
    reportUiError(error, info.componentStack ?? "");
    this.props.onError?.(error);
  }

  retry = () => this.setState({ error: null, stack: "" });

  render(): ReactNode {
    const { error, stack } = this.state;
    if (!error) return this.props.children;
    if (this.props.fallback) return this.props.fallback(error, this.retry);
    if (this.props.variant === "full") {
      return (
        <div className="render-error" role="alert" data-testid="render-error">
          <h1>Caldrow render error</h1>
          <div className="render-error-actions">
            <button onClick={() => window.location.reload()}>Reload</button>
            <button onClick={this.retry}>Try again</button>
          </div>
          <pre>{`${error.name}: ${error.message}\n${error.stack ?? ""}`}</pre>
          <pre>{stack}</pre>
          <p>
            Reload restarts the window: your workspaces and terminal tabs come back, but programs that were running in
            them have stopped. Open the WebView devtools (right-click → Inspect, or Ctrl+Alt+I) for the full picture,
            then paste the error here.
          </p>
        </div>
      );
    }
    return (
      <div className="panel-error" data-tip={`${this.props.name}: ${error.message}`} role="alert">
        <span>Something went wrong in this panel.</span>
        <button className="quiet-lib-btn is-soft" onClick={this.retry}>
          Try again
        </button>
      </div>
    );
  }
}
