// Context menus: one at a time, opened at a pointer or under an element, driven by keys or pointer.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { create } from "zustand";
import { normaliseEntries, typeaheadIndex, type MenuEntry, type MenuItem } from "./menuModel";
import { usePlacedInWindow } from "./placeInWindow";
import { keyLabel } from "../lib/keymap";

interface MenuState {
  entries: (MenuItem | "-")[];
  label?: string;
  at: { x: number; y: number } | null;
  under: DOMRect | null;
  byKeys: boolean;
  refocus: HTMLElement | null;
  openedAt: number;
}

const useMenu = create<{ menu: MenuState | null }>()(() => ({ menu: null }));

function open(entries: MenuEntry[], m: Omit<MenuState, "entries" | "openedAt">) {
  const list = normaliseEntries(entries);
  if (list.length === 0) return closeMenu();
  useMenu.setState({ menu: { ...m, entries: list, openedAt: Date.now() } });
}

export function openMenuAt(e: { clientX: number; clientY: number; preventDefault(): void }, entries: MenuEntry[], refocus?: HTMLElement | null, label?: string) {
  e.preventDefault();
  open(entries, { at: { x: e.clientX, y: e.clientY }, under: null, byKeys: false, refocus: refocus ?? null, label });
}

export function openMenuUnder(el: HTMLElement, entries: MenuEntry[], byKeys = false, label?: string) {
  open(entries, { at: null, under: el.getBoundingClientRect(), byKeys, refocus: el, label });
}

/** Opens for the ContextMenu key or Shift+F10 only; reports whether it did. */
export function openMenuFromKey(e: KeyboardEvent | React.KeyboardEvent, entries: MenuEntry[], el: HTMLElement, label?: string): boolean {
  if (!(e.key === "ContextMenu" || (e.shiftKey && e.key === "F10"))) return false;
  e.preventDefault();
  openMenuUnder(el, entries, true, label);
  return true;
}

export function closeMenu() {
  const m = useMenu.getState().menu;
  if (!m) return;
  useMenu.setState({ menu: null });
  if (m.refocus && document.activeElement && (document.activeElement === document.body || document.activeElement.closest(".quiet-menu"))) m.refocus.focus();
}

function MenuList({ entries, label, onDone, style, autoFocus, sub }: {
  entries: (MenuItem | "-")[];
  label?: string;
  onDone: () => void;
  style: React.CSSProperties;
  autoFocus: "first" | "menu";
  sub?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState(-1);
  const [subOpen, setSubOpen] = useState(-1);
  const typed = useRef({ text: "", at: 0 });
  const enabled = entries.map((e) => (e !== "-" && !e.disabled && !e.heading ? e.label : null));
  const hasIcons = entries.some((e) => e !== "-" && e.icon);

  useEffect(() => {
    if (autoFocus === "first") {
      const i = enabled.findIndex((l) => l != null);
      setActive(i);
    } else ref.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (active < 0) return;
    ref.current?.querySelectorAll<HTMLElement>(":scope > .quiet-pop-item")[entries.slice(0, active).filter((e) => e !== "-" && !e.heading).length]?.focus();
  }, [active, entries]);

  const move = (delta: number) => {
    const n = entries.length;
    for (let k = 1; k <= n; k++) {
      const i = (((active + delta * k) % n) + n) % n;
      if (enabled[i] != null) return setActive(i);
    }
  };
  const runItem = (i: number) => {
    const e = entries[i];
    if (e === "-" || e.disabled || e.heading || e.field) return;
    if (e.submenu) return setSubOpen(i);
    onDone();
    e.run?.();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    e.stopPropagation();
    // Typing in a field is the field's; the menu keeps the keys that leave it.
    const field = active >= 0 && entries[active] !== "-" ? (entries[active] as MenuItem).field : undefined;
    if (field && e.target instanceof HTMLInputElement) {
      if (e.key === "Enter") {
        e.preventDefault();
        const text = e.target.value.trim();
        if (!text) return;
        onDone();
        return field.submit(text);
      }
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp" && e.key !== "Escape" && e.key !== "Tab") return;
    }
    if (e.key === "ArrowDown") move(1);
    else if (e.key === "ArrowUp") move(-1);
    else if (e.key === "Home" || e.key === "PageUp") setActive(enabled.findIndex((l) => l != null));
    else if (e.key === "End" || e.key === "PageDown") setActive(enabled.length - 1 - [...enabled].reverse().findIndex((l) => l != null));
    else if (e.key === "Enter" || e.key === " ") active >= 0 && runItem(active);
    else if (e.key === "ArrowRight") active >= 0 && entries[active] !== "-" && (entries[active] as MenuItem).submenu && setSubOpen(active);
    else if (e.key === "Escape" || e.key === "ArrowLeft" || e.key === "Tab") {
      if (sub && e.key === "Tab") return onDone();
      if (!sub && e.key === "ArrowLeft") return;
      e.preventDefault();
      return onDone();
    } else if (e.ctrlKey || e.metaKey) return onDone();
    else if (e.key.length === 1) {
      const now = Date.now();
      typed.current.text = now - typed.current.at < 700 ? typed.current.text + e.key : e.key;
      typed.current.at = now;
      const i = typeaheadIndex(enabled, typed.current.text, active);
      if (i >= 0) setActive(i);
    } else return;
    e.preventDefault();
  };

  return (
    <div ref={ref} className="quiet-menu" role="menu" aria-label={label} tabIndex={-1} style={style} onKeyDown={onKeyDown} data-testid="menu">
      {entries.map((e, i) =>
        e === "-" ? (
          <div key={`sep-${i}`} className="quiet-menu-sep" role="separator" />
        ) : e.heading ? (
          <div key={`h-${i}`} className="quiet-menu-heading" role="presentation">
            {e.label}
          </div>
        ) : e.field ? (
          <input
            key={`f-${i}`}
            className={`quiet-pop-item quiet-menu-field${i === active ? " is-active" : ""}`}
            placeholder={e.label}
            aria-label={e.label}
            maxLength={e.field.maxLength}
            tabIndex={-1}
            data-testid={e.testId}
            onPointerEnter={() => (setActive(i), setSubOpen(-1))}
            onFocus={() => setActive(i)}
          />
        ) : (
          <button
            key={`${e.label}-${i}`}
            className={`quiet-pop-item${e.danger ? " is-danger" : ""}${i === active ? " is-active" : ""}`}
            role={e.checkbox ? "menuitemcheckbox" : e.checked !== undefined ? "menuitemradio" : "menuitem"}
            aria-checked={e.checked !== undefined ? !!e.checked : undefined}
            aria-disabled={e.disabled || undefined}
            disabled={e.disabled}
            tabIndex={-1}
            data-testid={e.testId}
            onPointerEnter={() => {
              if (e.disabled) return;
              setActive(i);
              setSubOpen(e.submenu ? i : -1);
            }}
            onClick={() => runItem(i)}
          >
            {hasIcons && <span className="quiet-pop-icon">{e.icon ?? ""}</span>}
            <span className="quiet-pop-label">{e.label}</span>
            {e.kbd && <span className="quiet-pop-kbd">{keyLabel(e.kbd)}</span>}
            {e.checked && <span className="quiet-pop-check">✓</span>}
            {e.submenu && <span className="quiet-pop-chevron">›</span>}
            {subOpen === i && e.submenu && (
              <SubMenu entries={normaliseEntries(e.submenu)} onDone={onDone} onBack={() => setSubOpen(-1)} />
            )}
          </button>
        ),
      )}
    </div>
  );
}

function SubMenu({ entries, onDone, onBack }: { entries: (MenuItem | "-")[]; onDone: () => void; onBack: () => void }) {
  return (
    <span className="quiet-submenu" onClick={(e) => e.stopPropagation()}>
      <MenuList entries={entries} onDone={() => (onBack(), onDone())} style={{ left: "100%", top: -5, marginLeft: 2 }} autoFocus="first" sub />
    </span>
  );
}

export function MenuHost() {
  const menu = useMenu((s) => s.menu);
  const wrap = useRef<HTMLDivElement>(null);
  usePlacedInWindow(wrap, menu ? menu.at ?? menu.under : null, menu, () => wrap.current?.firstElementChild as HTMLElement | null);

  useEffect(() => {
    if (!menu) return;
    let swallowClickUntil = 0;
    const onDown = (e: PointerEvent) => {
      if (wrap.current?.contains(e.target as Node)) return;
      if (e.button === 0 && !e.ctrlKey) {
        e.preventDefault();
        e.stopPropagation();
        swallowClickUntil = Date.now() + 600;
      }
      closeMenu();
    };
    const onClick = (e: MouseEvent) => {
      if (Date.now() < swallowClickUntil) {
        e.preventDefault();
        e.stopPropagation();
        swallowClickUntil = 0;
      }
    };
    const onScroll = (e: Event) => !wrap.current?.contains(e.target as Node) && closeMenu();
    const onFocusOut = (e: FocusEvent) => {
      if (Date.now() - menu.openedAt < 200) return;
      if (e.relatedTarget && wrap.current?.contains(e.relatedTarget as Node)) return;
      if (e.relatedTarget) closeMenu();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("click", onClick, true);
    window.addEventListener("wheel", onScroll, true);
    window.addEventListener("blur", closeMenu);
    wrap.current?.addEventListener("focusout", onFocusOut);
    const node = wrap.current;
    // The window of this effect, kept for the deferred removal (which may outlive the page's tests).
    const win = window;
    return () => {
      win.removeEventListener("pointerdown", onDown, true);
      setTimeout(() => win.removeEventListener?.("click", onClick, true), 600);
      window.removeEventListener("wheel", onScroll, true);
      window.removeEventListener("blur", closeMenu);
      node?.removeEventListener("focusout", onFocusOut);
    };
  }, [menu]);

  if (!menu) return null;
  return createPortal(
    <div ref={wrap} className="quiet-menu-layer" style={{ position: "fixed", left: -9999, top: -9999, zIndex: 1000 }}>
      <MenuList key={menu.openedAt} entries={menu.entries} label={menu.label} onDone={closeMenu} style={{}} autoFocus={menu.byKeys ? "first" : "menu"} />
    </div>,
    document.body,
  );
}
