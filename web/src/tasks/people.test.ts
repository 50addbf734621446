import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useAccount } from "../account/accountStore";
import { personDisplayName } from "./people";
import { inviteExpiryText, refreshBoardInvites, useBoardInvites } from "./TeamBoards";
import { createdByText, eventWhoText } from "./TaskPages";
import { addTask, emptyBoard, stampEventAuthor } from "./model";

describe("names of people", () => {
  it("falls back from the name to the address", () => {
    expect(personDisplayName({ name: "  Ana ", email: "a@x.dev" })).toBe("Ana");
    expect(personDisplayName({ name: " ", email: "bo@x.dev" })).toBe("bo");
    expect(personDisplayName({ name: "", email: "@x.dev" })).toBe("@x.dev");
  });

  it("shows who wrote a task and its events, naming other people", () => {
    const before = emptyBoard();
    const added = addTask(before, { title: "t" }, "claude", "2026-05-01T00:00:00.000Z").board;
    const task = stampEventAuthor(before, added, "Bo").tasks[0];
    expect(createdByText(task, "Ana")).toBe("Logged by Claude for Bo");
    expect(createdByText(task, "Bo")).toBe("Logged by Claude");
    expect(createdByText({ ...task, createdBy: "you" }, "Ana")).toBe("Added by Bo");
    expect(eventWhoText(task.events[0], "Ana")).toBe("Claude · Bo");
    expect(eventWhoText({ ...task.events[0], by: "you" }, "Bo")).toBe("You");
  });
});

describe("board invitations", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  it("tells when an invitation lapses, reading a time without a zone as UTC", () => {
    expect(inviteExpiryText(null, now)).toBe("");
    expect(inviteExpiryText("nonsense", now)).toBe("");
    expect(inviteExpiryText("2026-05-01T22:00:00", now)).toBe("expires tomorrow");
    expect(inviteExpiryText("2026-05-01T10:00:00Z", now)).toBe("expires today");
    expect(inviteExpiryText("2026-05-03T13:00:00+00:00", now)).toBe("expires in 3 days");
  });

  beforeEach(() => useBoardInvites.setState({ invites: [], sharing: null }));

  it("asks once for two refreshes together and empties the list when signed out", async () => {
    const invite = { id: "i1", boardId: "b1", boardName: "Shop", invitedByName: null, invitedByEmail: "x@y.z", people: 1, expiresAt: null };
    const fake = installFakeBridge({ boards_invites: () => [invite] });
    useAccount.setState({ user: { email: "a@x.dev", name: "Ana", method: "password", admin: false } });
    await Promise.all([refreshBoardInvites(), refreshBoardInvites()]);
    expect(fake.callsOf("boards_invites")).toHaveLength(1);
    expect(useBoardInvites.getState().invites).toEqual([invite]);
    useAccount.setState({ user: null });
    await refreshBoardInvites();
    expect(useBoardInvites.getState().invites).toEqual([]);
    expect(fake.callsOf("boards_invites")).toHaveLength(1);
  });
});
