// "Left in workspace folders": what tools saved in the former per-workspace homes, with moving it
// into the user's home, showing it, or putting it aside.
import { useEffect, useState } from "react";
import { commands, type LeftBehindGroup, type LeftBehindItem } from "../ipc/commands";
import { invoke } from "../ipc/bridge";
import { toast } from "../common/toasts";
import { Dialog } from "../common/Dialog";
import { LEFT_BEHIND_ORIGIN, groupLabel, loadSeen, markSeen, noteLeftBehind, noticeOf, sizeText, statusLine } from "../state/leftBehind";
import { openLeftBehind } from "../state/workspaceDialogs";

/** The one-time notice at start, 3 s after the root shows; failures are ignored. */
export function scheduleLeftBehindNotice(): () => void {
  const t = setTimeout(() => {
    commands
      .leftBehindScan()
      .then((found) => {
        const groups = Array.isArray(found) ? found : [];
        noteLeftBehind(groups);
        const n = noticeOf(groups, loadSeen());
        if (n) toast.push({ kind: "warning", title: n.title, body: n.body, duration: 0, action: { label: "Show", run: openLeftBehind } });
      })
      .catch(() => undefined);
  }, 3000);
  return () => clearTimeout(t);
}

export function LeftBehindDialog({ onClose }: { onClose: () => void }) {
  const [groups, setGroups] = useState<LeftBehindGroup[] | null>(null);
  const [busy, setBusy] = useState(false);
  const scan = () =>
    commands
      .leftBehindScan()
      .then((g) => {
        const list = Array.isArray(g) ? g : [];
        markSeen(list);
        noteLeftBehind(list);
        setGroups(list);
      })
      .catch(() => {
        toast.error("Couldn't look in the workspace folders");
        setGroups([]);
      });
  useEffect(() => void scan(), []);

  const movable = (groups ?? []).flatMap((g) => g.items.filter((i) => i.canMove || i.missingAtHome).map((i) => ({ g, i })));
  const move = async (list: { g: LeftBehindGroup; i: LeftBehindItem }[]) => {
    setBusy(true);
    let moved = 0;
    const differs: string[] = [];
    for (const { g, i } of list) {
      try {
        const r = await commands.leftBehindMove(g.workspaceId, i.path);
        moved += typeof r?.moved === "number" ? r.moved : 1;
        differs.push(...(r?.differs ?? []));
      } catch {
        toast.error(`Couldn't move ${i.path}`);
      }
    }
    if (moved > 0) {
      const body = differs.length ? `What differs from yours stayed: ${differs.slice(0, 3).join(", ")}${differs.length > 3 ? "…" : ""}` : undefined;
      toast.success(list.length === 1 ? `${list[0].i.path} is in your home` : "Moved to your home", body);
    }
    await scan();
    setBusy(false);
  };
  const putAside = async (g: LeftBehindGroup, i: LeftBehindItem) => {
    setBusy(true);
    await commands.leftBehindPutAside(g.workspaceId, i.path).catch(() => toast.error(`Couldn't put ${i.path} aside`));
    await scan();
    setBusy(false);
  };

  return (
    <Dialog title="Left in workspace folders" testId="left-behind" onClose={onClose}>
      <p className="ws-hint">{LEFT_BEHIND_ORIGIN} Your terminals use your own home now, so those tools no longer find them. Moving never overwrites anything in your home.</p>
      {groups === null ? (
        <p className="ws-hint">Looking…</p>
      ) : groups.length === 0 ? (
        <p className="ws-hint">Nothing left: every workspace folder holds only Caldrow's own.</p>
      ) : (
        groups.map((g) => (
          <section key={g.workspaceId} className="lb-group">
            <h3>{g.name ?? "A removed workspace"}</h3>
            {g.items.map((i) => (
              <div key={i.path} className="lb-item">
                <div className="lb-main">
                  <span className="lb-path">
                    {i.path}
                    {i.dir ? "/" : ""} <span className="ws-hint">{sizeText(i.bytes)}</span>
                  </span>
                  <span className="ws-hint">{statusLine(i)}</span>
                  {i.canMove && i.brings.length > 0 && (
                    <span className="ws-hint lb-brings">
                      {i.brings.join(", ")}
                      {i.bringsTotal > i.brings.length ? ` and ${i.bringsTotal - i.brings.length} more` : ""}
                    </span>
                  )}
                </div>
                {(i.missingAtHome || i.canMove) && (
                  <button className="quiet-lib-btn" disabled={busy} onClick={() => void move([{ g, i }])}>{i.missingAtHome ? "Move" : "Add"}</button>
                )}
                <button className="quiet-lib-btn" onClick={() => void invoke("plugin:opener|reveal_item_in_dir", { path: `${g.folder}/${i.path}` }).catch(() => undefined)}>Show</button>
                <button className="quiet-lib-btn" disabled={busy} data-tip={`Out of this list, into ${groupLabel(g)}'s .caldrow-moved folder — not deleted`} onClick={() => void putAside(g, i)}>Not needed</button>
              </div>
            ))}
          </section>
        ))
      )}
      {movable.length > 1 && (
        <footer className="modal-foot">
          <button className="quiet-lib-btn is-accent" disabled={busy} onClick={() => void move(movable)}>Move all {movable.length} to your home</button>
        </footer>
      )}
    </Dialog>
  );
}
