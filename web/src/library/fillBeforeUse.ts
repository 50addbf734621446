// A saved prompt with placeholders asks for their values wherever it is taken (a chat's "/", the
// prompts palette, a terminal's menu), as the Library does: one request at a time.
import { create } from "zustand";
import { fillPlaceholders, placeholdersOf, type Placeholder } from "./placeholders";

export interface FillRequest {
  title: string;
  text: string;
  holes: Placeholder[];
  resolve: (filled: string | null) => void;
}

export const useFillRequest = create<{ current: FillRequest | null }>()(() => ({ current: null }));

/** The text with its placeholders filled by the user, or at once when it has none; null when cancelled. */
export function fillBeforeUse(title: string, text: string): Promise<string | null> {
  const holes = placeholdersOf(text);
  if (!holes.length) return Promise.resolve(text);
  useFillRequest.getState().current?.resolve(null);
  return new Promise((resolve) =>
    useFillRequest.setState({
      current: {
        title,
        text,
        holes,
        resolve: (filled) => {
          useFillRequest.setState({ current: null });
          resolve(filled);
        },
      },
    }),
  );
}

/** Finishes the open request with these values (an empty one takes its default). */
export function finishFill(req: FillRequest, values: Record<string, string>): void {
  req.resolve(fillPlaceholders(req.text, values));
}
