// The page's periodic work on one timer. Each job keeps its own period, but its runs fall on a grid
// of that period counted from one origin, so jobs whose periods meet (4 s, 5 s and 10 s every 20 s)
// run in the same wake, and their calls to the back end go out together. An idle page then wakes
// only when some job is due, and no more often than the separate timers would.

interface Job {
  period: number;
  due: number;
  run: () => void;
}

// A timer may fire a little before the time asked for; a job this close to due runs now rather than
// costing a wake of its own a moment later.
const EARLY_MS = 25;

const jobs = new Set<Job>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerDue = Infinity;

const gridPointAfter = (t: number, period: number) => (Math.floor(t / period) + 1) * period;

function arm(): void {
  let next = Infinity;
  for (const job of jobs) next = Math.min(next, job.due);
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
    if (!jobs.has(job) || job.due > now + EARLY_MS) continue;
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
export function every(period: number, run: () => void): () => void {
  const job: Job = { period, due: gridPointAfter(Date.now(), period), run };
  jobs.add(job);
  arm();
  return () => {
    jobs.delete(job);
    arm();
  };
}
