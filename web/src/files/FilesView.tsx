// The files view: saved hosts on the left, one remote folder of the chosen host on the right,
// with navigation, download, upload (button, dialog or drop), new folder, rename and delete.
import { useEffect, useMemo, useRef, useState } from "react";
import { request } from "../common/confirm";
import { openMenuAt } from "../common/Menu";
import type { MenuEntry } from "../common/menuModel";
import { useFocusWhenLost } from "../common/focusTrap";
import { overlayOpen } from "../common/modal";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { invoke } from "../ipc/bridge";
import { keyLabel, platformText as p } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { rangeOf, toggled } from "../lib/selection";
import { useView } from "../state/shellStores";
import { setFilesDropHandler } from "../terminal/drops";
import { useWorkspaceState } from "../state/workspaceState";
import { confirmHostTarget, useHosts } from "../state/hostsStore";
import { refreshHasPassword, useHostChecks } from "../hosts/hostChecks";
import type { Host } from "../state/hostModel";
import { breadcrumbs, checkName, dateText, deletePrompt, displayPath, downloadable, folderLike, isHidden, joinPath, kindLabel, kindOf, nextSort, normalisePath, parentPath, plural, readPrefs, renameSelection, selectionAfterDelete, shellHereCommand, shownEntries, sizeText, writePrefs, type FilesPrefs, type SortKey } from "./filesModel";
import { type RemoteEntry } from "../ipc/commands";
import { takePendingHost } from "../hosts/pendingHost";
import { useMoment } from "../common/moment";
import "./files.css";

interface Edit {
  from: string | null;
  value: string;
  error: string | null;
  saving: boolean;
}

const addressOf = (h: Host) => `${h.username ? `${h.username}@` : ""}${h.hostname}${h.port && h.port !== 22 ? `:${h.port}` : ""}`;
const lastPart = (path: string) => path.split("/").filter(Boolean).pop() ?? path;

export function FilesView() {
  const hosts = useHosts((s) => s.hosts);
  const sessions = useWorkspaceState((s) => s.sessions);
  const [hostId, setHostId] = useState<string | null>(null);
  const [path, setPath] = useState(".");
  const [entries, setEntries] = useState<RemoteEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hostFilter, setHostFilter] = useState("");
  const [nameFilter, setNameFilter] = useState("");
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [cursor, setCursor] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [back, setBack] = useState<string[]>([]);
  const [forward, setForward] = useState<string[]>([]);
  const [sftpOnly, setSftpOnly] = useState<Record<string, boolean>>({});
  const [busy, setBusy] = useState<Record<string, "Deleting" | "Downloading">>({});
  const [uploads, setUploads] = useState(0);
  const [edit, setEdit] = useState<Edit | null>(null);
  const [copied, flashCopied] = useMoment<string>(1200);
  const [prefs, setPrefsState] = useState<FilesPrefs>(readPrefs);
  const [nowSecs, setNowSecs] = useState(() => Date.now() / 1000);
  const requestNo = useRef(0);
  const where = useRef({ hostId, path });
  where.current = { hostId, path };
  const editRef = useRef<HTMLInputElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const crumbsRef = useRef<HTMLDivElement>(null);

  const host = hosts.find((h) => h.id === hostId) ?? null;
  const hostLabel = host?.label || host?.hostname || "the host";
  // Files signs in with a saved password itself; only without one does opening a shell help.
  const savedPassword = useHostChecks((s) => !!(hostId && s.passwords[hostId]));
  useEffect(() => {
    if (host?.authMethod === "password") void refreshHasPassword(host.id);
  }, [host?.id, host?.authMethod]);
  const onlySftp = !!(hostId && sftpOnly[hostId]);
  const shown = useMemo(() => shownEntries(entries, prefs, nameFilter), [entries, prefs, nameFilter]);
  const busyKey = (name: string) => `${hostId}\u0000${path}\u0000${name}`;
  const setPrefs = (p2: FilesPrefs) => {
    setPrefsState(p2);
    writePrefs(p2);
  };

  const askSftpOnly = (id: string) =>
    invoke<boolean>("sftp_only", { hostId: id }).then((v) => setSftpOnly((s) => ({ ...s, [id]: !!v })), () => undefined);

  async function load(id: string, to: string) {
    const target = normalisePath(to);
    const n = ++requestNo.current;
    setLoading(true);
    setError(null);
    setPath(target);
    setEntries([]);
    setNameFilter("");
    setSelection(new Set());
    setCursor(null);
    setAnchor(null);
    setEdit(null);
    try {
      const list = await invoke<RemoteEntry[]>("sftp_list", { hostId: id, path: target });
      if (n === requestNo.current) {
        setEntries(Array.isArray(list) ? list : []);
        setNowSecs(Date.now() / 1000);
      }
    } catch (e) {
      if (n === requestNo.current) setError(String(e));
    } finally {
      if (n === requestNo.current) setLoading(false);
      void askSftpOnly(id);
    }
  }

  async function refreshInPlace() {
    const { hostId: id, path: at } = where.current;
    if (!id) return;
    const n = ++requestNo.current;
    try {
      const list = await invoke<RemoteEntry[]>("sftp_list", { hostId: id, path: at });
      if (n === requestNo.current && Array.isArray(list)) {
        setEntries(list);
        setNowSecs(Date.now() / 1000);
        setEdit((e) => (e?.from && !list.some((x) => x.name === e.from) ? null : e));
      }
    } catch {
      // The list stays as it was.
    }
  }

  const chooseHost = (id: string) => {
    setHostId(id);
    setBack([]);
    setForward([]);
    void load(id, ".");
  };
  const openFolder = (to: string) => {
    if (!hostId) return;
    const target = normalisePath(to);
    if (target === path && !error) return;
    setBack((b) => [...b, path]);
    setForward([]);
    void load(hostId, target);
  };
  const goBack = () => {
    if (!hostId || !back.length) return;
    setForward((f) => [path, ...f]);
    const prev = back[back.length - 1];
    setBack((b) => b.slice(0, -1));
    void load(hostId, prev);
  };
  const goForward = () => {
    if (!hostId || !forward.length) return;
    setBack((b) => [...b, path]);
    const next = forward[0];
    setForward((f) => f.slice(1));
    void load(hostId, next);
  };
  const goUp = () => path !== "." && path !== "/" && openFolder(parentPath(path));

  useEffect(() => {
    void useHosts.getState().refresh();
    const pending = takePendingHost();
    if (pending) chooseHost(pending);
    const t = setInterval(() => setNowSecs(Date.now() / 1000), 60_000);
    return () => clearInterval(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const el = crumbsRef.current;
    if (el) el.scrollLeft = el.scrollWidth;
  }, [path, hostId]);

  // --- operations ---

  async function download(list: RemoteEntry[]) {
    if (!hostId || !list.length) return;
    const at = path;
    const keys = list.map((e) => busyKey(e.name));
    setBusy((b) => ({ ...b, ...Object.fromEntries(keys.map((k) => [k, "Downloading" as const])) }));
    const done: { name: string; local: string; kind: string }[] = [];
    const failed: string[] = [];
    for (const e of list) {
      try {
        const local = await invoke<string>("sftp_download", { hostId, remotePath: joinPath(at, e.name) });
        done.push({ name: e.name, local, kind: kindOf(e) });
      } catch (err) {
        failed.push(`${e.name}: ${String(err)}`);
      }
    }
    setBusy((b) => {
      const next = { ...b };
      for (const k of keys) delete next[k];
      return next;
    });
    const reveal = (paths: string[]) => () => paths.forEach((x) => invoke("plugin:opener|reveal_item_in_dir", { path: x }).catch(() => undefined));
    if (done.length === 1) {
      const d = done[0];
      const openable = ["text", "image", "pdf", "code", "config"].includes(d.kind);
      toast.success(`Downloaded ${d.name}`, tildify(d.local), {
        duration: 6000,
        action: openable
          ? { label: "Open", run: () => void invoke("fs_open", { path: d.local }).catch(() => undefined) }
          : { label: p("Show in Finder"), run: reveal([d.local]) },
      });
    } else if (done.length > 1)
      toast.success(`Downloaded ${done.length} files`, undefined, { duration: 6000, action: { label: p("Show in Finder"), run: reveal(done.map((d) => d.local)) } });
    if (failed.length) toast.error(failed.length === 1 ? "Download failed" : `${failed.length} downloads failed`, failed.join("\n"));
  }

  function openEntry(e: RemoteEntry) {
    if (folderLike(e)) openFolder(joinPath(path, e.name));
    else if (e.kind === "other") toast.info("Nothing to download", `“${e.name}” is a special file (a pipe, socket or device).`);
    else void download([e]);
  }

  async function remove(names: string[]) {
    if (!hostId || edit) return;
    const list = shown.filter((e) => names.includes(e.name) && !busy[busyKey(e.name)]);
    if (!list.length) return;
    const prompt = deletePrompt(list, hostLabel);
    if (!(await request({ ...prompt, cancelLabel: "Cancel", danger: true }))) return;
    const at = { hostId, path };
    const keys = list.map((e) => busyKey(e.name));
    setBusy((b) => ({ ...b, ...Object.fromEntries(keys.map((k) => [k, "Deleting" as const])) }));
    const deleted = new Set<string>();
    const failed: string[] = [];
    for (const e of list) {
      try {
        await invoke("sftp_delete", { hostId, path: joinPath(at.path, e.name), recursive: e.isDir });
        deleted.add(e.name);
      } catch (err) {
        failed.push(String(err));
      }
    }
    setBusy((b) => {
      const next = { ...b };
      for (const k of keys) delete next[k];
      return next;
    });
    if (deleted.size && where.current.hostId === at.hostId && where.current.path === at.path) {
      const next = selectionAfterDelete(shown.map((e) => e.name), deleted);
      setEntries((es) => es.filter((e) => !deleted.has(e.name)));
      setSelection(new Set(next ? [next] : []));
      setCursor(next);
      void refreshInPlace();
    }
    if (deleted.size)
      toast.success(deleted.size === 1 ? `Deleted “${[...deleted][0]}”` : `Deleted ${deleted.size} items`, `from ${displayPath(at.path)}`);
    if (failed.length) toast.error(failed.length === 1 ? "Delete failed" : `${failed.length} deletes failed`, failed.join("\n"));
  }

  async function upload(localPaths: string[]) {
    if (!hostId || !localPaths.length) return;
    const at = { hostId, path };
    const shownAt = displayPath(at.path);
    const named = localPaths.map((l) => ({ local: l, name: lastPart(l) }));
    const folders = named.filter((f) => entries.some((e) => e.name === f.name && folderLike(e)));
    if (folders.length)
      toast.warning(
        folders.length === 1 ? `“${folders[0].name}” wasn't uploaded` : `${folders.length} files weren't uploaded`,
        `A folder with that name is already in ${shownAt}.`,
      );
    let rest = named.filter((f) => !folders.includes(f));
    const taken = rest.filter((f) => entries.some((e) => e.name === f.name));
    if (taken.length) {
      const on = host ? ` on ${hostLabel}` : "";
      const ok = await request({
        title: taken.length === 1 ? `Replace “${taken[0].name}”?` : `Replace ${taken.length} files?`,
        message: taken.length === 1 ? `It's already in ${shownAt}${on} — uploading replaces it.` : `They're already in ${shownAt}${on} — uploading replaces them.`,
        items: taken.length > 1 ? taken.map((t) => t.name) : undefined,
        confirmLabel: "Replace",
        danger: true,
      });
      if (!ok) rest = rest.filter((f) => !taken.includes(f));
    }
    if (!rest.length) return;
    const ok: string[] = [];
    const failed: string[] = [];
    for (const f of rest) {
      setUploads((u) => u + 1);
      try {
        await invoke("sftp_upload", { hostId: at.hostId, localPath: f.local, remotePath: joinPath(at.path, f.name) });
        ok.push(f.name);
      } catch (err) {
        failed.push(`${f.name}: ${String(err)}`);
      } finally {
        setUploads((u) => u - 1);
      }
    }
    if (ok.length) {
      toast.success(ok.length === 1 ? `Uploaded ${ok[0]}` : `Uploaded ${ok.length} files`, `to ${shownAt}`);
      if (where.current.hostId === at.hostId && where.current.path === at.path) void refreshInPlace();
    }
    if (failed.length) toast.error(failed.length === 1 ? "Upload failed" : `${failed.length} uploads failed`, failed.join("\n"));
  }

  async function pickUploads() {
    if (!hostId) return;
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
        options: { multiple: true, directory: false, title: `Upload to ${displayPath(path)} on ${hostLabel}` },
      });
      const list = Array.isArray(picked) ? picked : picked ? [picked] : [];
      void upload(list);
    } catch {
      // The dialog was closed.
    }
  }

  const canStartFolder = !!hostId && !error && !(loading && !entries.length);
  const startNewFolder = () => canStartFolder && setEdit({ from: null, value: "", error: null, saving: false });
  const startRename = (name: string) => {
    if (busy[busyKey(name)]) return;
    setSelection(new Set([name]));
    setCursor(name);
    setEdit({ from: name, value: name, error: null, saving: false });
  };

  useEffect(() => {
    const el = editRef.current;
    if (!el || !edit || edit.saving) return;
    el.focus();
    const isFolder = edit.from === null || entries.some((e) => e.name === edit.from && folderLike(e));
    const [a, b] = renameSelection(edit.value, isFolder);
    el.setSelectionRange(a, b);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [edit?.from, edit === null]);

  async function commit(quiet: boolean) {
    if (!edit || edit.saving || !hostId) return;
    const value = edit.value.trim();
    if ((edit.from !== null && value === edit.from) || (edit.from === null && !value && quiet)) return setEdit(null);
    const bad = checkName(edit.value, entries, edit.from);
    if (bad) return quiet ? setEdit(null) : setEdit({ ...edit, error: bad });
    const at = { hostId, path };
    const mine = { ...edit, saving: true };
    setEdit(mine);
    try {
      if (edit.from === null) await invoke("sftp_mkdir", { hostId, path: at.path, name: value });
      else await invoke("sftp_rename", { hostId, path: joinPath(at.path, edit.from), newName: value });
    } catch (e) {
      const still = where.current.hostId === at.hostId && where.current.path === at.path;
      if (still && !quiet) setEdit({ ...edit, saving: false, error: String(e) });
      else {
        setEdit(null);
        toast.error(edit.from === null ? "Couldn't make the folder" : `Couldn't rename “${edit.from}”`, String(e));
      }
      return;
    }
    if (where.current.hostId !== at.hostId || where.current.path !== at.path) return;
    setEntries((es) =>
      edit.from === null
        ? [...es, { name: value, isDir: true, size: 0, modified: Date.now() / 1000, kind: "dir", linkDir: false }]
        : es.map((e) => (e.name === edit.from ? { ...e, name: value } : e)),
    );
    setSelection(new Set([value]));
    setCursor(value);
    if (nameFilter && !value.toLowerCase().includes(nameFilter.trim().toLowerCase())) setNameFilter("");
    if (isHidden(value) && !prefs.hidden) setPrefs({ ...prefs, hidden: true });
    setEdit(null);
    void refreshInPlace();
  }

  async function shellHere(folder: string) {
    if (!host || onlySftp) return;
    const target = normalisePath(folder);
    if (target === ".") return void useHosts.getState().connectHost(host.id);
    const ws = useWorkspaceState.getState();
    const workspaceId = ws.focusedWorkspaceId ?? ws.workspaces[0]?.id;
    if (!workspaceId) return void toast.error("No workspace to host the session", "Create a workspace first, then connect.");
    if (!(await confirmHostTarget(host))) return;
    let argv: string[];
    try {
      argv = await invoke<string[]>("host_resolve_argv", { id: host.id, remoteCommand: shellHereCommand(target) });
    } catch (e) {
      return void toast.error("Couldn't resolve SSH command", String(e));
    }
    const session = ws.openSession(workspaceId, { kind: "ssh", argv, hostId: host.id, hostLabel: host.label });
    ws.renameSession(session.id, `${host.label} ${displayPath(target)}`);
    useHosts.getState().setActiveSession(session.id);
    useView.getState().setView("hosts");
  }

  const copyPath = (what: string, marker: string) => {
    void writeClipboard(what);
    flashCopied(marker);
  };

  // --- selection, keys and menus ---

  const selectedEntries = shown.filter((e) => selection.has(e.name));
  const clickRow = (e: React.MouseEvent, entry: RemoteEntry) => {
    if (e.ctrlKey || e.metaKey) {
      setSelection((s) => toggled(s, entry.name));
      setAnchor(entry.name);
    } else if (e.shiftKey) {
      setSelection(new Set(rangeOf(shown.map((x) => x.name), anchor ?? cursor, entry.name)));
    } else if (folderLike(entry)) openFolder(joinPath(path, entry.name));
    else {
      setSelection(new Set([entry.name]));
      setAnchor(entry.name);
    }
    setCursor(entry.name);
  };

  const menuFor = (list: RemoteEntry[]): MenuEntry[] => {
    const shell = !onlySftp;
    if (!list.length)
      return [
        { label: "New folder", kbd: "⌘⇧N", disabled: !canStartFolder, run: startNewFolder },
        { label: "Upload files…", kbd: "⌘U", disabled: !canStartFolder, run: () => void pickUploads() },
        shell && { label: "Open shell here", run: () => void shellHere(path) },
        "-",
        { label: "Copy path", run: () => copyPath(displayPath(path), "folder") },
      ];
    if (list.length > 1) {
      const k = list.filter(downloadable).length;
      return [
        { label: k ? `Download ${k} file${k === 1 ? "" : "s"}` : "Download", kbd: "⌘↓", disabled: !k, run: () => void download(list.filter(downloadable)) },
        "-",
        { label: "New folder", disabled: !canStartFolder, run: startNewFolder },
        shell && { label: "Open shell here", run: () => void shellHere(path) },
        { label: `Delete ${list.length} items…`, kbd: "⌘⌫", danger: true, run: () => void remove(list.map((e) => e.name)) },
      ];
    }
    const e = list[0];
    const deleting = busy[busyKey(e.name)] === "Deleting";
    return [
      folderLike(e)
        ? { label: "Open", kbd: "⌘↓", run: () => openEntry(e) }
        : { label: "Download", kbd: "⌘↓", disabled: !downloadable(e), run: () => void download([e]) },
      { label: "Rename", kbd: "F2", disabled: !canStartFolder || deleting, run: () => startRename(e.name) },
      { label: "Copy path", run: () => copyPath(displayPath(joinPath(path, e.name)), e.name) },
      "-",
      { label: "New folder", disabled: !canStartFolder, run: startNewFolder },
      shell && { label: "Open shell here", run: () => void shellHere(folderLike(e) ? joinPath(path, e.name) : path) },
      { label: "Delete…", kbd: "⌘⌫", danger: true, disabled: deleting, run: () => void remove([e.name]) },
    ];
  };

  function listKey(e: React.KeyboardEvent) {
    if (edit) return;
    const cmd = e.ctrlKey || e.metaKey;
    const at = shown.findIndex((x) => x.name === cursor);
    const moveTo = (i: number) => {
      const entry = shown[Math.max(0, Math.min(shown.length - 1, i))];
      if (!entry) return;
      setCursor(entry.name);
      if (e.shiftKey) {
        setSelection(new Set(rangeOf(shown.map((x) => x.name), anchor ?? cursor, entry.name)));
      } else {
        setSelection(new Set([entry.name]));
        setAnchor(entry.name);
      }
    };
    const target = selectedEntries.length ? selectedEntries : shown.filter((x) => x.name === cursor);
    if (e.key === "ArrowDown" && cmd) {
      e.preventDefault();
      if (selectedEntries.length > 1 && selectedEntries.every(downloadable)) void download(selectedEntries);
      else if (at >= 0) openEntry(shown[at]);
    } else if (e.key === "ArrowUp" && cmd) {
      e.preventDefault();
      goUp();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      moveTo(at < 0 ? 0 : at + (e.key === "ArrowDown" ? 1 : -1));
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      moveTo(e.key === "Home" ? 0 : shown.length - 1);
    } else if ((e.key === "F2" || e.key === "Enter") && selectedEntries.length <= 1) {
      e.preventDefault();
      const name = selectedEntries[0]?.name ?? cursor;
      if (name) startRename(name);
    } else if (cmd && e.key.toLowerCase() === "o") {
      e.preventDefault();
      if (selectedEntries.length > 1 && selectedEntries.every(downloadable)) void download(selectedEntries);
      else if (at >= 0) openEntry(shown[at]);
    } else if ((cmd && e.key === "Backspace") || e.key === "Delete") {
      e.preventDefault();
      void remove(target.map((x) => x.name));
    } else if (e.key === "Backspace") {
      e.preventDefault();
      goUp();
    } else if (cmd && e.key.toLowerCase() === "a") {
      e.preventDefault();
      setSelection(new Set(shown.filter((x) => !x.isDir).map((x) => x.name)));
    } else if (e.key === "Escape") {
      setSelection(new Set());
    } else if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
      e.preventDefault();
      const r = (e.target as HTMLElement).getBoundingClientRect();
      openMenuAt({ clientX: r.left + 24, clientY: r.top + 24, preventDefault: () => undefined }, menuFor(target), e.target as HTMLElement);
    }
  }

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing || e.altKey || overlayOpen() || useHosts.getState().activeSessionId) return;
      const t = e.target as HTMLElement;
      const field = t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
      if (field && t !== filterRef.current) return;
      const cmd = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (cmd && e.shiftKey && key === "n") {
        e.preventDefault();
        startNewFolder();
      } else if (cmd && !e.shiftKey && key === "u") {
        e.preventDefault();
        void pickUploads();
      } else if (cmd && e.key === "[") {
        e.preventDefault();
        goBack();
      } else if (cmd && e.key === "]") {
        e.preventDefault();
        goForward();
      } else if (cmd && e.shiftKey && (e.key === "." || e.key === ">")) {
        e.preventDefault();
        setPrefs({ ...prefs, hidden: !prefs.hidden });
      } else if (!field && !cmd && e.key === "/") {
        e.preventDefault();
        filterRef.current?.focus();
      }
    };
    // Before the page's shortcuts: here Ctrl+Shift+N is a new folder, not a new workspace.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  // Files dropped on the window go to the shown folder.
  const [dragging, setDragging] = useState(false);
  const dropReady = !!hostId && !loading && !error;
  useEffect(() => {
    if (!dropReady) return;
    setFilesDropHandler((paths) => {
      if (overlayOpen()) return false;
      setDragging(false);
      void upload(paths);
      return true;
    });
    const over = (e: DragEvent) => e.dataTransfer?.types.includes("Files") && setDragging(true);
    const leave = (e: DragEvent) => !e.relatedTarget && setDragging(false);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", leave);
    return () => {
      setFilesDropHandler(null);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", leave);
    };
  });

  // --- drawing ---

  const filteredHosts = hosts.filter((h) =>
    [h.label, h.hostname, h.username, h.group ?? ""].join(" ").toLowerCase().includes(hostFilter.trim().toLowerCase()),
  );
  const showSize = entries.some((e) => !folderLike(e) && e.size > 0);
  const showTime = entries.some((e) => e.modified != null);
  const hiddenCount = entries.filter((e) => isHidden(e.name)).length;
  const sortHead = (key: SortKey, label: string) => (
    <button className="col-head" aria-label={`Sort by ${label.toLowerCase()}`} onClick={() => setPrefs(nextSort(prefs, key))}>
      {label}
      {prefs.sort === key ? (prefs.desc ? " ↓" : " ↑") : ""}
    </button>
  );

  // Opened from the host's page or the palette, whose control is gone, the keyboard would be
  // nowhere and the arrows would move nothing: the list takes it once it is drawn.
  const listShown = !!host && !error && !(loading && !entries.length);
  useFocusWhenLost(listRef, listShown);

  let body;
  if (!host)
    body = !hosts.length ? (
      <div className="empty">
        <h2>No hosts yet</h2>
        <p className="dim">Add a server on Hosts, then browse, download and upload its files here over SFTP.</p>
        <button className="btn" onClick={() => useView.getState().setView("hosts")}>
          Go to Hosts
        </button>
      </div>
    ) : (
      <div className="empty">
        <h2>Browse a host's files</h2>
        <p className="dim">{p("Pick a host on the left to open its home folder. Download files, drop files from Finder to upload, or open a shell in any folder.")}</p>
      </div>
    );
  else if (error)
    body = /needs interactive auth/.test(error) && savedPassword ? (
      <div className="empty" data-testid="files-error">
        <h2>{hostLabel} didn't take the saved password</h2>
        <p className="dim">Files signs in with the password saved for this host, and the host refused it. Change it in the host's settings, then try again.</p>
        <div className="row">
          <button className="btn" onClick={() => void load(host.id, path)}>
            Try again
          </button>
        </div>
      </div>
    ) : /needs interactive auth/.test(error) ? (
      <div className="empty" data-testid="files-error">
        <h2>{hostLabel} needs you to sign in first</h2>
        <p className="dim">Files connects without a password prompt. Open a shell to this host once and sign in (or add your SSH key to it), then try again.</p>
        <div className="row">
          <button className="btn primary" onClick={() => void useHosts.getState().connectHost(host.id)}>
            Open shell to sign in
          </button>
          <button className="btn" onClick={() => void load(host.id, path)}>
            Try again
          </button>
        </div>
      </div>
    ) : (
      <div className="empty" data-testid="files-error">
        <h2>Couldn't open {displayPath(path)}</h2>
        <p className="dim">The host answered with an error:</p>
        <pre className="error-text">{error}</pre>
        <div className="row">
          {back.length > 0 && (
            <button className="btn" onClick={goBack}>
              Back
            </button>
          )}
          <button className="btn" onClick={() => void load(host.id, path)}>
            Try again
          </button>
        </div>
      </div>
    );
  else if (loading && !entries.length)
    body = (
      <div className="skeleton-list">
        {[46, 30, 38, 52, 26, 42].map((w) => (
          <div key={w} className="skeleton-row" style={{ width: `${w}%` }} />
        ))}
      </div>
    );
  else {
    const empty = !shown.length && !edit;
    body = (
      <div
        className="file-list"
        role="grid"
        tabIndex={0}
        ref={listRef}
        data-testid="file-list"
        onKeyDown={listKey}
        onFocus={() => !cursor && shown[0] && setCursor(shown[0].name)}
        onContextMenu={(e) => {
          if ((e.target as HTMLElement).closest(".file-row")) return;
          openMenuAt(e, menuFor([]), e.currentTarget as HTMLElement, displayPath(path));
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
              <button className="link" onClick={() => setNameFilter("")}>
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
          const b = busy[busyKey(e.name)];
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
              onClick={(ev) => !editing && clickRow(ev, e)}
              onDoubleClick={() => !b && !editing && !folderLike(e) && openEntry(e)}
              onContextMenu={(ev) => {
                const list = selection.has(e.name) ? selectedEntries : [e];
                if (!selection.has(e.name)) setSelection(new Set([e.name]));
                openMenuAt(ev, menuFor(list), ev.currentTarget as HTMLElement, list.length > 1 ? `${list.length} items` : e.name);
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
                    <button className="btn ghost" aria-label="Copy path" onClick={(ev) => (ev.stopPropagation(), copyPath(displayPath(joinPath(path, e.name)), e.name))}>
                      {copied === e.name ? "✓" : "⧉"}
                    </button>
                    {folderLike(e) && !onlySftp && (
                      <button className="btn ghost" aria-label="Open shell here" onClick={(ev) => (ev.stopPropagation(), void shellHere(joinPath(path, e.name)))}>
                        ›_
                      </button>
                    )}
                    {downloadable(e) && (
                      <button className="btn ghost" aria-label="Download" data-testid="file-download" onClick={(ev) => (ev.stopPropagation(), void download([e]))}>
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

  const folders = shown.filter(folderLike).length;
  const footerLeft = selection.size && !edit ? null : loading ? "Loading…" : error ? "" : `${plural(shown.length, "item")}${folders ? ` · ${plural(folders, "folder")}` : ""}${!prefs.hidden && hiddenCount ? ` · ${hiddenCount} hidden` : ""}`;
  const dl = selectedEntries.filter(downloadable);

  return (
    <div className="files-view hosts-screen" data-testid="files-view">
      <aside className="hosts-side">
        <header className="side-head">
          <h2>
            Files <span className="dim">{hosts.length || ""}</span>
          </h2>
        </header>
        <input
          className="host-filter"
          value={hostFilter}
          placeholder={`Filter ${hosts.length} host${hosts.length === 1 ? "" : "s"}`}
          onChange={(e) => setHostFilter(e.target.value)}
        />
        <div className="host-list">
          {filteredHosts.map((h) => (
            <div
              key={h.id}
              className={`host-row-item${h.id === hostId ? " selected" : ""}`}
              data-testid="files-host"
              data-host-id={h.id}
              onClick={() => chooseHost(h.id)}
            >
              <span className="host-names">
                <strong>{h.label || h.hostname}</strong>
                <span className="dim">{addressOf(h)}</span>
              </span>
              {sessions.some((s) => s.kind === "ssh" && s.hostId === h.id) && <span className="dot ok" data-tip="A shell is open" />}
            </div>
          ))}
          {hostFilter.trim() && !filteredHosts.length && <p className="dim no-match">No host matches “{hostFilter.trim()}”.</p>}
        </div>
      </aside>
      <main className="files-main">
        {host && (
          <>
            <header className="files-head">
              <div>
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
              <button className="btn" data-tip="Copy this folder's path" onClick={() => copyPath(displayPath(path), "folder")}>
                {copied === "folder" ? "✓ Copied" : "Copy path"}
              </button>
              <button className="btn" data-testid="files-new-folder" data-tip={`A new folder here · ${keyLabel("⌘⇧N")}`} disabled={!canStartFolder} onClick={startNewFolder}>
                New folder
              </button>
              <button className="btn" data-testid="files-upload" data-tip={`Upload files here — or drop them on the list · ${keyLabel("⌘U")}`} disabled={!canStartFolder} onClick={() => void pickUploads()}>
                Upload…
              </button>
              {onlySftp ? (
                <span className="btn inert" aria-disabled data-tip="This server only allows file transfer">
                  Open shell here
                </span>
              ) : (
                <button className="btn" data-tip="A terminal on this host, in this folder" onClick={() => void shellHere(path)}>
                  Open shell here
                </button>
              )}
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
              <button className={`btn ghost${loading ? " spinning" : ""}`} aria-label="Refresh" onClick={() => void load(host.id, path)}>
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
                  <button className="link" onClick={() => void download(dl)}>
                    {dl.length === 1 ? "Download" : `Download ${dl.length}`}
                  </button>
                )}
                {selection.size === 1 && (
                  <button className="link" onClick={() => startRename([...selection][0])}>
                    Rename
                  </button>
                )}
                <button className="link danger" data-testid="files-delete" disabled={selectedEntries.some((e) => busy[busyKey(e.name)])} onClick={() => void remove([...selection])}>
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
            <span>{uploads ? `Uploading ${plural(uploads, "file")}…` : error ? "" : `Drop files here to upload to ${displayPath(path)}`}</span>
          </footer>
        )}
        {dragging && dropReady && <div className="drop-overlay">Drop to upload to {displayPath(path)}</div>}
      </main>
    </div>
  );
}

function EditField({ edit, setEdit, inputRef, commit, placeholder }: {
  edit: Edit;
  setEdit: (e: Edit | null) => void;
  inputRef: React.RefObject<HTMLInputElement | null>;
  commit: (quiet: boolean) => Promise<void>;
  placeholder: string;
}) {
  return (
    <span className="edit-field">
      <input
        ref={inputRef}
        data-testid="file-edit"
        value={edit.value}
        readOnly={edit.saving}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(e) => setEdit({ ...edit, value: e.target.value, error: null })}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") {
            e.preventDefault();
            void commit(false);
          } else if (e.key === "Escape") {
            e.preventDefault();
            setEdit(null);
          }
        }}
        onBlur={() => document.hasFocus() && void commit(true)}
      />
      {edit.saving && <span className="spinner" aria-label="Saving" />}
      {edit.error && (
        <small className="field-error" role="alert">
          {edit.error}
        </small>
      )}
    </span>
  );
}

