#pragma once
// Running port forwards. Filled in by the forwards module.

#include <optional>
#include <string>

namespace caldrow {

struct ForwardState {};

// Stops the running forwards of one workspace, or every one with nothing.
void stop_forwards(ForwardState& forwards, std::optional<std::string> workspace_id);

}  // namespace caldrow
