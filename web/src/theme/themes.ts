// Terminal colour themes, font stacks and the colour helpers of the interface.

export interface TerminalPalette {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export interface TerminalTheme {
  id: string;
  label: string;
  card: string;
  palette: TerminalPalette;
  minimumContrastRatio?: number;
  fontWeight?: "normal" | "500";
}

const KEYS: (keyof TerminalPalette)[] = [
  "background", "foreground", "cursor", "cursorAccent", "selectionBackground",
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
];

function palette(colours: string[]): TerminalPalette {
  return Object.fromEntries(KEYS.map((k, i) => [k, colours[i]])) as unknown as TerminalPalette;
}

export const TERMINAL_THEMES: TerminalTheme[] = [
  { id: "caldrow", label: "Caldrow Default", card: "#0c0c0f", palette: palette([
    "#0c0c0f", "#e6e9ef", "#e8a54a", "#0c0c0f", "#3a2f1f", "#1a1d24", "#ff7a7a", "#7ce38b", "#ffcf6b", "#7c9cff", "#c792ea", "#6de3d6", "#d7dbe4",
    "#495163", "#ff9292", "#9de0a6", "#ffe08a", "#9cb6ff", "#d7a8f2", "#9aebe3", "#ffffff"]) },
  { id: "dracula", label: "Dracula", card: "#282a36", palette: palette([
    "#282a36", "#f8f8f2", "#f8f8f2", "#282a36", "#44475a", "#21222c", "#ff5555", "#50fa7b", "#f1fa8c", "#bd93f9", "#ff79c6", "#8be9fd", "#f8f8f2",
    "#6272a4", "#ff6e6e", "#69ff94", "#ffffa5", "#d6acff", "#ff92df", "#a4ffff", "#ffffff"]) },
  { id: "solarized-dark", label: "Solarized Dark", card: "#002b36", palette: palette([
    "#002b36", "#839496", "#93a1a1", "#002b36", "#073642", "#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
    "#586e75", "#cb4b16", "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"]) },
  { id: "nord", label: "Nord", card: "#2e3440", palette: palette([
    "#2e3440", "#d8dee9", "#d8dee9", "#2e3440", "#434c5e", "#3b4252", "#bf616a", "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#88c0d0", "#e5e9f0",
    "#4c566a", "#bf616a", "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#8fbcbb", "#eceff4"]) },
  { id: "tokyo-night", label: "Tokyo Night", card: "#1a1b26", palette: palette([
    "#1a1b26", "#c0caf5", "#c0caf5", "#1a1b26", "#33467c", "#15161e", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6",
    "#414868", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#c0caf5"]) },
  { id: "gruvbox-dark", label: "Gruvbox Dark", card: "#282828", palette: palette([
    "#282828", "#ebdbb2", "#ebdbb2", "#282828", "#504945", "#282828", "#cc241d", "#98971a", "#d79921", "#458588", "#b16286", "#689d6a", "#a89984",
    "#928374", "#fb4934", "#b8bb26", "#fabd2f", "#83a598", "#d3869b", "#8ec07c", "#ebdbb2"]) },
  { id: "one-dark", label: "One Dark", card: "#282c34", palette: palette([
    "#282c34", "#abb2bf", "#528bff", "#282c34", "#3e4451", "#282c34", "#e06c75", "#98c379", "#d19a66", "#61afef", "#c678dd", "#56b6c2", "#abb2bf",
    "#5c6370", "#e06c75", "#98c379", "#e5c07b", "#61afef", "#c678dd", "#56b6c2", "#ffffff"]) },
  { id: "quiet", label: "Quiet", card: "#171717", minimumContrastRatio: 4.5, fontWeight: "500", palette: palette([
    "#171717", "#ececec", "#ececec", "#171717", "#3d4757", "#333333", "#ff6b6b", "#7fd88f", "#f5c66b", "#6cb6ff", "#d68cf0", "#5ed4e0", "#e3e3e3",
    "#8f8f8f", "#ff8f8f", "#a3ecb0", "#ffdf8f", "#9ccfff", "#ebb3ff", "#94eaf2", "#ffffff"]) },
];

export const DEFAULT_THEME_ID = "quiet";

/** Unknown ids paint with the first theme. */
export function themeById(id: string | undefined): TerminalTheme {
  return TERMINAL_THEMES.find((t) => t.id === id) ?? TERMINAL_THEMES[0];
}

/** The symbols font the page ships, placed in every terminal stack so icons and powerline glyphs render. */
export const SYMBOLS_FONT = '"Symbols Nerd Font Mono"';
/**
 * The page's face for text symbols (see terminal/fonts.ts): the system's symbol fonts limited to the
 * symbols whose default form is text, so that they stay text while emoji stay emoji.
 */
export const TEXT_SYMBOLS_FONT = '"Caldrow Text Symbols"';
/**
 * The system's fonts for what the terminal fonts lack (the install script brings them): general
 * symbols, the text symbols agents print, then emoji, then CJK and Hangul. The text fonts come
 * before the emoji font, so a symbol that has both forms is drawn as text unless VS16 asks for the
 * emoji; the CJK font comes after it, as it also draws a few emoji as text.
 */
export const SYSTEM_FALLBACK_FONTS = `"Noto Sans Mono", ${TEXT_SYMBOLS_FONT}, "Noto Color Emoji", "Noto Sans Mono CJK SC"`;
const TAIL = `Menlo, Monaco, ${SYMBOLS_FONT}, "Courier New", ${SYSTEM_FALLBACK_FONTS}, monospace`;

export interface FontStack {
  id: string;
  label: string;
  stack: string;
}

export const FONT_STACKS: FontStack[] = [
  { id: "jetbrains", label: "JetBrains Mono", stack: `"JetBrains Mono", "SF Mono", ${TAIL}` },
  { id: "sf-mono", label: "SF Mono", stack: `"SF Mono", ${TAIL}` },
  { id: "menlo", label: "Menlo", stack: TAIL },
  { id: "fira-code", label: "Fira Code", stack: `"Fira Code", "JetBrains Mono", ${TAIL}` },
  { id: "geist-mono", label: "Geist Mono", stack: `"Geist Mono Variable", "Geist Mono", "JetBrains Mono", ${TAIL}` },
  { id: "monolisa", label: "MonoLisa", stack: `MonoLisa, "JetBrains Mono", ${TAIL}` },
];

export const DEFAULT_FONT_ID = "geist-mono";

export function isKnownFont(id: unknown): boolean {
  return FONT_STACKS.some((f) => f.id === id);
}

/** The terminal's stack for an id; unknown ids get the first stack. */
export function fontStack(id: string | undefined): string {
  return (FONT_STACKS.find((f) => f.id === id) ?? FONT_STACKS[0]).stack;
}

/** The settings preview's stack; unknown ids get plain monospace. */
export function previewFontStack(id: string | undefined): string {
  return FONT_STACKS.find((f) => f.id === id)?.stack ?? "monospace";
}

export const CHAT_TEXT_SIZES: Record<string, number> = { s: 15, m: 16, l: 17, xl: 18 };

/** "#rrggbb" plus an alpha → "rgba(r,g,b,a)"; other colours are returned unchanged. */
export function hexToRgba(hex: string, alpha: number): string {
  const m = /^#([0-9a-fA-F]{6})$/.exec(hex);
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  const a = Math.min(1, Math.max(0, Number.isFinite(alpha) ? alpha : 1));
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${a})`;
}

/** The background painted behind a terminal: the theme's colour, or that colour at the chosen opacity. */
export function terminalBackground(theme: TerminalTheme, opacity: number): string {
  return opacity < 1 ? hexToRgba(theme.palette.background, opacity) : theme.palette.background;
}

export const MOTION = {
  fast: 120,
  base: 180,
  slow: 260,
  out: "cubic-bezier(0.2, 0.8, 0.2, 1)",
  emphasis: "cubic-bezier(0.05, 0.7, 0.1, 1)",
  spring: "cubic-bezier(0.34, 1.56, 0.64, 1)",
  exit: "cubic-bezier(0.3, 0, 0.8, 0.15)",
};

/** Script animations run only in the designed mode, when the engine can animate and motion isn't reduced. */
export function animationsOn(): boolean {
  if (document.documentElement.dataset.ui !== "quiet") return false;
  if (typeof Element === "undefined" || typeof Element.prototype.animate !== "function") return false;
  try {
    return !window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return true;
  }
}
