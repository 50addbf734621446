// Shows the usage and limits dialog while it is asked for.
import { UsageDialog, useUsageDialog } from "./UsageDialog";

export function UsageDialogHost() {
  const open = useUsageDialog((s) => s.open);
  if (!open) return null;
  return <UsageDialog onClose={() => useUsageDialog.getState().setOpen(false)} />;
}
