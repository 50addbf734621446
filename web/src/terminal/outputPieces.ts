// The emulator looks at the clock only between the pieces of output it is given, and parses on
// past its budget of a frame until the piece in hand is done: a fast program's 64 KiB read kept it
// parsing for 20-30 ms at a stretch, and every timer, frame and answer of the page waited
// meanwhile. Handed in smaller pieces it lets the page's loop turn on time. The pieces are views of
// the same bytes, and the emulator's decoder joins a character split between two of them.

/** The most bytes handed to the emulator at once by a terminal other than the one the user works
 *  in (that one is handed each read whole: see the view). */
export const PIECE_BYTES = 16 * 1024;

/** What of the emulator a write needs. */
export interface Writable {
  write(data: string | Uint8Array, callback?: () => void): void;
}

/** `bytes` in pieces of at most `size` bytes, in order; an empty chunk stays one (empty) piece. */
export function piecesOf(bytes: Uint8Array, size = PIECE_BYTES): Uint8Array[] {
  if (bytes.length <= size) return [bytes];
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) pieces.push(bytes.subarray(at, at + size));
  return pieces;
}

/** Writes `data` to the emulator in pieces of at most `size` bytes; `parsed` runs once, after the
 *  last of them. */
export function writeInPieces(term: Writable, data: string | Uint8Array, parsed?: () => void, size = PIECE_BYTES): void {
  if (typeof data === "string") return term.write(data, parsed);
  const pieces = piecesOf(data, size);
  pieces.forEach((piece, i) => term.write(piece, i === pieces.length - 1 ? parsed : undefined));
}
