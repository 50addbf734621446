// One row of the Settings view: its label (from the index, so search and view agree), an optional
// description and its control.
import type { ReactNode } from "react";
import { SETTINGS_INDEX } from "./settingsIndex";

export function Row({ id, description, children, stacked }: { id: string; description?: ReactNode; children?: ReactNode; stacked?: boolean }) {
  const entry = SETTINGS_INDEX.find((e) => e.id === id);
  return (
    <div className={`cset-row${stacked ? " is-stacked" : ""}`} data-row-id={id} data-testid={`settings-row-${id}`}>
      <div className="cset-row-text">
        <div className="cset-row-label">{entry?.label ?? id}</div>
        {description && <div className="cset-row-desc">{description}</div>}
      </div>
      {children && <div className="cset-row-control">{children}</div>}
    </div>
  );
}
