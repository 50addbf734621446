// An xterm.js terminal for the pages the benches run in an empty WebKitGTK window (bench/fresh-home/
// blank.c), the engine doing a page's work with nothing of the program's; loaded after xterm.js and
// its WebGL addon (web/node_modules/@xterm). Opened in `parent` and drawn by WebGL, as the program's
// terminals on screen are; given no parent it keeps only its buffer, as one of the program's never
// shown does. Its renderer keeps its drawing buffer, as the program's terminals' do.
function floorTerminal(parent, options) {
  const term = new Terminal(options);
  let webgl = null;
  if (parent) {
    term.open(parent);
    webgl = new WebglAddon.WebglAddon(true);
    term.loadAddon(webgl);
  }
  term.write("user@host:~$ ");
  return {
    term,
    close: () => {
      webgl?.dispose();
      term.dispose();
      parent?.remove();
    },
  };
}
