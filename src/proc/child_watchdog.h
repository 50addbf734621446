#pragma once
// The watchdog that ends our children when this process ends in any way, a crash or kill -9
// included. It is a small process of its own, forked once; every child tells it its process
// group right after it starts (before it runs its program), and when its connection to us
// closes, which happens only once this process and every child still starting are gone, it
// sends TERM to every group it knows, waits a moment, and KILLs what is left.
//
// A parent-death signal would reach only the child itself (not what it started), and it follows
// the thread that started the child, not the process: children started from a pool thread that
// ends would die with it.

namespace caldrow {

// Forks the watchdog if it is not running yet. The program calls this first thing, while it is
// still small: the watchdog keeps a copy of the memory it was forked from.
void start_child_watchdog();

// The close-on-exec socket a starting child announces its process group on, starting the
// watchdog on first use; -1 when it could not be started (children then still run in groups of
// their own, which the stop paths reach, but a crash leaves them behind).
int child_watchdog_socket();

}  // namespace caldrow
