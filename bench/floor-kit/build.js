// Bundles kit.js into dist/kit.js, one script the floor pages load after xterm.js. The font files
// the page imports as URLs stay the package files themselves, named from a floor page
// (bench/<bench>/floor.html), which every floor page is.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { rolldown } from "../../web/node_modules/rolldown/dist/index.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");

const fileUrls = {
  name: "file-urls",
  async resolveId(source, importer) {
    if (!source.endsWith("?url")) return null;
    const file = await this.resolve(source.slice(0, -"?url".length), importer, { skipSelf: true });
    return file && `\0url:${file.id}`;
  },
  load(id) {
    if (!id.startsWith("\0url:")) return null;
    const fromPage = path.posix.join("../..", path.relative(root, id.slice("\0url:".length)).split(path.sep).join("/"));
    return `export default ${JSON.stringify(fromPage)};`;
  },
};

// Written aside and put in place whole: benches started together build it at once.
const out = path.join(here, "dist/kit.js");
const aside = `${out}.${process.pid}`;
const bundle = await rolldown({ input: path.join(here, "kit.js"), plugins: [fileUrls], logLevel: "warn" });
await bundle.write({ file: aside, format: "iife" });
await bundle.close();
fs.renameSync(aside, out);
