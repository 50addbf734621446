// An xterm.js terminal for the pages the benches run in an empty WebKitGTK window (bench/fresh-home/
// blank.c), the engine doing a page's work with nothing of the program's; loaded after xterm.js and
// its WebGL addon (web/node_modules/@xterm). Opened in `parent` and drawn by WebGL, as the program's
// terminals on screen are; given no parent it keeps only its buffer, as one of the program's never
// shown does, until it is drawn. Its renderer keeps its drawing buffer, as the program's terminals'
// do.
function floorTerminal(parent, options) {
  const term = new Terminal(options);
  let webgl = null;
  // Draws the terminal in `where` (opened there the first time) with a WebGL renderer of its own.
  const draw = (where) => {
    if (!term.element) term.open(where);
    webgl = new WebglAddon.WebglAddon(true);
    term.loadAddon(webgl);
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
      webgl?.dispose();
      term.dispose();
      parent?.remove();
    },
  };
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
