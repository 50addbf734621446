import { describe, expect, it } from "vitest";
import {
  filterHosts,
  groupSections,
  hostFromFilter,
  initials,
  ruleDescription,
  sshCommandText,
  uniqueCopyLabel,
  type Host,
} from "./hostModel";

const host = (over: Partial<Host>): Host => ({
  id: "h",
  label: "",
  hostname: "h.example",
  port: 22,
  username: "",
  identityFile: null,
  jumpHost: null,
  group: null,
  os: null,
  color: null,
  tags: [],
  keepAlive: true,
  agentForward: false,
  x11Forward: false,
  compression: false,
  onConnectCommand: null,
  env: [],
  authMethod: "agent",
  certificateFile: null,
  position: 0,
  createdAt: 0,
  syncLocal: false,
  ...over,
});

describe("host rules", () => {
  it("makes initials from words or the first two characters", () => {
    expect(initials("web server")).toBe("WS");
    expect(initials("db_main-eu")).toBe("DM");
    expect(initials("prod")).toBe("PR");
    expect(initials("  ")).toBe("?");
  });

  it("filters over label, address, group and tags and groups with Other last", () => {
    const hosts = [
      host({ id: "a", label: "Alpha", group: "Work" }),
      host({ id: "b", label: "Beta", tags: ["gpu"] }),
      host({ id: "c", label: "Gamma", group: " Home " }),
    ];
    expect(filterHosts(hosts, " GPU ").map((h) => h.id)).toEqual(["b"]);
    expect(groupSections(hosts).map((s) => s.name)).toEqual(["Home", "Work", "Other"]);
  });

  it("reads an address or a label out of the filter", () => {
    expect(hostFromFilter("root@10.0.0.2")).toEqual({ username: "root", hostname: "10.0.0.2" });
    expect(hostFromFilter("db.example")).toEqual({ hostname: "db.example" });
    expect(hostFromFilter("my box")).toEqual({ label: "my box" });
    expect(hostFromFilter("nodots")).toEqual({ label: "nodots" });
  });

  it("builds the copyable ssh command and copy labels", () => {
    expect(sshCommandText(host({ port: 2222, jumpHost: "bastion", username: "me" }))).toBe(
      "ssh -p 2222 -J bastion -- me@h.example",
    );
    // A synced record may hold anything: the copy stays one word the shell can't run.
    expect(sshCommandText(host({ hostname: "x;touch /tmp/p", username: "o'neil" }))).toBe(
      "ssh -- 'o'\\''neil@x;touch /tmp/p'",
    );
    expect(uniqueCopyLabel("Web", [])).toBe("Web copy");
    expect(uniqueCopyLabel("Web copy 2", ["Web copy", "Web copy 2"])).toBe("Web copy 3");
  });

  it("describes forward rules", () => {
    expect(ruleDescription({ kind: "local", spec: { localPort: 8080, remoteHost: "db", remotePort: 5432 } })).toBe(
      "localhost:8080 → db:5432",
    );
    expect(ruleDescription({ kind: "remote", spec: { localPort: 3000, remotePort: 9000 } })).toBe(
      "*:9000 → localhost:3000",
    );
    expect(ruleDescription({ kind: "dynamic", spec: { localPort: 1080 } })).toBe("SOCKS :1080");
  });
});
