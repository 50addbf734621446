// How the import checker (.dependency-cruiser.cjs) reads TypeScript: Babel strips the types, but
// first every type-only import is made an ordinary one, since a type taken from a folder leans
// on that folder as much as a value does.
// (It runs on entering the program, before the TypeScript preset drops them.)
const asValue = (node) => {
  if (node.importKind === "type") node.importKind = "value";
  if (node.exportKind === "type") node.exportKind = "value";
};
const keepTypeImports = () => ({
  visitor: {
    Program(program) {
      program.traverse({
        "ImportDeclaration|ExportNamedDeclaration|ExportAllDeclaration"(path) {
          asValue(path.node);
          for (const specifier of path.node.specifiers ?? []) asValue(specifier);
        },
      });
    },
  },
});

module.exports = {
  plugins: [keepTypeImports],
  presets: [
    ["@babel/preset-typescript", { isTSX: true, allExtensions: true, onlyRemoveTypeImports: true }],
    ["@babel/preset-react", { runtime: "automatic" }],
  ],
};
