// The folder's entries as a grid: sortable column heads, the new folder's name row, why the list
// is empty, and a row per entry with its kind, size, time and tools.
import type { RefObject } from "react";
import { openMenuAt } from "../common/Menu";
import type { MenuEntry } from "../common/menuModel";
import type { RemoteEntry } from "../ipc/commands";
import { dateText, displayPath, downloadable, folderLike, isHidden, joinPath, kindLabel, kindOf, nextSort, sizeText, type FilesPrefs, type SortKey } from "./filesModel";
import { EditField } from "./EditField";
import type { Edit } from "./useNameEdit";

interface FileRowsProps {
  listRef: RefObject<HTMLDivElement | null>;
  path: string;
  entries: RemoteEntry[];
  shown: RemoteEntry[];
  nameFilter: string;
  clearFilter: () => void;
  prefs: FilesPrefs;
  setPrefs: (p: FilesPrefs) => void;
  nowSecs: number;
  selection: Set<string>;
  selectOnly: (name: string) => void;
  selectedEntries: RemoteEntry[];
  cursor: string | null;
  setCursor: (name: string) => void;
  busyWith: (name: string) => string | undefined;
  copied: string | null;
  onlySftp: boolean;
  edit: Edit | null;
  setEdit: (e: Edit | null) => void;
  editRef: RefObject<HTMLInputElement | null>;
  commit: (quiet: boolean) => Promise<void>;
  onKeyDown: (e: React.KeyboardEvent) => void;
  clickRow: (e: React.MouseEvent, entry: RemoteEntry) => void;
  openEntry: (e: RemoteEntry) => void;
  menuFor: (list: RemoteEntry[]) => MenuEntry[];
  copyPath: (what: string, marker: string) => void;
  shellHere: (folder: string) => void;
  download: (list: RemoteEntry[]) => void;
}

export function FileRows(props: FileRowsProps) {
  const { listRef, path, entries, shown, nameFilter, prefs, setPrefs, nowSecs, selection, selectedEntries, cursor, copied, onlySftp, edit, setEdit, editRef, commit } = props;
  const showSize = entries.some((e) => !folderLike(e) && e.size > 0);
  const showTime = entries.some((e) => e.modified != null);
  const hiddenCount = entries.filter((e) => isHidden(e.name)).length;
  const sortHead = (key: SortKey, label: string) => (
    <button className="col-head" aria-label={`Sort by ${label.toLowerCase()}`} onClick={() => setPrefs(nextSort(prefs, key))}>
      {label}
      {prefs.sort === key ? (prefs.desc ? " ↓" : " ↑") : ""}
    </button>
  );
  const empty = !shown.length && !edit;
  return (
    <div
      className="file-list"
      role="grid"
      tabIndex={0}
      ref={listRef}
      data-testid="file-list"
      onKeyDown={props.onKeyDown}
      onFocus={() => !cursor && shown[0] && props.setCursor(shown[0].name)}
      onContextMenu={(e) => {
        if ((e.target as HTMLElement).closest(".file-row")) return;
        openMenuAt(e, props.menuFor([]), e.currentTarget as HTMLElement, displayPath(path));
      }}
    >
      <div className="file-head">
        {sortHead("name", "Name")}
        {sortHead("kind", "Kind")}
        {showSize && sortHead("size", "Size")}
        {showTime && sortHead("modified", "Modified")}
      </div>
      {edit && edit.from === null && (
        <div className="file-row editing">
          <span className="file-icon">📁</span>
          <EditField edit={edit} setEdit={setEdit} inputRef={editRef} commit={commit} placeholder="Folder name" />
          <span className="dim">Folder</span>
        </div>
      )}
      {empty &&
        (!entries.length ? (
          <div className="empty small">
            <h2>This folder is empty</h2>
            <p className="dim">Drop files here to upload them.</p>
          </div>
        ) : nameFilter.trim() ? (
          <div className="empty small">
            <p>Nothing here matches “{nameFilter.trim()}”.</p>
            <button className="link" onClick={props.clearFilter}>
              Clear filter
            </button>
          </div>
        ) : (
          <div className="empty small">
            <p>Only hidden files here ({hiddenCount}).</p>
            <button className="link" onClick={() => setPrefs({ ...prefs, hidden: true })}>
              Show hidden files
            </button>
          </div>
        ))}
      {shown.map((e) => {
        const b = props.busyWith(e.name);
        const kind = kindOf(e);
        const editing = edit?.from === e.name;
        return (
          <div
            key={e.name}
            role="row"
            aria-selected={selection.has(e.name)}
            className={`file-row${selection.has(e.name) ? " selected" : ""}${cursor === e.name ? " cursor" : ""}${isHidden(e.name) ? " hidden-entry" : ""}`}
            data-testid="file-row"
            data-name={e.name}
            onClick={(ev) => !editing && props.clickRow(ev, e)}
            onDoubleClick={() => !b && !editing && !folderLike(e) && props.openEntry(e)}
            onContextMenu={(ev) => {
              const list = selection.has(e.name) ? selectedEntries : [e];
              if (!selection.has(e.name)) props.selectOnly(e.name);
              openMenuAt(ev, props.menuFor(list), ev.currentTarget as HTMLElement, list.length > 1 ? `${list.length} items` : e.name);
            }}
          >
            <span className={`file-icon kind-${kind}`} aria-hidden>
              {folderLike(e) ? "📁" : "📄"}
            </span>
            {editing ? (
              <EditField edit={edit!} setEdit={setEdit} inputRef={editRef} commit={commit} placeholder="" />
            ) : (
              <span className="file-name">
                {e.name}
                {folderLike(e) ? "/" : ""}
              </span>
            )}
            <span className="dim">{kindLabel(kind)}</span>
            {showSize && <span className="dim num">{folderLike(e) || e.kind !== "file" ? "" : sizeText(e.size)}</span>}
            {showTime && (
              <span className="dim" data-tip={e.modified ? new Date(e.modified * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }) : undefined}>
                {dateText(e.modified, nowSecs)}
              </span>
            )}
            <span className="row-tools">
              {b ? (
                <span className="spinner" aria-label={b} />
              ) : (
                <>
                  <button className="btn ghost" aria-label="Copy path" onClick={(ev) => (ev.stopPropagation(), props.copyPath(displayPath(joinPath(path, e.name)), e.name))}>
                    {copied === e.name ? "✓" : "⧉"}
                  </button>
                  {folderLike(e) && !onlySftp && (
                    <button className="btn ghost" aria-label="Open shell here" onClick={(ev) => (ev.stopPropagation(), props.shellHere(joinPath(path, e.name)))}>
                      ›_
                    </button>
                  )}
                  {downloadable(e) && (
                    <button className="btn ghost" aria-label="Download" data-testid="file-download" onClick={(ev) => (ev.stopPropagation(), props.download([e]))}>
                      ↓
                    </button>
                  )}
                </>
              )}
            </span>
          </div>
        );
      })}
    </div>
  );
}
