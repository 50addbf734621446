#pragma once
// The live terminals. Filled in by the terminals module.

namespace caldrow {

struct PtyState {};

}  // namespace caldrow
