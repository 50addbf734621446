// The chat agents a chat can run: their names, how to install them and how they sign in.

export type AdapterKind = "codex" | "acp";

export interface AgentEntry {
  id: string;
  label: string;
  /** Null: the page speaks stream-JSON with the agent directly. */
  adapter: AdapterKind | null;
  /** How to install the program; ends in ": " and the command for every agent but Claude. */
  install: string;
  homepage: string;
  signIn: string;
}

const CLAUDE_INSTALLER = "curl -fsSL https://claude.ai/install.sh | bash";

export const CHAT_AGENTS: readonly AgentEntry[] = [
  {
    id: "claude",
    label: "Claude",
    adapter: null,
    install: `Install Claude Code with Anthropic's installer: ${CLAUDE_INSTALLER}`,
    homepage: "https://www.anthropic.com/claude-code",
    signIn: "Sign in with your Claude account (Pro, Max, Team) or an Anthropic Console account.",
  },
  {
    id: "codex",
    label: "Codex",
    adapter: "codex",
    install: "Install OpenAI's Codex CLI with npm: npm install -g @openai/codex",
    homepage: "https://developers.openai.com/codex/cli",
    signIn: "Sign in with your ChatGPT account, on a plan that includes Codex, or use an OpenAI API key.",
  },
  {
    id: "gemini",
    label: "Gemini CLI",
    adapter: "acp",
    install: "Install Google's Gemini CLI with npm: npm install -g @google/gemini-cli",
    homepage: "https://github.com/google-gemini/gemini-cli",
    signIn:
      "Use a paid Gemini API key, or sign in with a Gemini Code Assist Standard or Enterprise account. Since June 18, 2026 Gemini CLI no longer works with free Google logins or Google AI Pro/Ultra.",
  },
  {
    id: "copilot",
    label: "GitHub Copilot CLI",
    adapter: "acp",
    install: "Install GitHub Copilot CLI with npm: npm install -g @github/copilot",
    homepage: "https://github.com/features/copilot/cli",
    signIn: "Sign in with your GitHub account (run copilot and type /login); it needs an active GitHub Copilot subscription.",
  },
  {
    id: "opencode",
    label: "OpenCode",
    adapter: "acp",
    install: "Install OpenCode with its install script: curl -fsSL https://opencode.ai/install | bash",
    homepage: "https://opencode.ai",
    signIn:
      "Connect a model provider: run opencode, type /connect, and pick OpenCode Zen (sign in at https://opencode.ai/auth) or another provider.",
  },
  {
    id: "qwen",
    label: "Qwen Code",
    adapter: "acp",
    install: "Install Qwen Code with npm (needs Node.js 22+): npm install -g @qwen-code/qwen-code@latest",
    homepage: "https://github.com/QwenLM/qwen-code",
    signIn:
      "Run qwen and use /auth to connect a provider with an API key or plan (QwenCloud, Alibaba ModelStudio or another); its free Qwen OAuth tier ended on 2026-04-15.",
  },
  {
    id: "goose",
    label: "goose",
    adapter: "acp",
    install:
      "Install the goose CLI with its install script: curl -fsSL https://github.com/block/goose/releases/download/stable/download_cli.sh | bash",
    homepage: "https://block.github.io/goose/",
    signIn: "Run goose configure and pick an LLM provider and its API key.",
  },
];

/** The entry of a chat agent id; null, missing and unknown ids are Claude. */
export function agentEntry(id: string | null | undefined): AgentEntry {
  return CHAT_AGENTS.find((a) => a.id === id) ?? CHAT_AGENTS[0];
}

/** The command part of an entry's install sentence (after its first ": "). */
export function installCommand(entry: AgentEntry): string {
  if (entry.id === "claude") return CLAUDE_INSTALLER;
  const at = entry.install.indexOf(": ");
  return at < 0 ? entry.install : entry.install.slice(at + 2);
}

/** The name shown on install buttons: "Claude Code" for Claude, else the label. */
export function installName(entry: AgentEntry): string {
  return entry.id === "claude" ? "Claude Code" : entry.label;
}
