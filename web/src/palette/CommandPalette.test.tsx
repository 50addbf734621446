import { afterEach, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge } from "../test/fakeBridge";
import { registerPaletteItems } from "../state/paletteModel";
import { CommandPalette } from "./CommandPalette";

afterEach(cleanup);

it("shows the commands that come close when nothing matches, and runs one with Enter", () => {
  installFakeBridge({ git_summary: () => null });
  const ran: (string | undefined)[] = [];
  const off = registerPaletteItems("test", () => [
    { key: "c:wsset", section: "commands", label: "Workspace settings — Demo", sub: "rename, agent, folder, env, delete", run: (query) => void ran.push(query) },
  ]);
  try {
    render(<CommandPalette onClose={() => undefined} />);
    const input = screen.getByTestId("command-palette-input");
    fireEvent.change(input, { target: { value: "environment" } });
    expect(screen.getByText(/Nothing matches/).textContent).toBe("Nothing matches “environment” — 1 command comes close");
    expect(screen.getAllByTestId("palette-row").map((r) => r.dataset.key)).toEqual(["c:wsset"]);
    fireEvent.keyDown(input, { key: "Enter" });
    // The item is told the words that found it (workspace settings open on the section they name).
    expect(ran).toEqual(["environment"]);
  } finally {
    off();
  }
});
