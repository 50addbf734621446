import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import type { PendingAsk } from "../model";
import { AskCard, composerPlaceholder, permissionHead, questionAnswer, SignInCard } from "./Cards";

const ask = (fields: Partial<PendingAsk>): PendingAsk => ({ subtype: "can_use_tool", requestId: "r1", ...fields });

describe("permission card texts", () => {
  it.each([
    [{ tool_name: "Bash", input: { command: "ls\nls\n" } }, "Run this command? 2 lines"],
    [{ tool_name: "Write", input: { file_path: "/p/src/a.ts" } }, "Write src/a.ts?"],
    [{ tool_name: "MultiEdit", input: { file_path: "/elsewhere/b.ts" } }, "Edit /elsewhere/b.ts?"],
    [{ tool_name: "Read", input: { file_path: "/p/c" } }, "Read c?"],
    [{ tool_name: "mcp__x__y", display_name: "y", input: { file_path: "/p/d" } }, "Use y on d?"],
    [{ tool_name: "WebFetch", input: {}, description: "get a page" }, "Use WebFetch? — get a page"],
  ])("%j", (a, want) => expect(permissionHead(ask(a), "/p")).toBe(want));

  it("words the composer's placeholder by the first ask", () => {
    expect(composerPlaceholder(ask({ tool_name: "Bash" }))).toBe("Enter to allow — or type to reply instead");
    expect(composerPlaceholder(ask({ tool_name: "Bash", default_to_no: true }))).toBe("Choose above — or type to reply instead");
    expect(composerPlaceholder(ask({ tool_name: "ExitPlanMode" }))).toBe("Approve the plan above — or type what to change");
  });
});

describe("cards answer", () => {
  it("allows a command with its input and the always rule", () => {
    const onAnswer = vi.fn();
    const a = ask({ tool_name: "Bash", input: { command: "rm -rf x\u202E" }, permission_suggestions: [{ type: "setMode", mode: "acceptEdits" }] });
    render(<AskCard ask={a} first folder="/p" onAnswer={onAnswer} />);
    expect(screen.getByTitle("An invisible character (U+202E) is here").textContent).toBe("RLO");
    fireEvent.click(screen.getByText("Allow all edits"));
    expect(onAnswer).toHaveBeenLastCalledWith({ kind: "allow", always: { type: "setMode", mode: "acceptEdits" } });
    fireEvent.click(screen.getByText("Deny"));
    expect(onAnswer).toHaveBeenLastCalledWith({ kind: "deny" });
  });

  it("answers questions once every one has an answer", () => {
    const onAnswer = vi.fn();
    const input = { questions: [{ question: "Which?", multiSelect: true, options: [{ label: "A" }, { label: "B" }] }, { question: "Sure?", options: [{ label: "Yes" }, { label: "No" }] }] };
    render(<AskCard ask={ask({ tool_name: "AskUserQuestion", input })} first folder={null} onAnswer={onAnswer} />);
    const answer = screen.getByText("Answer") as HTMLButtonElement;
    fireEvent.click(screen.getByText("A"));
    fireEvent.click(screen.getByText("B"));
    fireEvent.change(screen.getByLabelText("Another answer to: Which?"), { target: { value: "C" } });
    expect(answer.disabled).toBe(true);
    fireEvent.click(screen.getByText("Yes"));
    fireEvent.click(screen.getByText("No"));
    fireEvent.click(answer);
    expect(onAnswer).toHaveBeenCalledWith({ kind: "questions", answers: { "Which?": "A, B, C", "Sure?": "No" } });
    expect(questionAnswer({ question: "q", options: [] }, ["x"], " typed ")).toBe("typed");
  });
});

describe("sign-in card", () => {
  function card(step: "idle" | "browser", otherAccounts: { key: string; email: string }[] = []) {
    const on = { login: vi.fn(), manual: vi.fn(), use: vi.fn(), console: vi.fn(), code: vi.fn() };
    render(
      <SignInCard
        agent="Claude"
        isClaude
        step={step}
        error={null}
        otherAccounts={otherAccounts}
        agentSignIn=""
        onLogin={on.login}
        onCancel={() => undefined}
        onOpenAgain={() => undefined}
        onOpenManual={on.manual}
        onUseAccount={on.use}
        onConsole={on.console}
        onCode={on.code}
      />,
    );
    return on;
  }

  it("offers the accounts this computer is signed in to, and the Console login apart from the plan's", () => {
    const on = card("idle", [{ key: "acct:work", email: "me@work.io" }]);
    expect(screen.getByText(/Use an account this computer is signed in to/)).toBeTruthy();
    fireEvent.click(screen.getByText("Use me@work.io"));
    expect(on.use).toHaveBeenCalledWith("acct:work");
    fireEvent.click(screen.getByText("Use a Console account"));
    expect(on.console).toHaveBeenCalledTimes(1);
    expect(on.login).not.toHaveBeenCalled();
  });

  it("opens the login page that shows a code when the browser didn't come back", () => {
    const on = card("browser");
    fireEvent.click(screen.getByText("Browser didn't come back? Use a code instead"));
    expect(on.manual).toHaveBeenCalledTimes(1);
    fireEvent.change(screen.getByLabelText("Login code"), { target: { value: " abc#xyz " } });
    fireEvent.click(screen.getByText("Continue"));
    expect(on.code).toHaveBeenCalledWith("abc#xyz");
  });
});
