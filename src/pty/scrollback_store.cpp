#include "pty/scrollback_store.h"

namespace caldrow {

// Placeholder until the terminals module keeps scrollback.
void save_all_scrollback(PtyState&, ScrollbackStore&) {}

}  // namespace caldrow
