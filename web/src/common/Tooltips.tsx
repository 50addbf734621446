// The single shared tooltip for every element with data-tip, live while a view that uses tooltips is mounted.
import { useEffect } from "react";

let users = 0;
let tip: HTMLDivElement | null = null;
let showTimer: ReturnType<typeof setTimeout> | null = null;
let lastHidden = 0;
let current: HTMLElement | null = null;

function ensureTip(): HTMLDivElement {
  if (!tip) {
    tip = document.createElement("div");
    tip.className = "quiet-tip";
    tip.setAttribute("role", "tooltip");
    tip.hidden = true;
    document.body.appendChild(tip);
  }
  return tip;
}

function show(el: HTMLElement) {
  const t = ensureTip();
  t.replaceChildren();
  const main = document.createElement("span");
  main.textContent = el.dataset.tip ?? "";
  t.appendChild(main);
  if (el.dataset.tipSub) {
    const sub = document.createElement("span");
    sub.className = "quiet-tip-sub";
    sub.textContent = el.dataset.tipSub;
    t.appendChild(sub);
  }
  if (el.dataset.tipKbd) {
    const kbd = document.createElement("kbd");
    kbd.textContent = el.dataset.tipKbd;
    t.appendChild(kbd);
  }
  t.hidden = false;
  current = el;
  const r = el.getBoundingClientRect();
  const w = t.offsetWidth;
  const h = t.offsetHeight;
  let top = r.bottom + 6;
  if (top + h > window.innerHeight - 8) top = r.top - 6 - h;
  const left = Math.max(8, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - 8 - w));
  t.style.left = `${left}px`;
  t.style.top = `${Math.max(8, top)}px`;
}

function hide() {
  if (showTimer) clearTimeout(showTimer);
  showTimer = null;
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
  if (el === current) return;
  hide();
  if (!el || !el.dataset.tip) return;
  if (Date.now() - lastHidden < 450) show(el);
  else showTimer = setTimeout(() => show(el), 450);
}

function onFocus(e: FocusEvent) {
  const el = tipTarget(e);
  if (el && el.dataset.tip && el.matches(":focus-visible")) show(el);
}

function onKey(e: KeyboardEvent) {
  if (e.key === "Escape" || e.ctrlKey || e.metaKey) hide();
}

const listeners: [string, EventListener][] = [
  ["pointerover", onOver as EventListener],
  ["pointerdown", hide],
  ["focusin", onFocus as EventListener],
  ["focusout", hide],
  ["keydown", onKey as EventListener],
  ["scroll", hide],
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
