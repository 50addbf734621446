import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { showStoreLoadIssues } from "./loadIssues";

afterEach(() => useToasts.getState().clear());

describe("the load notices of the hosts and snippets", () => {
  it("shows each store's issue as the workspaces' is shown, naming what was kept and where the original is", async () => {
    installFakeBridge({
      host_load_issue: () => ({ path: "/d/hosts.json", backup: "/d/hosts.json.corrupt-20260101-120000", error: "x", recovered: 3 }),
      snippet_load_issue: () => ({ path: "/d/snippets.json", backup: null, error: "not a regular file", recovered: 0 }),
    });
    await showStoreLoadIssues();
    const toasts = useToasts.getState().toasts;
    expect(toasts).toHaveLength(2);
    expect(toasts[0]).toMatchObject({
      kind: "error",
      duration: 0,
      title: "Couldn't read your hosts",
      body: "Recovered 3 hosts. A backup was kept at /d/hosts.json.corrupt-20260101-120000",
    });
    expect(toasts[1]).toMatchObject({
      kind: "error",
      duration: 0,
      title: "Couldn't read your snippets",
      body: "The file was left untouched at /d/snippets.json — changes can't be saved until it's fixed or moved.",
    });
  });

  it("says one record in the singular and shows nothing for a store that read well or can't answer", async () => {
    installFakeBridge({
      host_load_issue: () => null,
      snippet_load_issue: () => ({ path: "/d/snippets.json", backup: "/d/b", error: "x", recovered: 1 }),
    });
    await showStoreLoadIssues();
    expect(useToasts.getState().toasts.map((t) => t.body)).toEqual(["Recovered 1 snippet. A backup was kept at /d/b"]);

    useToasts.getState().clear();
    installFakeBridge({
      host_load_issue: () => {
        throw "no such command";
      },
      snippet_load_issue: () => null,
    });
    await showStoreLoadIssues();
    expect(useToasts.getState().toasts).toHaveLength(0);
  });
});
