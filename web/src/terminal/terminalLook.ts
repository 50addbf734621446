// How a terminal looks: the emulator made with the user's theme, font and cursor, and the settings
// that apply to live terminals followed as they change.
import { Terminal, type ITheme } from "@xterm/xterm";
import { useSettings, type Settings } from "../state/settings";
import { fontStack, terminalBackground, themeById } from "../theme/themes";
import { declareTerminalFonts } from "./fonts";

function xtermTheme(s: Settings): { theme: ITheme; contrast: number; weight: "normal" | "500"; transparent: boolean; bg: string } {
  const t = themeById(s.themeId);
  const transparent = s.backgroundOpacity < 1;
  return {
    theme: { ...t.palette, background: transparent ? "rgba(0,0,0,0)" : t.palette.background },
    contrast: t.minimumContrastRatio ?? 1,
    weight: t.fontWeight ?? "normal",
    transparent,
    bg: terminalBackground(t, s.backgroundOpacity),
  };
}

/** The emulator of one terminal, drawn as the settings say. */
export function newEmulator(settings: Settings): Terminal {
  const look = xtermTheme(settings);
  // Before the emulator draws a glyph: the first terminal brings the faces only terminals use.
  declareTerminalFonts();
  return new Terminal({
    fontFamily: fontStack(settings.fontFamilyId),
    fontSize: settings.defaultFontSize || 12,
    lineHeight: settings.defaultLineHeight || 1.15,
    letterSpacing: 0,
    cursorStyle: settings.cursorStyle,
    cursorBlink: false,
    scrollback: 10_000,
    macOptionIsMeta: true,
    macOptionClickForcesSelection: true,
    smoothScrollDuration: 90,
    scrollSensitivity: 3,
    fastScrollSensitivity: 8,
    rightClickSelectsWord: true,
    allowTransparency: look.transparent,
    theme: look.theme,
    minimumContrastRatio: look.contrast,
    fontWeight: look.weight,
    allowProposedApi: true,
  });
}

/** The colour behind the terminal's box (the host shows it where the grid leaves a margin). */
export function paintBackground(container: HTMLElement, settings: Settings): void {
  container.parentElement?.style.setProperty("--terminal-bg", xtermTheme(settings).bg);
}

export interface LookChanges {
  /** The font stack changed: its own cell, not the one drawn while it loads, is the session's grid. */
  fontChanged(stack: string): void;
  refit(): void;
  blinkChanged(): void;
}

/** Applies the settings that change a live terminal's look as they change; answers the unsubscriber. */
export function followLook(term: Terminal, container: HTMLElement, changes: LookChanges): () => void {
  return useSettings.subscribe((s, prev) => {
    if (s.themeId !== prev.themeId || s.backgroundOpacity !== prev.backgroundOpacity) {
      const l = xtermTheme(s);
      term.options.allowTransparency = l.transparent;
      term.options.theme = l.theme;
      term.options.minimumContrastRatio = l.contrast;
      term.options.fontWeight = l.weight;
      paintBackground(container, s);
    }
    if (s.fontFamilyId !== prev.fontFamilyId) {
      term.options.fontFamily = fontStack(s.fontFamilyId);
      changes.fontChanged(fontStack(s.fontFamilyId));
      changes.refit();
    }
    if (s.defaultLineHeight !== prev.defaultLineHeight) {
      term.options.lineHeight = Math.max(1, s.defaultLineHeight || 1.15);
      changes.refit();
    }
    if (s.cursorStyle !== prev.cursorStyle) term.options.cursorStyle = s.cursorStyle;
    if (s.cursorBlink !== prev.cursorBlink) changes.blinkChanged();
  });
}
