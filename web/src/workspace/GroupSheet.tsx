// The group sheet: names a group and picks the workspaces in it ("New group" or "Edit group").
import { useState } from "react";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { Dialog } from "../common/Dialog";
import type { WorkspaceView } from "../ipc/commands";
import { useWorkspaceState } from "../state/workspaceState";
import { useGroups } from "./groups";
import { groupColor } from "../state/workspaceHelpers";

export const GROUP_NAME_MAX = 32;

/** The group changes a save makes: the checked ones join the group; when editing, the unchecked members leave it. */
export function groupSheetChanges(workspaces: readonly WorkspaceView[], name: string, checked: ReadonlySet<string>, editing: string | null): { id: string; group: string | null }[] {
  const group = name.trim();
  const out: { id: string; group: string | null }[] = [];
  for (const w of workspaces) {
    if (checked.has(w.id)) {
      if (w.group !== group) out.push({ id: w.id, group });
    } else if (editing !== null && w.group === editing) out.push({ id: w.id, group: null });
  }
  return out;
}

/** `editing` is the group's name when editing one; `initial` the workspaces checked at first. */
export function GroupSheet({ editing, initial, onClose, onSaved }: { editing: string | null; initial: string[]; onClose: () => void; onSaved: (group: string | null) => void }) {
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const colors = useGroups((s) => s.groups);
  const [name, setName] = useState(editing ?? "");
  const [checked, setChecked] = useState(() => new Set(editing !== null ? workspaces.filter((w) => w.group === editing).map((w) => w.id) : initial));
  const [busy, setBusy] = useState(false);
  const canSave = !!name.trim() && (editing !== null || checked.size > 0) && !busy;

  const toggle = (id: string) => {
    const next = new Set(checked);
    if (!next.delete(id)) next.add(id);
    setChecked(next);
  };
  const save = async () => {
    if (!canSave) return;
    setBusy(true);
    const group = name.trim();
    const changes = groupSheetChanges(workspaces, group, checked, editing);
    const results = await Promise.allSettled(changes.map((c) => useWorkspaceState.getState().updateWorkspace(c.id, { group: c.group })));
    const failed = results.filter((r): r is PromiseRejectedResult => r.status === "rejected");
    useGroups.getState().ensure([group]);
    if (failed.length) {
      toast.error(failed.length === 1 ? "Couldn't change the group of a workspace" : `Couldn't change the group of ${failed.length} workspaces`, errorText(failed[0].reason));
    }
    onSaved(checked.size > 0 ? group : null);
    onClose();
  };

  return (
    <Dialog title={editing !== null ? "Edit group" : "New group"} testId="group-sheet" onClose={onClose}>
      <form className="group-sheet" onSubmit={(e) => (e.preventDefault(), void save())}>
        <input className="quiet-textfield" autoFocus maxLength={GROUP_NAME_MAX} placeholder="Group name" aria-label="Group name" value={name} onChange={(e) => setName(e.target.value)} data-testid="group-name" />
        <div className="group-sheet-list" role="group" aria-label="Workspaces in it">
          <div className="group-sheet-h">Workspaces in it</div>
          {workspaces.map((w) => {
            const other = w.group && w.group !== editing ? w.group : null;
            return (
              <label key={w.id} className="group-sheet-row">
                <input type="checkbox" checked={checked.has(w.id)} onChange={() => toggle(w.id)} data-testid="group-member" data-workspace-id={w.id} />
                <span className="group-sheet-name">{w.name}</span>
                {other && (
                  <span className="group-sheet-other">
                    <span className="swatch" style={{ background: groupColor(other, colors.find((c) => c.name === other)?.color) }} />
                    {other}
                  </span>
                )}
              </label>
            );
          })}
        </div>
        <div className="modal-foot">
          <button type="button" className="quiet-lib-btn" onClick={onClose}>Cancel</button>
          <button type="submit" className="quiet-lib-btn is-accent" disabled={!canSave} data-testid="group-save">
            {editing !== null ? "Save" : "Create group"}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
