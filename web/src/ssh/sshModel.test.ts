import { describe, expect, it } from "vitest";
import { classifySshClose, forgetKeyCommand, keyBadge, keyTypeLabel, samePath, sshOutputLines } from "./sshModel";

describe("closing classes", () => {
  it.each([
    ["Permission denied (publickey).\r\n", false, "auth"],
    ["Permission denied (publickey).\r\n", true, "ended"],
    ["ssh: Could not resolve hostname web: nodename nor servname provided, or not known\r\n", false, "dns"],
    ["ssh: connect to host x port 22: Connection refused\r\n", false, "refused"],
    ["Connection timed out — no response from the host after 60 seconds.", false, "timeout"],
    ["ssh: connect to host x port 22: No route to host", false, "unreachable"],
    ["@@@\r\nWARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\r\nHost key verification failed.\r\n", false, "hostkey-changed"],
    [
      "The authenticity of host '[web]:2222 ([10.0.0.5]:2222)' can't be established.\r\nED25519 key fingerprint is SHA256:abc.\r\nThis key is not known by any other names.\r\nAre you sure you want to continue connecting (yes/no/[fingerprint])? no\r\nHost key verification failed.\r\n",
      false,
      "hostkey-unknown",
    ],
    ["Are you sure you want to continue connecting (yes/no/[fingerprint])? maybe\r\nPlease type 'yes', 'no' or the fingerprint: \r\n", false, "hostkey-unknown"],
    ["welcome\r\nConnection to web1 closed.\r\n", false, "ended"],
    ["user@web:~$ \r\nclient_loop: send disconnect: Broken pipe\r\n", true, "dropped"],
    ["\x1b[?2004h~ $ \r\nread from remote host web: Connection reset by peer\r\n", false, "dropped"],
    ["\x1b[0m\r\n\r\n\x1b[2J", false, "unknown"],
    ["something odd happened", false, "unknown"],
  ])("%j (logged in %s) → %s", (detail, loggedIn, cls) => expect(classifySshClose(detail, loggedIn)).toBe(cls));

  it("drops escapes, carriage returns and blank lines from ssh's output", () => {
    expect(sshOutputLines("\x1b[31mone\x1b[0m\r\n\r\n  two  \n\x1b]0;title\x07three")).toEqual(["one", "two", "three"]);
  });
});

describe("keys", () => {
  it("quotes the known_hosts pattern only when it needs it", () => {
    expect(forgetKeyCommand("web1", 22)).toBe("ssh-keygen -R web1");
    expect(forgetKeyCommand("web1", 2222)).toBe('ssh-keygen -R "[web1]:2222"');
  });

  it.each([
    ["ssh-ed25519", "ED25519", "ED25519"],
    ["sk-ssh-ed25519@openssh.com", "ED25519", "FIDO2·ED25519"],
    ["ecdsa-sha2-nistp256", "ECDSA", "ECDSA"],
    ["ssh-rsa", "RSA", "RSA"],
    ["ssh-dss", "DSA", "DSA"],
    ["ssh-foo-bar", "FOO", "ssh-foo-bar"],
  ])("%s badges as %s and labels as %s", (type, badge, label) => {
    expect(keyBadge(type)).toBe(badge);
    expect(keyTypeLabel(type)).toBe(label);
  });

  it("matches a home path with its ~ form", () => {
    expect(samePath("/Users/me/.ssh/id_ed25519", "~/.ssh/id_ed25519")).toBe(true);
    expect(samePath("~/.ssh/id", "/home/me/.ssh/id")).toBe(true);
    expect(samePath("~/.ssh/id", "/home/me/x/.ssh/id")).toBe(false);
    expect(samePath("", "")).toBe(false);
  });
});
