// Naming in the list: a new folder's name, or an entry renamed in place; checked before it is
// sent, and the list updated at once when the host took it.
import { useEffect, useRef, useState } from "react";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import type { RemoteEntry } from "../ipc/commands";
import { checkName, folderLike, joinPath, renameSelection } from "./filesModel";
import type { useFolder } from "./useFolder";

export interface Edit {
  from: string | null;
  value: string;
  error: string | null;
  saving: boolean;
}

interface NameEditOf {
  folder: ReturnType<typeof useFolder>;
  /** A new folder can be made here: a listed folder is shown. */
  canStart: boolean;
  busy: (name: string) => unknown;
  /** The entry named is to be the one selected. */
  selectOnly: (name: string) => void;
  /** A name the host took: the list shows it (the filter and hidden files allowing). */
  reveal: (name: string) => void;
}

export function useNameEdit({ folder, canStart, busy, selectOnly, reveal }: NameEditOf) {
  const { hostId, path, entries } = folder;
  const [edit, setEdit] = useState<Edit | null>(null);
  const editRef = useRef<HTMLInputElement>(null);

  const startNewFolder = () => canStart && setEdit({ from: null, value: "", error: null, saving: false });
  const startRename = (name: string) => {
    if (busy(name)) return;
    selectOnly(name);
    setEdit({ from: name, value: name, error: null, saving: false });
  };
  /** The folder was listed again: a rename of an entry that is gone ends. */
  const relisted = (list: RemoteEntry[]) => setEdit((e) => (e?.from && !list.some((x) => x.name === e.from) ? null : e));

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
      const still = folder.stillAt(at);
      if (still && !quiet) setEdit({ ...edit, saving: false, error: String(e) });
      else {
        setEdit(null);
        toast.error(edit.from === null ? "Couldn't make the folder" : `Couldn't rename “${edit.from}”`, String(e));
      }
      return;
    }
    if (!folder.stillAt(at)) return;
    folder.setEntries((es) =>
      edit.from === null
        ? [...es, { name: value, isDir: true, size: 0, modified: Date.now() / 1000, kind: "dir", linkDir: false }]
        : es.map((e) => (e.name === edit.from ? { ...e, name: value } : e)),
    );
    selectOnly(value);
    reveal(value);
    setEdit(null);
    void folder.refreshInPlace();
  }

  return { edit, setEdit, editRef, startNewFolder, startRename, relisted, commit };
}
