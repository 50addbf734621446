// The files view: saved hosts on the left, one remote folder of the chosen host on the right,
// with navigation, download, upload (button, dialog or drop), new folder, rename and delete. The
// view composes its rooms: the host list, the folder and its history, the selection, transfers,
// naming, the keys, drops, the rows, and why there are none.
import { useEffect, useMemo, useRef, useState } from "react";
import { useFocusWhenLost } from "../common/focusTrap";
import { useMoment } from "../common/moment";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import type { RemoteEntry } from "../ipc/commands";
import { keyLabel } from "../lib/keymap";
import { useHosts } from "../state/hostsStore";
import { refreshHasPassword, useHostChecks } from "../hosts/hostChecks";
import { takePendingHost } from "../hosts/pendingHost";
import { breadcrumbs, displayPath, downloadable, folderLike, isHidden, joinPath, plural, readPrefs, shownEntries, writePrefs, type FilesPrefs } from "./filesModel";
import { filesMenu } from "./filesMenu";
import { FileRows } from "./FileRows";
import { FolderError, NoHost } from "./FolderStates";
import { trustNewKey } from "../ssh/changedKey";
import { addressOf, FilesHostList } from "./FilesHostList";
import { shellHere } from "./shellHere";
import { useFileDrops } from "./useFileDrops";
import { useFileSelection } from "./useFileSelection";
import { useFilesKeys } from "./useFilesKeys";
import { useFolder } from "./useFolder";
import { useNameEdit } from "./useNameEdit";
import { useTransfers } from "./useTransfers";
import "./files.css";

export function FilesView() {
  const hosts = useHosts((s) => s.hosts);
  const [nameFilter, setNameFilter] = useState("");
  const [copied, flashCopied] = useMoment<string>(1200);
  const [prefs, setPrefsState] = useState<FilesPrefs>(readPrefs);
  const filterRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const crumbsRef = useRef<HTMLDivElement>(null);
  const setPrefs = (p2: FilesPrefs) => {
    setPrefsState(p2);
    writePrefs(p2);
  };

  const picking = useFileSelection();
  const { selection, setSelection, cursor, setCursor } = picking;
  const folder = useFolder({
    onLeave: () => {
      setNameFilter("");
      picking.clear();
      naming.setEdit(null);
    },
    onRelisted: (list) => naming.relisted(list),
  });
  const { hostId, path, entries, loading, error, back, forward, onlySftp, openFolder, goBack, goForward, goUp } = folder;

  const host = hosts.find((h) => h.id === hostId) ?? null;
  const hostLabel = host?.label || host?.hostname || "the host";
  // Files signs in with a saved password itself; only without one does opening a shell help.
  const savedPassword = useHostChecks((s) => !!(hostId && s.passwords[hostId]));
  useEffect(() => {
    if (host?.authMethod === "password") void refreshHasPassword(host.id);
  }, [host?.id, host?.authMethod]);
  const shown = useMemo(() => shownEntries(entries, prefs, nameFilter), [entries, prefs, nameFilter]);

  const transfers = useTransfers({
    folder,
    shown,
    hostLabel,
    hasHost: !!host,
    editing: () => naming.edit !== null,
    selectAfterDelete: picking.selectAfterDelete,
  });
  const canStartFolder = !!hostId && !error && !(loading && !entries.length);
  const naming = useNameEdit({
    folder,
    canStart: canStartFolder,
    busy: transfers.busyWith,
    selectOnly: picking.selectOnly,
    reveal: (value) => {
      if (nameFilter && !value.toLowerCase().includes(nameFilter.trim().toLowerCase())) setNameFilter("");
      if (isHidden(value) && !prefs.hidden) setPrefs({ ...prefs, hidden: true });
    },
  });
  const { edit, setEdit, editRef, startNewFolder, startRename, commit } = naming;

  useEffect(() => {
    void useHosts.getState().refresh();
    const pending = takePendingHost();
    if (pending) folder.chooseHost(pending);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const el = crumbsRef.current;
    if (el) el.scrollLeft = el.scrollWidth;
  }, [path, hostId]);

  function openEntry(e: RemoteEntry) {
    if (folderLike(e)) openFolder(joinPath(path, e.name));
    else if (e.kind === "other") toast.info("Nothing to download", `“${e.name}” is a special file (a pipe, socket or device).`);
    else void transfers.download([e]);
  }

  async function openShell(at: string) {
    if (!host || onlySftp) return;
    await shellHere(host, at);
  }

  const copyPath = (what: string, marker: string) => {
    void writeClipboard(what);
    flashCopied(marker);
  };

  // --- selection, keys and menus ---

  const selectedEntries = shown.filter((e) => selection.has(e.name));
  const menuFor = (list: RemoteEntry[]) =>
    filesMenu(list, {
      path,
      shell: !onlySftp,
      canStartFolder,
      deleting: (name) => transfers.busyWith(name) === "Deleting",
      startNewFolder,
      pickUploads: () => void transfers.pickUploads(),
      shellHere: (at) => void openShell(at),
      copyPath,
      download: (l) => void transfers.download(l),
      openEntry,
      startRename,
      remove: (names) => void transfers.remove(names),
    });

  const listKey = useFilesKeys({
    shown,
    selectedEntries,
    cursor,
    editing: !!edit,
    moveTo: (entry, shift) => picking.moveTo(entry, shift, shown),
    selectAll: (names) => setSelection(new Set(names)),
    clearSelection: () => setSelection(new Set()),
    openEntry,
    download: (l) => void transfers.download(l),
    remove: (names) => void transfers.remove(names),
    startRename,
    startNewFolder,
    pickUploads: () => void transfers.pickUploads(),
    goUp,
    goBack,
    goForward,
    toggleHidden: () => setPrefs({ ...prefs, hidden: !prefs.hidden }),
    menuFor,
    filterRef,
  });

  const dropReady = !!hostId && !loading && !error;
  const dragging = useFileDrops(dropReady, (paths) => void transfers.upload(paths));

  // --- drawing ---

  const hiddenCount = entries.filter((e) => isHidden(e.name)).length;

  // Opened from the host's page or the palette, whose control is gone, the keyboard would be
  // nowhere and the arrows would move nothing: the list takes it once it is drawn.
  const listShown = !!host && !error && !(loading && !entries.length);
  useFocusWhenLost(listRef, listShown);

  let body;
  if (!host) body = <NoHost anyHosts={hosts.length > 0} />;
  else if (error)
    body = (
      <FolderError
        hostLabel={hostLabel}
        path={path}
        error={error}
        savedPassword={savedPassword}
        onRetry={() => void folder.load(host.id, path)}
        onSignIn={() => void useHosts.getState().connectHost(host.id)}
        onTrustKey={() =>
          void trustNewKey(host).then((forgotten) => {
            if (forgotten) void folder.load(host.id, path);
          })
        }
        onBack={back.length > 0 ? goBack : null}
      />
    );
  else if (loading && !entries.length)
    body = (
      <div className="skeleton-list">
        {[46, 30, 38, 52, 26, 42].map((w) => (
          <div key={w} className="skeleton-row" style={{ width: `${w}%` }} />
        ))}
      </div>
    );
  else
    body = (
      <FileRows
        listRef={listRef}
        path={path}
        entries={entries}
        shown={shown}
        nameFilter={nameFilter}
        clearFilter={() => setNameFilter("")}
        prefs={prefs}
        setPrefs={setPrefs}
        nowSecs={folder.nowSecs}
        selection={selection}
        selectOnly={(name) => setSelection(new Set([name]))}
        selectedEntries={selectedEntries}
        cursor={cursor}
        setCursor={setCursor}
        busyWith={transfers.busyWith}
        copied={copied}
        onlySftp={onlySftp}
        edit={edit}
        setEdit={setEdit}
        editRef={editRef}
        commit={commit}
        onKeyDown={listKey}
        clickRow={(ev, entry) => picking.clickRow(ev, entry, shown, (e) => openFolder(joinPath(path, e.name)))}
        openEntry={openEntry}
        menuFor={menuFor}
        copyPath={copyPath}
        shellHere={(at) => void openShell(at)}
        download={(list) => void transfers.download(list)}
      />
    );
  const folders = shown.filter(folderLike).length;
  const footerLeft = selection.size && !edit ? null : loading ? "Loading…" : error ? "" : `${plural(shown.length, "item")}${folders ? ` · ${plural(folders, "folder")}` : ""}${!prefs.hidden && hiddenCount ? ` · ${hiddenCount} hidden` : ""}`;
  const dl = selectedEntries.filter(downloadable);

  return (
    <div className="files-view hosts-screen" data-testid="files-view">
      <FilesHostList hosts={hosts} hostId={hostId} onChoose={folder.chooseHost} />
      <main className="files-main">
        {host && (
          <>
            <header className="files-head">
              <div className="files-head-title">
                <h1>
                  {hostLabel}
                  {onlySftp && (
                    <span className="badge" data-testid="files-sftp-badge" data-tip="Files works over SFTP here — The server allows file transfer, but no shell">
                      SFTP only
                    </span>
                  )}
                </h1>
                <p className="mono dim">{addressOf(host)}</p>
              </div>
              <div className="files-head-actions">
                <button className="btn" data-tip="Copy this folder's path" onClick={() => copyPath(displayPath(path), "folder")}>
                  {copied === "folder" ? "✓ Copied" : "Copy path"}
                </button>
                <button className="btn" data-testid="files-new-folder" data-tip={`A new folder here · ${keyLabel("⌘⇧N")}`} disabled={!canStartFolder} onClick={startNewFolder}>
                  New folder
                </button>
                <button className="btn" data-testid="files-upload" data-tip={`Upload files here — or drop them on the list · ${keyLabel("⌘U")}`} disabled={!canStartFolder} onClick={() => void transfers.pickUploads()}>
                  Upload…
                </button>
                {onlySftp ? (
                  <span className="btn inert" aria-disabled data-tip="This server only allows file transfer">
                    Open shell here
                  </span>
                ) : (
                  <button className="btn" data-tip="A terminal on this host, in this folder" onClick={() => void openShell(path)}>
                    Open shell here
                  </button>
                )}
              </div>
            </header>
            <nav className="files-bar">
              <button className="btn ghost" aria-label="Back" data-tip={`Back · ${keyLabel("⌘[")}`} disabled={!back.length} onClick={goBack}>
                ←
              </button>
              <button className="btn ghost" aria-label="Forward" data-tip={`Forward · ${keyLabel("⌘]")}`} disabled={!forward.length} onClick={goForward}>
                →
              </button>
              <button className="btn ghost" aria-label="Up one folder" data-tip="Up one folder · ⌫" disabled={path === "." || path === "/"} onClick={goUp}>
                ↑
              </button>
              <div className="crumbs" data-testid="files-crumbs" ref={crumbsRef}>
                {breadcrumbs(path).map((c) => (
                  <button key={c.path} className="crumb" data-tip={c.label === "~" ? "Home folder" : undefined} onClick={() => openFolder(c.path)}>
                    {c.label}
                  </button>
                ))}
              </div>
              <input
                ref={filterRef}
                className="host-filter name-filter"
                placeholder="Filter"
                value={nameFilter}
                onChange={(e) => setNameFilter(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") setNameFilter("");
                  else if (e.key === "ArrowDown") {
                    e.preventDefault();
                    listRef.current?.focus();
                  }
                }}
              />
              <button className="btn ghost" onClick={() => setPrefs({ ...prefs, hidden: !prefs.hidden })}>
                {prefs.hidden ? "Hide hidden files" : "Show hidden files"}
              </button>
              <button className={`btn ghost${loading ? " spinning" : ""}`} aria-label="Refresh" onClick={() => void folder.load(host.id, path)}>
                ⟳
              </button>
            </nav>
          </>
        )}
        <div className="files-body">{body}</div>
        {host && (
          <footer className="files-foot dim">
            {footerLeft === null ? (
              <>
                <span>{selection.size} selected</span>
                {dl.length > 0 && (
                  <button className="link" onClick={() => void transfers.download(dl)}>
                    {dl.length === 1 ? "Download" : `Download ${dl.length}`}
                  </button>
                )}
                {selection.size === 1 && (
                  <button className="link" onClick={() => startRename([...selection][0])}>
                    Rename
                  </button>
                )}
                <button className="link danger" data-testid="files-delete" disabled={selectedEntries.some((e) => transfers.busyWith(e.name))} onClick={() => void transfers.remove([...selection])}>
                  {selection.size === 1 ? "Delete" : `Delete ${selection.size}`}
                </button>
                <button className="link" onClick={() => setSelection(new Set())}>
                  Clear
                </button>
              </>
            ) : (
              <span>{footerLeft}</span>
            )}
            <span className="spacer" />
            <span>{transfers.uploads ? `Uploading ${plural(transfers.uploads, "file")}…` : error ? "" : `Drop files here to upload to ${displayPath(path)}`}</span>
          </footer>
        )}
        {dragging && dropReady && <div className="drop-overlay">Drop to upload to {displayPath(path)}</div>}
      </main>
    </div>
  );
}
