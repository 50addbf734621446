// How a person on a team board, and the signed-in user, are named.
import { useAccount } from "../account/accountStore";

export function personDisplayName(p: { name?: string | null; email?: string | null }): string {
  const name = (p.name ?? "").trim();
  if (name) return name;
  const email = p.email ?? "";
  const at = email.indexOf("@");
  return at > 0 ? email.slice(0, at) : email;
}

export function myDisplayName(): string {
  const user = useAccount.getState().user;
  return user ? personDisplayName(user) : "";
}

export const peopleNoun = (n: number) => (n === 1 ? "person" : "people");
