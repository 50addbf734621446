// @vitest-environment node
// The page's floors (.dependency-cruiser.cjs) are only as good as the checker's reading of them: each case builds a small
// tree and asks dependency-cruiser, with the project's own rules, what it finds wrong.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { cruise } from "dependency-cruiser";
import extractBabelConfig from "dependency-cruiser/config-utl/extract-babel-config";

const web = dirname(fileURLToPath(import.meta.url));
const config = createRequire(import.meta.url)(join(web, ".dependency-cruiser.cjs"));

let dir = "";
afterEach(() => rmSync(dir, { recursive: true, force: true }));

async function check(files) {
  dir = mkdtempSync(join(tmpdir(), "floors-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  const babelConfig = await extractBabelConfig(join(web, config.options.babelConfig.fileName));
  const { babelConfig: _named, ...options } = config.options;
  const result = await cruise(["src"], { ...options, baseDir: dir, validate: true, ruleSet: { forbidden: config.forbidden } }, { extensions: [".ts", ".tsx", ".js"] }, { babelConfig });
  if (typeof result.output === "string") throw new Error(result.output);
  const imports = result.output.modules.flatMap((m) => m.dependencies.filter((d) => d.resolved.startsWith("src/")).map((d) => `${m.source} → ${d.resolved}`));
  return { imports: imports.sort(), violations: result.output.summary.violations.map((v) => `${v.rule.name}: ${v.from} → ${v.to}`) };
}

const violations = async (files) => (await check(files)).violations;

const value = (name) => `export const ${name} = 1;\n`;

describe("the page's floors", () => {
  it("let each floor stand on the ones below, and a feature on another, one way", async () => {
    const found = await check({
        "src/lib/text.ts": value("text"),
        "src/common/Dialog.tsx": `import { text } from "../lib/text";\nexport const Dialog = () => <p>{text}</p>;\n`,
        "src/state/store.ts": `import { text } from "../lib/text";\nexport const store = text;\n`,
        "src/terminal/view.ts": `import { store } from "../state/store";\nexport const view = store;\n`,
        "src/chat/views/chat.ts": `import { view } from "../../terminal/view";\nexport const chat = view;\n`,
        "src/shell/AppShell.tsx": `import { chat } from "../chat/views/chat";\nimport { Dialog } from "../common/Dialog";\nexport const App = () => <Dialog key={chat} />;\n`,
    });
    expect(found.violations).toEqual([]);
    expect(found.imports).toEqual([
      "src/chat/views/chat.ts → src/terminal/view.ts",
      "src/common/Dialog.tsx → src/lib/text.ts",
      "src/shell/AppShell.tsx → src/chat/views/chat.ts",
      "src/shell/AppShell.tsx → src/common/Dialog.tsx",
      "src/state/store.ts → src/lib/text.ts",
      "src/terminal/view.ts → src/state/store.ts",
    ]);
  });

  it.each([
    ["a floor below the features reaching a feature, by a type alone", { "src/lib/a.ts": `import type { T } from "../chat/t";\nexport const a: T = 1;\n`, "src/chat/t.ts": "export type T = number;\n" }, ["floor-lib: src/lib/a.ts → src/chat/t.ts"]],
    ["the user interface's parts reaching the shared state", { "src/common/c.ts": `import { s } from "../state/s";\nexport const c = s;\n`, "src/state/s.ts": value("s") }, ["floor-common: src/common/c.ts → src/state/s.ts"]],
    ["a feature reaching the shell", { "src/chat/c.ts": `import { shell } from "../shell/s";\nexport const c = shell;\n`, "src/shell/s.ts": value("shell") }, ["feature-climbs: src/chat/c.ts → src/shell/s.ts"]],
    ["the chat engine reaching one of chat's views", { "src/chat/store.ts": `import { v } from "./views/v";\nexport const store = v;\n`, "src/chat/views/v.ts": value("v") }, ["chat-views-on-top: src/chat/store.ts → src/chat/views/v.ts"]],
    ["a chat protocol reaching one of chat's views", { "src/chat/codex/a.ts": `import { v } from "../views/v";\nexport const a = v;\n`, "src/chat/views/v.ts": value("v") }, ["chat-views-on-top: src/chat/codex/a.ts → src/chat/views/v.ts"]],
  ])("refuse %s, naming the two files", async (_case, files, expected) => {
    expect(await violations(files)).toEqual(expected);
  });

  it("let chat's views stand on its engine and protocols", async () => {
    const found = await violations({
      "src/chat/views/v.ts": `import { store } from "../store";\nimport { a } from "../codex/a";\nexport const v = store + a;\n`,
      "src/chat/store.ts": value("store"),
      "src/chat/codex/a.ts": value("a"),
    });
    expect(found).toEqual([]);
  });

  it("refuse two features leaning on each other, even through a sub-folder, naming the folders", async () => {
    const found = await violations({
      "src/chat/views/card.ts": `import { home } from "../../workspace/home";\nexport const card = home;\n`,
      "src/workspace/home.ts": `import { model } from "../chat/model";\nexport const home = model;\n`,
      "src/chat/model.ts": value("model"),
    });
    expect(found.filter((v) => v.startsWith("no-folder-circles")).sort()).toEqual(["no-folder-circles: src/chat → src/workspace", "no-folder-circles: src/workspace → src/chat"]);
  });
});
