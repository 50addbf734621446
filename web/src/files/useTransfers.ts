// What moves files between this computer and the host, and what deletes them: downloads, uploads
// (with the replace prompt), and deletes, each entry marked busy while its transfer runs.
import { useState } from "react";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import type { RemoteEntry } from "../ipc/commands";
import { platformText as p } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { deletePrompt, displayPath, folderLike, joinPath, kindOf, selectionAfterDelete } from "./filesModel";
import type { useFolder } from "./useFolder";

const lastPart = (path: string) => path.split("/").filter(Boolean).pop() ?? path;

interface TransfersOf {
  folder: ReturnType<typeof useFolder>;
  /** The entries shown, in order. */
  shown: RemoteEntry[];
  hostLabel: string;
  hasHost: boolean;
  /** A name is being edited: deleting waits. */
  editing: () => boolean;
  /** After a delete: the entry to select in place of the deleted ones. */
  selectAfterDelete: (name: string | null) => void;
}

export function useTransfers({ folder, shown, hostLabel, hasHost, editing, selectAfterDelete }: TransfersOf) {
  const { hostId, path, entries } = folder;
  const [busy, setBusy] = useState<Record<string, "Deleting" | "Downloading">>({});
  const [uploads, setUploads] = useState(0);
  const busyKey = (name: string) => `${hostId}\u0000${path}\u0000${name}`;
  /** What runs on an entry of the folder shown, if anything. */
  const busyWith = (name: string) => busy[busyKey(name)];
  const markBusy = (keys: string[], what: "Deleting" | "Downloading") =>
    setBusy((b) => ({ ...b, ...Object.fromEntries(keys.map((k) => [k, what])) }));
  const unmarkBusy = (keys: string[]) =>
    setBusy((b) => {
      const next = { ...b };
      for (const k of keys) delete next[k];
      return next;
    });

  async function download(list: RemoteEntry[]) {
    if (!hostId || !list.length) return;
    const at = path;
    const keys = list.map((e) => busyKey(e.name));
    markBusy(keys, "Downloading");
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
    unmarkBusy(keys);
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

  async function remove(names: string[]) {
    if (!hostId || editing()) return;
    const list = shown.filter((e) => names.includes(e.name) && !busyWith(e.name));
    if (!list.length) return;
    const prompt = deletePrompt(list, hostLabel);
    if (!(await request({ ...prompt, cancelLabel: "Cancel", danger: true }))) return;
    const at = { hostId, path };
    const keys = list.map((e) => busyKey(e.name));
    markBusy(keys, "Deleting");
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
    unmarkBusy(keys);
    if (deleted.size && folder.stillAt(at)) {
      const next = selectionAfterDelete(shown.map((e) => e.name), deleted);
      folder.setEntries((es) => es.filter((e) => !deleted.has(e.name)));
      selectAfterDelete(next);
      void folder.refreshInPlace();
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
      const on = hasHost ? ` on ${hostLabel}` : "";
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
      if (folder.stillAt(at)) void folder.refreshInPlace();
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

  return { busyWith, uploads, download, remove, upload, pickUploads };
}
