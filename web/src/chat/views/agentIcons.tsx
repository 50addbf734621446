// Menu icons of the chat agents other than Claude: Codex has its own mark, every other agent
// shares one. Drawn in the text colour so they follow the theme.
import type { CSSProperties, ReactNode } from "react";

// Out of the text's baseline, so the icon sits in the middle of its menu row.
const BLOCK: CSSProperties = { display: "block", margin: "0 auto" };

function CodexIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden data-icon="codex" style={BLOCK}>
      <path d="M8 1.5 13.6 4.75v6.5L8 14.5 2.4 11.25v-6.5Z" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
      <path d="m5.4 6.4 1.9 1.6-1.9 1.6M8.6 10h2" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function GenericAgentIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden data-icon="agent" style={BLOCK}>
      <rect x="2.5" y="4.5" width="11" height="8.5" rx="2.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M8 4.5V2.2" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
      <circle cx="6" cy="8.7" r="1" fill="currentColor" />
      <circle cx="10" cy="8.7" r="1" fill="currentColor" />
    </svg>
  );
}

export function agentIcon(agentId: string): ReactNode {
  return agentId === "codex" ? <CodexIcon /> : <GenericAgentIcon />;
}
