// The page's floors (docs/architecture.md): a folder of src/ imports only its own floor's
// folders and those below, and no folder reaches itself again through others' imports.
// `make test` runs this: an import that climbs a floor fails naming the two files, a circle of
// folders naming the folders on it.

// Lowest first. Every folder of src/ not named here is a feature.
const FLOORS = [
  ["lib"],
  ["theme", "ipc"],
  ["common"],
  ["state"],
  null, // the features
  ["shell", "palette"],
];
const FEATURES = FLOORS.indexOf(null);
const named = FLOORS.filter(Boolean).flat();

const folders = (names) => `^src/(${names.join("|")})/`;
const TESTS = "\\.test\\.tsx?$";

// A folder below the features may import only its own floor and those below it.
const floorRules = FLOORS.slice(0, FEATURES).map((names, level) => ({
  name: `floor-${names.join("-")}`,
  comment: `${names.join(", ")} may import only from ${names.length > 1 ? "their" : "its"} own floor and those below`,
  severity: "error",
  from: { path: folders(names) },
  to: { path: "^src/[^/]+/", pathNot: folders(FLOORS.slice(0, level + 1).flat()) },
}));

module.exports = {
  forbidden: [
    ...floorRules,
    {
      name: "feature-climbs",
      comment: "a feature may not import the shell",
      severity: "error",
      from: { path: "^src/[^/]+/", pathNot: folders(named) },
      to: { path: folders(FLOORS.slice(FEATURES + 1).flat()) },
    },
    {
      name: "no-folder-circles",
      comment: "no folder reaches itself again through the imports of others",
      severity: "error",
      scope: "folder",
      from: { path: "^src/[^/]+$" },
      to: { circular: true, path: "^src/[^/]+$" },
    },
    {
      name: "chat-views-on-top",
      comment: "inside chat/, the views stand above the engine: the engine and the protocols do not import them",
      severity: "error",
      from: { path: "^src/chat/", pathNot: "^src/chat/views/" },
      to: { path: "^src/chat/views/" },
    },
    { name: "no-circles", comment: "no module imports itself through others", severity: "error", from: {}, to: { circular: true } },
  ],
  options: {
    // TypeScript 7 has no JavaScript API, so Babel strips the types before the imports are read;
    // swc only lets the checker take .ts and .tsx files in.
    babelConfig: { fileName: "babel.imports.cjs" },
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js"] },
    doNotFollow: { path: "node_modules" },
    // Tests and their fakes stand above every floor, as tests/ does for the back end.
    exclude: { path: ["node_modules", "\\.css$", TESTS, "^src/test/"] },
  },
};
