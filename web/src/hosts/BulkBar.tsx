// The bar of the hosts screen's selection mode: counts, select all or none, moving the picked
// hosts to a group and deleting them.
import { useRef, useState } from "react";
import { Popover } from "../common/Popover";
import { toast } from "../common/toasts";
import { groupColor } from "../state/workspaceHelpers";
import type { Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";

const hostsWord = (n: number) => (n === 1 ? "a host" : `${n} hosts`);

/** Moves each picked host whose group differs; the first failure stops. */
export async function moveToGroup(picked: Host[], name: string | null): Promise<void> {
  for (const h of picked) {
    if ((h.group?.trim() || null) === name) continue;
    try {
      await useHosts.getState().updateHost(h.id, { group: name });
    } catch (e) {
      toast.error("Couldn't move the hosts", String(e));
      return;
    }
  }
  if (name) toast.success(`Moved ${hostsWord(picked.length)} to “${name}”`);
  else toast.success(`Took ${hostsWord(picked.length)} out of their groups`);
}

function MoveMenu({ picked, groups, onClose, anchor }: { picked: Host[]; groups: string[]; onClose: () => void; anchor: React.RefObject<HTMLElement | null> }) {
  const [name, setName] = useState("");
  const move = (g: string | null) => {
    onClose();
    void moveToGroup(picked, g);
  };
  return (
    <Popover anchor={anchor} open onClose={onClose} label="Move to group" testId="bulk-move-menu" width={240}>
      <div className="quiet-pop-title">Move to group</div>
      {groups.map((g) => (
        <button key={g} className="quiet-pop-item" role="menuitem" onClick={() => move(g)}>
          <span className="swatch-dot" style={{ background: groupColor(g) }} /> {g}
          {picked.every((h) => h.group?.trim() === g) && <span className="check"> ✓</span>}
        </button>
      ))}
      {picked.some((h) => h.group?.trim()) && (
        <button className="quiet-pop-item" role="menuitem" onClick={() => move(null)}>
          No group
        </button>
      )}
      <input
        className="host-filter new-group"
        maxLength={32}
        placeholder="New group…"
        value={name}
        data-testid="bulk-new-group"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && name.trim()) {
            e.preventDefault();
            move(name.trim());
          }
        }}
      />
    </Popover>
  );
}

export function BulkBar({ picked, total, onSelectAll, onSelectNone, onDone, onDelete }: {
  picked: Host[];
  total: number;
  onSelectAll: () => void;
  onSelectNone: () => void;
  onDone: () => void;
  onDelete: () => void;
}) {
  const hosts = useHosts((s) => s.hosts);
  const [menu, setMenu] = useState(false);
  const moveRef = useRef<HTMLButtonElement>(null);
  const groups = [...new Set(hosts.map((h) => h.group?.trim()).filter((g): g is string => !!g))].sort();
  return (
    <div className="bulk-bar" data-testid="bulk-bar">
      <div className="bulk-head">
        <strong>Selected hosts</strong>
        <span className="dim">
          {picked.length} of {total}
        </span>
      </div>
      {!picked.length && <p className="dim">Click hosts to select them</p>}
      <div className="bulk-tools">
        <button className="link" onClick={onSelectAll}>
          Select all
        </button>
        <button className="link" onClick={onSelectNone}>
          Deselect all
        </button>
        <button className="link" data-testid="bulk-done" onClick={onDone}>
          Done
        </button>
      </div>
      <div className="bulk-tools">
        <button ref={moveRef} className="btn" data-testid="bulk-move" disabled={!picked.length} onClick={() => setMenu(!menu)}>
          Move to group
        </button>
        <button className="btn danger" data-testid="bulk-delete" disabled={!picked.length} onClick={onDelete}>
          Delete <kbd>Ctrl ⌫</kbd>
        </button>
      </div>
      {menu && <MoveMenu picked={picked} groups={groups} anchor={moveRef} onClose={() => setMenu(false)} />}
    </div>
  );
}
