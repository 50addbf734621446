import { describe, expect, it } from "vitest";
import { accountPop, chatAccountFor, signInChoices } from "./accountPop";

const accounts = [
  { key: "ws:w1", email: "me@home.io", organization: null, workspaceId: "w1" },
  { key: "acct:work", email: "me@work.io", organization: "Work Inc", workspaceId: null },
  { key: "acct:blank", email: null, organization: null, workspaceId: null },
  { key: "ws:w2", email: "other@x.io", organization: null, workspaceId: "w2" },
  { key: "ws:gone", email: "old@x.io", organization: null, workspaceId: "gone" },
  { key: "acct:dup", email: "ME@home.io ", organization: null, workspaceId: null },
];
const names: Record<string, string> = { w1: "Home", w2: "Lab" };
const nameOf = (id: string) => names[id] ?? null;

describe("account pop-over", () => {
  it("lists added accounts, then this workspace's login, then other workspaces', each e-mail once", () => {
    const pop = accountPop(accounts, {}, "w1", null, nameOf);
    expect(pop.rows.map((r) => [r.title, r.source, r.inUse])).toEqual([
      // The workspace's own login shares its e-mail with an added account, so it isn't among the
      // usable ones; as the account in use it comes first.
      ["me@home.io", "This workspace's login", true],
      ["me@work.io", "Work Inc", false],
      ["New account — not signed in yet", "Added account", false],
      ["ME@home.io", "Added account", false],
      ["other@x.io", "Signed in in Lab", false],
      ["old@x.io", "Signed in in another workspace", false],
    ]);
  });

  it.each([
    // workspace default, chat's own account → key in use, first row, foot
    [{}, null, "ws:w1", "ws:w1", null],
    [{}, "acct:work", "acct:work", "acct:work", { key: "acct:work", email: "me@work.io" }],
    [{ w1: "acct:work" }, null, "acct:work", "acct:work", null],
    [{ w1: "acct:work" }, "ws:w1", "ws:w1", "ws:w1", { key: "ws:w1", email: "me@home.io" }],
    [{}, "acct:blank", "acct:blank", "acct:work", null],
    [{}, "acct:removed", "acct:removed", "acct:removed", null],
  ] as const)("default %j with the chat on %s", (defaults, chat, inUse, first, foot) => {
    const pop = accountPop(accounts, defaults, "w1", chat, nameOf);
    expect(pop.rows.filter((r) => r.inUse).map((r) => r.key)).toEqual([inUse]);
    expect(pop.rows[0].key).toBe(first);
    expect(pop.foot).toEqual(foot);
  });

  it("keeps the in-use account that isn't among the usable ones first, with its own label", () => {
    const pop = accountPop(accounts, {}, "w1", "acct:removed", nameOf);
    expect(pop.rows[0]).toEqual({ key: "acct:removed", title: "New account — not signed in yet", source: "Added account", inUse: true });
    expect(pop.rows.filter((r) => r.key === "acct:removed")).toHaveLength(1);
  });

  it.each([
    // chosen key, workspace default → the chat's own account afterwards
    ["ws:w1", {}, null],
    ["ws:w1", { w1: "acct:work" }, "ws:w1"],
    ["acct:work", {}, "acct:work"],
    ["ws:w2", {}, "ws:w2"],
  ] as const)("choosing %s with default %j leaves the chat on %s", (key, defaults, want) => {
    expect(chatAccountFor(key, defaults, "w1")).toBe(want);
  });
});

describe("the sign-in card's accounts", () => {
  it("offers the signed-in accounts of this computer other than the chat's own e-mail, four at most", () => {
    // The chat uses the workspace's own login, signed in as me@home.io: that e-mail isn't offered again.
    expect(signInChoices(accounts, {}, "w1", null)).toEqual([
      { key: "acct:work", email: "me@work.io" },
      { key: "ws:w2", email: "other@x.io" },
      { key: "ws:gone", email: "old@x.io" },
    ]);
    // On another account, the workspace's login is among them; accounts without an e-mail never are.
    expect(signInChoices(accounts, { w1: "acct:work" }, "w1", null).map((a) => a.email)).toEqual(["ME@home.io", "other@x.io", "old@x.io"]);
    const many = Array.from({ length: 6 }, (_, i) => ({ key: `acct:${i}`, email: `u${i}@x.io`, organization: null, workspaceId: null }));
    expect(signInChoices(many, {}, "w9", null)).toHaveLength(4);
  });

  it("offers nothing when no other account is signed in", () => {
    expect(signInChoices([accounts[0], accounts[2]], {}, "w1", null)).toEqual([]);
  });
});
