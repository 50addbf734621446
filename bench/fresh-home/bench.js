// The web process of a fresh Home beside an empty WebKitGTK window (bench/fresh-home/blank.c) in the
// same run and with the same engine settings: PSS moves with what other programs share, so the page's
// own cost is the difference. Also the faces the Home loaded: those it doesn't need wait until used.
import { inLaterStart } from "../idle/later-start.js";
import { anonymousMb, distinctMb, engineSettings, privateParts, pssMb, sleep, tree, ussMb } from "../idle/procs.js";
import { describeSettings, openBlank, webProcessOf } from "./blank.js";

const ROUNDS = 2;
// Start-up work over, as in bench/idle.
const SETTLE_MS = 25_000;
const TARGET = { pss: 250 };

function figures(root) {
  const web = webProcessOf(root);
  const pids = tree(root);
  return {
    pss: pids.reduce((s, p) => s + pssMb(p), 0),
    webPss: pssMb(web),
    webUss: ussMb(web),
    webAnonymous: anonymousMb(web),
    jsHeap: privateParts(web).jsHeap,
    webDistinct: distinctMb([web]),
  };
}

async function blankPage(settings) {
  const blank = await openBlank(settings);
  try {
    await sleep(SETTLE_MS);
    return figures(blank.pid);
  } finally {
    await blank.close();
  }
}

const fmt = (n, d = 1) => (n === null ? "-" : n.toFixed(d));
const line = (label, r) =>
  console.log(
    `  ${label}: PSS ${fmt(r.pss, 0)} MB all processes; web process PSS ${fmt(r.webPss)} MB, USS ${fmt(r.webUss)} MB, anonymous ${fmt(r.webAnonymous)} MB, JS heap ${fmt(r.jsHeap)} MB, ${fmt(r.webDistinct, 0)} MB of pages counted once`,
  );

const homes = [];
const blanks = [];
let settings = {};
for (let round = 1; round <= ROUNDS; round++) {
  console.log(`round ${round}:`);
  await inLaterStart(async (app) => {
    await app.freshHome();
    await sleep(SETTLE_MS);
    const home = figures(app.pid);
    settings = engineSettings(app.pid);
    const fonts = await app.script(`return [...document.fonts].filter((f) => f.status !== "unloaded").map((f) => f.family)`);
    homes.push(home);
    line("fresh Home", home);
    console.log(`      fonts loaded: ${[...new Set(fonts)].join(", ")}`);
  });
  const blank = await blankPage(settings);
  blanks.push(blank);
  line(`empty WebKitGTK window (${describeSettings(settings)})`, blank);
}

const best = (rows, key) => Math.min(...rows.map((r) => r[key]));
console.log("against the targets:");
console.log(`  PSS on a fresh Home: ${fmt(best(homes, "pss"), 0)} MB (target <= ${TARGET.pss} MB; an empty WebKitGTK window ${fmt(best(blanks, "pss"), 0)} MB)`);
// Anonymous memory and the JS heap are the page's own; PSS and USS also move with how many other
// programs map the engine's libraries at the moment.
for (const [key, label] of [["webPss", "web process PSS"], ["webUss", "web process USS"], ["webAnonymous", "web process anonymous memory"], ["jsHeap", "JS heap"]]) {
  console.log(`  ${label} over the empty window: ${fmt(best(homes, key) - best(blanks, key))} MB`);
}
