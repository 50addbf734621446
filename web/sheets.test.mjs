// @vitest-environment node
// The page's style sheets are bundled into one, so each applies to the whole page whichever view
// brought it: a selector that two sheets style takes, in both views, whatever the sheet bundled
// last says (the sign-in code's digits once took the type of a host's command box).
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";

const src = join(dirname(fileURLToPath(import.meta.url)), "src");
const sheets = readdirSync(src, { recursive: true, encoding: "utf8" }).filter((file) => file.endsWith(".css"));

/** The selectors a sheet styles, outside its at-rules, with their white space made one. */
function selectors(css) {
  const found = new Set();
  let depth = 0;
  let prelude = "";
  for (const c of css.replace(/\/\*[\s\S]*?\*\//g, "")) {
    if (c === "{") {
      if (depth === 0 && !prelude.trim().startsWith("@")) {
        for (const part of prelude.split(",")) found.add(part.trim().replace(/\s+/g, " "));
      }
      depth++;
      prelude = "";
    } else if (c === "}") {
      depth--;
      prelude = "";
    } else if (depth === 0) prelude += c;
  }
  return found;
}

it("styles each selector in one style sheet only", () => {
  const where = new Map();
  for (const file of sheets) for (const name of selectors(readFileSync(join(src, file), "utf8"))) where.set(name, [...(where.get(name) ?? []), file]);
  expect(sheets.length).toBeGreaterThan(5);
  expect([...where].filter(([, files]) => files.length > 1)).toEqual([]);
});
