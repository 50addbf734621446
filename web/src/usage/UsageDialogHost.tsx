// Shows the usage and limits dialog while it is asked for; the dialog's code loads then.
import { Suspense } from "react";
import { create } from "zustand";
import { WhenLoaded, lazyView } from "../common/lazyView";

export const useUsageDialog = create<{ open: boolean; setOpen: (open: boolean) => void }>()((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
}));

const UsageDialog = lazyView(() => import("./UsageDialog").then((m) => m.UsageDialog));

export function UsageDialogHost() {
  const open = useUsageDialog((s) => s.open);
  return (
    <Suspense>
      {open && (
        <WhenLoaded>
          <UsageDialog onClose={() => useUsageDialog.getState().setOpen(false)} />
        </WhenLoaded>
      )}
    </Suspense>
  );
}
