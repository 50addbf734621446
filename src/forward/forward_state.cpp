#include "forward/forward_state.h"

namespace caldrow {

// Placeholder until the forwards module runs forwards.
void stop_forwards(ForwardState&, std::optional<std::string>) {}

}  // namespace caldrow
