// Which adapter (if any) stands between the page and each chat agent.
// Adapters register their maker by kind, so the registry does not import them.
import type { AdapterOptions, AgentAdapter } from "./adapter";
import type { AdapterKind, AgentEntry } from "../state/chatAgents";

export type AdapterKindMaker = (entry: AgentEntry, options: AdapterOptions) => AgentAdapter;

const makers = new Map<AdapterKind, AdapterKindMaker>();

/** Adapters register here once when their module loads. */
export function registerAdapterKind(kind: AdapterKind, maker: AdapterKindMaker): void {
  makers.set(kind, maker);
}

/** The adapter maker of an entry bound to it, or null for agents spoken to directly (or not yet registered). */
export function bridgeOf(entry: AgentEntry): ((options: AdapterOptions) => AgentAdapter) | null {
  if (!entry.adapter) return null;
  const maker = makers.get(entry.adapter);
  return maker ? (options) => maker(entry, options) : null;
}

export interface InstalledAgent {
  id: string;
  installed: boolean;
}
