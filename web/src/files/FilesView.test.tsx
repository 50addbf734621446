// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useConfirm } from "../common/confirm";
import { useToasts } from "../common/toasts";
import type { Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { FilesView } from "./FilesView";
import type { RemoteEntry } from "../ipc/commands";
import { openFilesFor } from "../hosts/pendingHost";

const host = { id: "h1", label: "Web", hostname: "web.example", port: 22, username: "me", tags: [] } as unknown as Host;
const file = (name: string, over: Partial<RemoteEntry> = {}): RemoteEntry => ({ name, isDir: false, size: 10, modified: 1, kind: "file", linkDir: false, ...over });
const dir = (name: string) => file(name, { isDir: true, kind: "dir", size: 0 });

let tree: Record<string, RemoteEntry[]>;

beforeEach(() => {
  localStorage.clear();
  useToasts.setState({ toasts: [] } as never);
  useHosts.setState({ hosts: [host], activeSessionId: null });
  tree = { ".": [dir("src"), file("notes.txt"), file("b.txt")], src: [file("main.c")] };
});

const names = () => screen.queryAllByTestId("file-row").map((r) => r.getAttribute("data-name"));

async function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const bridge = installFakeBridge({
    host_list: () => [host],
    sftp_only: () => false,
    sftp_list: (a) => tree[a.path as string] ?? [],
    ...handlers,
  });
  openFilesFor("h1");
  await act(async () => void render(<FilesView />));
  await waitFor(() => expect(names().length).toBeGreaterThan(0));
  return bridge;
}

describe("files view", () => {
  it("opens the pending host's home, folders first, and walks into a folder and back", async () => {
    const bridge = await mount();
    expect(names()).toEqual(["src", "b.txt", "notes.txt"]);
    fireEvent.click(screen.getAllByTestId("file-row")[0]);
    await waitFor(() => expect(names()).toEqual(["main.c"]));
    expect(screen.getByTestId("files-crumbs").textContent).toBe("~src");
    fireEvent.click(screen.getByLabelText("Back"));
    await waitFor(() => expect(names()).toEqual(["src", "b.txt", "notes.txt"]));
    expect(bridge.callsOf("sftp_list").map((c) => c.path)).toEqual([".", "src", "."]);
  });

  it.each([
    ["with no saved password, to sign in in a shell", false, "Web needs you to sign in first", "Open shell to sign in"],
    ["with a saved password the host refused, to change it", true, "Web didn't take the saved password", null],
  ])("a sign-in failure advises, %s", async (_what, saved, heading, shellButton) => {
    useHosts.setState({ hosts: [{ ...host, authMethod: "password" }] });
    installFakeBridge({
      host_list: () => [host],
      sftp_only: () => false,
      host_has_password: () => saved,
      sftp_list: () => Promise.reject("needs interactive auth: open an interactive session to this host first"),
    });
    openFilesFor("h1");
    await act(async () => void render(<FilesView />));
    await waitFor(() => expect(screen.getByTestId("files-error").querySelector("h2")!.textContent).toBe(heading));
    expect(screen.queryByText("Open shell to sign in")?.textContent ?? null).toBe(shellButton);
  });

  it("opened with the keyboard nowhere, gives it to the listing once drawn, where the arrows move", async () => {
    (document.activeElement as HTMLElement | null)?.blur();
    await mount();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("file-list")));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(screen.getAllByTestId("file-row").filter((r) => r.getAttribute("aria-selected") === "true").map((r) => r.getAttribute("data-name"))).toEqual(["notes.txt"]);
  });

  it("shows only the latest listing when folders change quickly", async () => {
    let release: (v: RemoteEntry[]) => void = () => undefined;
    await mount();
    tree.src = [];
    const slow = installFakeBridge({
      host_list: () => [host],
      sftp_only: () => false,
      sftp_list: (a) => (a.path === "src" ? new Promise((r) => (release = r)) : [file("late-home.txt")]),
    });
    fireEvent.click(screen.getAllByTestId("file-row")[0]);
    fireEvent.click(screen.getByLabelText("Back"));
    await waitFor(() => expect(names()).toEqual(["late-home.txt"]));
    await act(async () => release([file("stale.c")]));
    expect(names()).toEqual(["late-home.txt"]);
    expect(slow.callsOf("sftp_list")).toHaveLength(2);
  });

  it("refuses a rename onto a taken name without asking the host", async () => {
    const bridge = await mount({ sftp_rename: () => null });
    const list = screen.getByTestId("file-list");
    fireEvent.click(screen.getAllByTestId("file-row")[2]);
    fireEvent.keyDown(list, { key: "F2" });
    const field = screen.getByTestId("file-edit") as HTMLInputElement;
    expect(field.value).toBe("notes.txt");
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 5]);
    fireEvent.change(field, { target: { value: "b.txt" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toBe("There's already something called “b.txt” here.");
    expect(bridge.callsOf("sftp_rename")).toHaveLength(0);
    fireEvent.change(field, { target: { value: "n.txt" } });
    await act(async () => void fireEvent.keyDown(field, { key: "Enter" }));
    expect(bridge.callsOf("sftp_rename")).toEqual([{ hostId: "h1", path: "notes.txt", newName: "n.txt" }]);
  });

  it("deletes after confirming and selects the next entry", async () => {
    const bridge = await mount({ sftp_delete: () => null });
    fireEvent.click(screen.getAllByTestId("file-row")[1]);
    fireEvent.keyDown(screen.getByTestId("file-list"), { key: "Delete" });
    await waitFor(() => expect(useConfirm.getState().current?.title).toBe("Delete “b.txt”?"));
    tree["."] = [dir("src"), file("notes.txt")];
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    await waitFor(() => expect(names()).toEqual(["src", "notes.txt"]));
    expect(bridge.callsOf("sftp_delete")).toEqual([{ hostId: "h1", path: "b.txt", recursive: false }]);
    expect(screen.getAllByTestId("file-row")[1].getAttribute("aria-selected")).toBe("true");
    expect(useToasts.getState().toasts.at(-1)?.title).toBe("Deleted “b.txt”");
  });

  it("names the way out of a host key refused: a shell for one not confirmed, forgetting the old one for one changed", async () => {
    const unconfirmed = "This host's key isn't confirmed yet, so Caldrow doesn't sign in to it with a password — open a shell on the host and accept the key there once you've checked its fingerprint.";
    let refusal: string | null = unconfirmed;
    const bridge = installFakeBridge({
      host_list: () => [host],
      sftp_only: () => false,
      host_has_password: () => true,
      ssh_forget_host_key: () => null,
      sftp_list: (a) => {
        if (refusal) throw refusal;
        return tree[a.path as string] ?? [];
      },
    });
    const connected: string[] = [];
    useHosts.setState({ connectHost: async (id: string) => void connected.push(id) } as never);
    openFilesFor("h1");
    await act(async () => void render(<FilesView />));
    await waitFor(() => expect(screen.getByTestId("files-error").dataset.face).toBe("hostkey-unknown"));
    expect(screen.getByText(unconfirmed)).toBeTruthy();
    fireEvent.click(screen.getByText("Open shell"));
    expect(connected).toEqual(["h1"]);

    refusal = "Host key verification failed.";
    fireEvent.click(screen.getByText("Try again"));
    await waitFor(() => expect(screen.getByTestId("files-error").dataset.face).toBe("hostkey-changed"));
    expect(screen.getByText("Web's host key changed")).toBeTruthy();
    fireEvent.click(screen.getByText("Trust new key…"));
    await waitFor(() => expect(useConfirm.getState().current?.title).toBe("Trust web.example's new key?"));
    refusal = null;
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    await waitFor(() => expect(names()).toEqual(["src", "b.txt", "notes.txt"]));
    expect(bridge.callsOf("ssh_forget_host_key")).toEqual([{ hostId: "h1" }]);
  });

  it("skips a dropped file named like a folder and uploads the rest", async () => {
    const bridge = await mount({ "plugin:dialog|open": () => ["/tmp/x/src", "/tmp/x/new.txt"], sftp_upload: () => null });
    await act(async () => void fireEvent.click(screen.getByTestId("files-upload")));
    await waitFor(() => expect(bridge.callsOf("sftp_upload")).toHaveLength(1));
    expect(bridge.callsOf("sftp_upload")[0]).toEqual({ hostId: "h1", localPath: "/tmp/x/new.txt", remotePath: "new.txt" });
    expect(useToasts.getState().toasts.map((t) => t.title)).toContain("“src” wasn't uploaded");
  });
});
