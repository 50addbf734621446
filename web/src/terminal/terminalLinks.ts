// What a terminal's output links to: web addresses open in the desktop's browser, absolute paths
// printed by programs open through the back end, and an image path shows a preview while hovered.
import type { Terminal } from "@xterm/xterm";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { commands } from "../ipc/commands";
import { invoke } from "../ipc/bridge";
import { LruCache } from "../lib/lru";
import { findPathLinks, isImagePath } from "./terminalInput";
import type { OverlayState } from "./TerminalOverlays";

// Image previews of printed paths, shared by every terminal of the page.
const previewCache = new LruCache<string>(20);

/** Puts the links on the terminal; answers the remover of the path links. */
export function attachLinks(term: Terminal, setOverlay: (f: (o: OverlayState) => OverlayState) => void): () => void {
  // Only http(s) is ever handed out.
  term.loadAddon(
    new WebLinksAddon((_e, uri) => {
      if (/^https?:\/\//i.test(uri)) void invoke("plugin:opener|open_url", { url: uri }).catch(() => undefined);
    }),
  );
  let hoveredLink: string | null = null;
  // The back end opens a file only when it isn't executable (anything else is shown in the file
  // manager instead).
  const linkReg = term.registerLinkProvider({
    provideLinks(y, callback) {
      const line = term.buffer.active.getLine(y - 1)?.translateToString(true) ?? "";
      const links = findPathLinks(line).map((l) => ({
        range: { start: { x: l.start + 1, y }, end: { x: l.end, y } },
        text: l.text,
        decorations: { underline: true, pointerCursor: true },
        activate: () => void commands.fsOpen(l.path).catch(() => undefined),
        hover: (e: MouseEvent) => {
          if (!isImagePath(l.path)) return;
          hoveredLink = l.path;
          const show = (src: string) => hoveredLink === l.path && setOverlay((o) => ({ ...o, preview: { x: e.clientX, y: e.clientY, src, path: l.path } }));
          const cached = previewCache.get(l.path);
          if (cached) return show(cached);
          void invoke<string>("read_image_preview", { path: l.path })
            .then((src) => {
              if (typeof src !== "string" || !src.startsWith("data:image/")) return;
              previewCache.set(l.path, src);
              show(src);
            })
            .catch(() => undefined);
        },
        leave: () => {
          hoveredLink = null;
          setOverlay((o) => (o.preview ? { ...o, preview: undefined } : o));
        },
      }));
      callback(links.length ? links : undefined);
    },
  });
  return () => linkReg.dispose();
}
