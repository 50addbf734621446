// An xterm.js terminal for the pages the benches run in an empty WebKitGTK window (bench/fresh-home/
// blank.c), the engine doing a page's work with nothing of the program's; loaded after xterm.js, its
// WebGL addon (web/node_modules/@xterm) and the floor kit (bench/floor-kit: the program's own atlas
// cap and font faces). Opened in `parent` and drawn by WebGL, as the program's terminals on screen
// are, with the glyph atlas held to the program's pages; given no parent it keeps only its buffer,
// as one of the program's never shown does, until it is drawn. Its renderer keeps its drawing
// buffer, as the program's terminals' do. It draws with the faces the program's page declares,
// loaded up front, its glyphs redrawn as a face arrives, as the program's terminals do.
let floorFontsDeclared = false;
// Each terminal's loading of its stack's faces, settled or not.
const floorFontLoads = [];

function floorTerminal(parent, options) {
  if (!floorFontsDeclared) {
    FloorKit.declareFonts();
    floorFontsDeclared = true;
  }
  const term = new Terminal(options);
  let webgl = null;
  let alive = true;
  const redrawGlyphs = () => {
    if (!alive) return;
    term.clearTextureAtlas();
    term.refresh(0, term.rows - 1);
  };
  const stopFonts = FloorKit.onFontsLoaded(redrawGlyphs);
  const stack = term.options.fontFamily;
  const spec = `12px ${stack}`;
  const drewBefore = document.fonts.check(spec, "ač");
  const loaded = Promise.all([document.fonts.load(spec, "ač").catch(() => undefined), FloorKit.loadStackFaces(stack)]);
  floorFontLoads.push(loaded);
  loaded.then(() => {
    if (!alive) return;
    if (!drewBefore) {
      // Measured again with the faces in.
      term.options.fontFamily = "monospace";
      term.options.fontFamily = stack;
    }
    redrawGlyphs();
  });
  // Draws the terminal in `where` (opened there the first time) with a WebGL renderer of its own.
  const draw = (where) => {
    if (!term.element) term.open(where);
    webgl = new WebglAddon.WebglAddon(true);
    FloorKit.withFewAtlasPages(() => term.loadAddon(webgl));
  };
  if (parent) draw(parent);
  term.write("user@host:~$ ");
  return {
    term,
    draw,
    // Lets the renderer go; the emulator falls back to its own DOM renderer.
    release: () => {
      webgl?.dispose();
      webgl = null;
    },
    close: () => {
      alive = false;
      stopFonts();
      webgl?.dispose();
      term.dispose();
      parent?.remove();
    },
  };
}
// The families of the font faces the page has loaded once its terminals' faces are in: what they
// drew with, for the bench to say.
async function floorFaces() {
  await Promise.all(floorFontLoads);
  await document.fonts.ready;
  const loaded = [];
  document.fonts.forEach((face) => face.status === "loaded" && loaded.push(face.family.replace(/^"(.*)"$/, "$1")));
  return [...new Set(loaded)];
}

// The full collections the program's page asks for after it lets a terminal go (lib/collector), at
// the same delay and no more often; the floor's web process has the same module (the floor pages'
// run scripts build it). Answers the function that asks for one.
function floorCollector() {
  let collecting = null;
  let lastCollection = -Infinity;
  return function collectSoon() {
    if (collecting || !window.__CALDROW_COLLECT__) return;
    const at = Math.max(Date.now() + 2000, lastCollection + 15000);
    collecting = setTimeout(() => {
      collecting = null;
      lastCollection = Date.now();
      window.__CALDROW_COLLECT__();
    }, at - Date.now());
  };
}
