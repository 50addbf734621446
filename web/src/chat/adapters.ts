// Registers the protocol adapters with the agent registry; the chat transport imports this once.
import { AcpAdapter } from "./acp/acpAdapter";
import { CodexAdapter } from "./codex/codexAdapter";
import { registerAdapterKind } from "./registry";

registerAdapterKind("codex", (_entry, options) => new CodexAdapter(options));
registerAdapterKind("acp", (entry, options) => new AcpAdapter(entry, options));
