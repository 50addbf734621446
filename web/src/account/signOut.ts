// Signing out, and how a signed-in user signed in, as the account screens and Settings show it.
import { useAccount } from "./accountStore";
import { request } from "../common/confirm";

const METHODS: Record<string, string> = {
  password: "Email & password",
  google: "Google",
  github: "GitHub",
  magic: "Email code",
};

export function methodLabel(method: string): string {
  return METHODS[method] ?? method;
}

export async function confirmSignOut(): Promise<void> {
  const ok = await request({
    title: "Sign out of Caldrow?",
    message: "This closes every running terminal and agent in all workspaces. You'll need to sign in again to return.",
    confirmLabel: "Sign out",
    danger: true,
  });
  if (ok) await useAccount.getState().logout();
}
