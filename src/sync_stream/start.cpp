#include "sync_stream/start.h"

namespace caldrow {

void start_sync_stream(StateRegistry&) {}

}  // namespace caldrow
