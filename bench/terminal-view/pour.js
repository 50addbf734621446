// The program's back end feeding an emulator, done inside a page: bytes in chunks of at most
// `chunk`, with no more than `high` given and not yet parsed, resuming at `low` or below, as the
// back end's reader does with the page's acknowledgements. Run in a page (as source, or imported
// by a page served over HTTP): it uses nothing but the emulator.

/** The back end's reader: READ_SIZE, PAUSE_MARK and RESUME_MARK of web/src/terminal/ptyBus.ts. */
export const BACK_END_FLOW = { chunk: 65536, high: 1024 * 1024, low: 768 * 1024 };

/** Writes `bytes` into `term` with that flow control; `done` runs once it has parsed them all. */
export function pour(term, bytes, { chunk, high, low }, done) {
  let pending = 0;
  let resume = null;
  let offset = 0;
  const pump = () => {
    while (offset < bytes.length && pending <= high) {
      const part = bytes.subarray(offset, offset + chunk);
      offset += part.length;
      pending += part.length;
      term.write(part, () => {
        pending -= part.length;
        if (resume && pending <= low) {
          const r = resume;
          resume = null;
          r();
        }
      });
    }
    if (offset < bytes.length) resume = pump;
    else term.write("", done);
  };
  pump();
}
