#pragma once
// Scrollback rings of the terminals. Filled in by the terminals module.

namespace caldrow {

struct PtyState;

struct ScrollbackStore {};

// Saves the scrollback of every live terminal (ids copied under the PtyState lock, each saved
// without it); a failed save is skipped. Used by shutdown.
void save_all_scrollback(PtyState& ptys, ScrollbackStore& scrollback);

}  // namespace caldrow
