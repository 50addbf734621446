// The single shared tooltip for every element with data-tip, live while a view that uses tooltips is
// mounted. A tip shows after its delay on hover or keyboard focus and goes away on leave, blur, any
// key, a press, a scroll, or when its element leaves the page or a menu or dialog opens over it; an
// element under an open menu or dialog shows none.
import { useEffect } from "react";
import { keyLabel } from "../lib/keymap";

export const TIP_DELAY_MS = 450;
/** Surfaces that sit over the page; only elements inside the newest of them show tips. */
const LAYERS = "[role=dialog], [role=alertdialog], [role=menu], .confirm-overlay, .quiet-popover:not(.is-leaving), [data-overlay-layer]";

let users = 0;
let tip: HTMLDivElement | null = null;
let showTimer: ReturnType<typeof setTimeout> | null = null;
let lastHidden = 0;
/** The element whose tip is shown or about to be. */
let current: HTMLElement | null = null;
/** An element pressed since the pointer came onto it: no tip until the pointer leaves it. */
let pressed: HTMLElement | null = null;
let watcher: MutationObserver | null = null;

function ensureTip(): HTMLDivElement {
  if (!tip || !tip.isConnected) {
    tip = document.createElement("div");
    tip.className = "quiet-tip";
    tip.setAttribute("role", "tooltip");
    tip.hidden = true;
    document.body.appendChild(tip);
  }
  return tip;
}

/** Whether a menu or dialog is open that the element is not part of. */
function covered(el: HTMLElement): boolean {
  const layers = [...document.querySelectorAll(LAYERS)];
  return layers.length > 0 && !layers.some((layer) => layer.contains(el));
}

function show(el: HTMLElement) {
  showTimer = null;
  if (!el.isConnected || !el.dataset.tip || covered(el)) return hide();
  const t = ensureTip();
  t.replaceChildren();
  const main = document.createElement("span");
  main.textContent = el.dataset.tip;
  t.appendChild(main);
  if (el.dataset.tipSub) {
    const sub = document.createElement("span");
    sub.className = "quiet-tip-sub";
    sub.textContent = el.dataset.tipSub;
    t.appendChild(sub);
  }
  const keys = el.dataset.tipKbd ?? (el.dataset.kbd && keyLabel(el.dataset.kbd));
  if (keys) {
    const kbd = document.createElement("kbd");
    kbd.textContent = keys;
    t.appendChild(kbd);
  }
  t.hidden = false;
  const r = el.getBoundingClientRect();
  const w = t.offsetWidth;
  const h = t.offsetHeight;
  // Below, unless it wouldn't fit there, or its element asks for above (`data-tip-side="top"`:
  // a row of small choices whose tip would cover the control under it).
  const above = r.top - 6 - h;
  let top = r.bottom + 6;
  if (top + h > window.innerHeight - 8 || (el.dataset.tipSide === "top" && above >= 8)) top = above;
  const left = Math.max(8, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - 8 - w));
  t.style.left = `${left}px`;
  t.style.top = `${Math.max(8, top)}px`;
  // While it shows, a page change that takes its element away or puts a layer over it ends it.
  watcher ??= new MutationObserver(() => current && (!current.isConnected || covered(current)) && hide());
  watcher.observe(document.body, { childList: true, subtree: true });
}

function schedule(el: HTMLElement) {
  current = el;
  if (Date.now() - lastHidden < TIP_DELAY_MS) show(el);
  else showTimer = setTimeout(() => show(el), TIP_DELAY_MS);
}

function hide() {
  if (showTimer) clearTimeout(showTimer);
  showTimer = null;
  watcher?.disconnect();
  if (tip && !tip.hidden) {
    tip.hidden = true;
    lastHidden = Date.now();
  }
  current = null;
}

function tipTarget(e: Event): HTMLElement | null {
  const t = e.target;
  return t instanceof Element ? (t.closest("[data-tip]") as HTMLElement | null) : null;
}

function onOver(e: PointerEvent) {
  const el = tipTarget(e);
  if (el !== pressed) pressed = null;
  if (el === current) return;
  hide();
  if (el && el.dataset.tip && el !== pressed) schedule(el);
}

function onOut(e: PointerEvent) {
  const to = e.relatedTarget;
  if (current && !(to instanceof Node && current.contains(to))) hide();
  if (pressed && !(to instanceof Node && pressed.contains(to))) pressed = null;
}

function onPress(e: PointerEvent) {
  pressed = tipTarget(e);
  hide();
}

function onFocus(e: FocusEvent) {
  const el = tipTarget(e);
  if (el && el !== current && el.dataset.tip && el.matches(":focus-visible")) {
    hide();
    schedule(el);
  }
}

const listeners: [string, EventListener][] = [
  ["pointerover", onOver as EventListener],
  ["pointerout", onOut as EventListener],
  ["pointerdown", onPress as EventListener],
  ["focusin", onFocus as EventListener],
  ["focusout", hide],
  ["keydown", hide],
  ["scroll", hide],
  ["wheel", hide],
];

export function useTooltips(): void {
  useEffect(() => {
    if (users++ === 0) {
      for (const [n, l] of listeners) window.addEventListener(n, l, true);
      window.addEventListener("blur", hide);
      document.documentElement.addEventListener("pointerleave", hide);
    }
    return () => {
      if (--users === 0) {
        for (const [n, l] of listeners) window.removeEventListener(n, l, true);
        window.removeEventListener("blur", hide);
        document.documentElement.removeEventListener("pointerleave", hide);
        hide();
      }
    };
  }, []);
}
