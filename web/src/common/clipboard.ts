// The system clipboard: the back end's commands first, the shell's clipboard plugin as fallback.
import { invoke } from "../ipc/bridge";

export async function writeClipboard(text: string): Promise<boolean> {
  try {
    await invoke("write_clipboard_text", { text });
    return true;
  } catch {
    try {
      await invoke("plugin:clipboard-manager|write_text", { text });
      return true;
    } catch {
      return false;
    }
  }
}

/** The clipboard's text, or "" when there is none or it can't be read. */
export async function readClipboard(): Promise<string> {
  try {
    const t = await invoke<string>("read_clipboard_text");
    if (typeof t === "string") return t;
  } catch {
    // Fall through to the plugin.
  }
  try {
    const t = await invoke<string>("plugin:clipboard-manager|read_text");
    return typeof t === "string" ? t : "";
  } catch {
    return "";
  }
}
