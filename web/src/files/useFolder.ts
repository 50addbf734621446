// The folder shown: which host and path, its entries as last listed, the back and forward
// history, and whether the host allows file transfer only. A listing that a later one overtook
// is dropped.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../ipc/bridge";
import type { RemoteEntry } from "../ipc/commands";
import { normalisePath, parentPath } from "./filesModel";

interface FolderEvents {
  /** Another folder is being opened: what belonged to the one shown goes. */
  onLeave: () => void;
  /** The shown folder was listed again in place. */
  onRelisted: (list: RemoteEntry[]) => void;
}

export function useFolder({ onLeave, onRelisted }: FolderEvents) {
  const [hostId, setHostId] = useState<string | null>(null);
  const [path, setPath] = useState(".");
  const [entries, setEntries] = useState<RemoteEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [back, setBack] = useState<string[]>([]);
  const [forward, setForward] = useState<string[]>([]);
  const [sftpOnly, setSftpOnly] = useState<Record<string, boolean>>({});
  const [nowSecs, setNowSecs] = useState(() => Date.now() / 1000);
  const requestNo = useRef(0);
  const where = useRef({ hostId, path });
  where.current = { hostId, path };

  useEffect(() => {
    const t = setInterval(() => setNowSecs(Date.now() / 1000), 60_000);
    return () => clearInterval(t);
  }, []);

  const askSftpOnly = (id: string) =>
    invoke<boolean>("sftp_only", { hostId: id }).then((v) => setSftpOnly((s) => ({ ...s, [id]: !!v })), () => undefined);

  async function load(id: string, to: string) {
    const target = normalisePath(to);
    const n = ++requestNo.current;
    setLoading(true);
    setError(null);
    setPath(target);
    setEntries([]);
    onLeave();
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
        onRelisted(list);
      }
    } catch {
      // The list stays as it was.
    }
  }

  /** Whether the folder shown is still the one `at` names. */
  const stillAt = (at: { hostId: string; path: string }) => where.current.hostId === at.hostId && where.current.path === at.path;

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

  return {
    hostId,
    path,
    entries,
    setEntries,
    loading,
    error,
    nowSecs,
    back,
    forward,
    onlySftp: !!(hostId && sftpOnly[hostId]),
    load,
    refreshInPlace,
    stillAt,
    chooseHost,
    openFolder,
    goBack,
    goForward,
    goUp,
  };
}
