import { beforeEach, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useTriggers } from "./triggers";
import { TriggersEditor } from "./TriggersEditor";

beforeEach(() => {
  localStorage.clear();
  useTriggers.setState({ triggers: [] });
});

it("adds a trigger only with a valid pattern, and toggles it", () => {
  render(<TriggersEditor />);
  expect(screen.getByText("No triggers yet")).toBeTruthy();
  fireEvent.click(screen.getByText("Add trigger"));
  const pattern = screen.getByPlaceholderText("error|failed");
  fireEvent.change(pattern, { target: { value: "(" } });
  expect(screen.getByText("That isn't a valid regular expression.")).toBeTruthy();
  expect((screen.getByRole("button", { name: "Add trigger" }) as HTMLButtonElement).disabled).toBe(true);
  fireEvent.change(pattern, { target: { value: " error|failed " } });
  fireEvent.change(screen.getByPlaceholderText("Build failed"), { target: { value: " Build " } });
  fireEvent.click(screen.getByRole("button", { name: "Add trigger" }));
  expect(useTriggers.getState().triggers).toMatchObject([{ pattern: "error|failed", flags: "i", action: "notify", label: "Build", enabled: true }]);
  fireEvent.click(screen.getByRole("switch", { name: "Trigger Build" }));
  expect(useTriggers.getState().triggers[0].enabled).toBe(false);
  expect(JSON.parse(localStorage.getItem("caldrow.triggers.v1")!)[0].enabled).toBe(false);
});
