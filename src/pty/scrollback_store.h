#pragma once
// Scrollback rings of the terminals. Filled in by the terminals module.

namespace caldrow {

struct ScrollbackStore {};

}  // namespace caldrow
