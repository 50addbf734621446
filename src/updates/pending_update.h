#pragma once
// The update found by the last check. Filled in by the updater module.

namespace caldrow {

struct PendingUpdate {};

}  // namespace caldrow
