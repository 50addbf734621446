// The page's periodic work on one timer. Each job keeps its own period, but its runs fall on a grid
// of that period counted from one origin, so jobs whose periods meet (4 s, 5 s and 10 s every 20 s)
// run in the same wake, and their calls to the back end go out together. An idle page then wakes
// only when some job is due, and no more often than the separate timers would.
//
// While the window is in the background (lib/away) a job waits unless it was made to run there too;
// on return each job that fell due meanwhile runs once, then keeps its grid.
import { isAway, onAwayChange } from "./away";

interface Job {
  period: number;
  due: number;
  run: () => void;
  whileAway: boolean;
}

export interface JobOptions {
  /** Keep running while the window is in the background (work that tells the user of something). */
  whileAway?: boolean;
}

// A timer may fire a little before the time asked for; a job this close to due runs now rather than
// costing a wake of its own a moment later.
const EARLY_MS = 25;

const jobs = new Set<Job>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerDue = Infinity;
let followingAway = false;

const gridPointAfter = (t: number, period: number) => (Math.floor(t / period) + 1) * period;
const mayRun = (job: Job) => job.whileAway || !isAway();

function arm(): void {
  let next = Infinity;
  for (const job of jobs) if (mayRun(job)) next = Math.min(next, job.due);
  if (next === timerDue) return;
  if (timer) clearTimeout(timer);
  timer = null;
  timerDue = next;
  if (next !== Infinity) timer = setTimeout(fire, Math.max(0, next - Date.now()));
}

function fire(): void {
  timer = null;
  timerDue = Infinity;
  const now = Date.now();
  for (const job of [...jobs]) {
    if (!jobs.has(job) || !mayRun(job) || job.due > now + EARLY_MS) continue;
    job.due = gridPointAfter(Math.max(now, job.due), job.period);
    try {
      job.run();
    } catch (error) {
      console.error(error);
    }
  }
  arm();
}

/** Runs `run` every `period` ms (its first run at the next point of its grid, within one period);
 *  answers the stopper. */
export function every(period: number, run: () => void, options: JobOptions = {}): () => void {
  if (!followingAway) {
    followingAway = true;
    onAwayChange(arm);
  }
  const job: Job = { period, due: gridPointAfter(Date.now(), period), run, whileAway: options.whileAway ?? false };
  jobs.add(job);
  arm();
  return () => {
    jobs.delete(job);
    arm();
  };
}
