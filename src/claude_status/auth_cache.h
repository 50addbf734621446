#pragma once
// Agent sign-in status caches. Filled in by the agent-status module.

namespace caldrow {

struct AuthCache {};

}  // namespace caldrow
