// Modal surfaces count themselves while mounted; the keyboard layer asks whether any is open.
import { useEffect } from "react";
import { create } from "zustand";

export const useModalCount = create<{ count: number }>()(() => ({ count: 0 }));

export function useModal(active = true): void {
  useEffect(() => {
    if (!active) return;
    useModalCount.setState((s) => ({ count: s.count + 1 }));
    return () => useModalCount.setState((s) => ({ count: s.count - 1 }));
  }, [active]);
}

export function anythingModal(): boolean {
  return useModalCount.getState().count > 0;
}

/** Whether an overlay (popover, menu, a terminal's menu, confirm, modal dialog) is open. */
export function overlayOpen(): boolean {
  return (
    anythingModal() ||
    !!document.querySelector(".confirm-overlay, .quiet-popover:not(.is-leaving), .quiet-menu, .term-ctx, [data-overlay-layer]")
  );
}
