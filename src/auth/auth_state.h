#pragma once
// The account session and HTTP client. Filled in by the account module.

namespace caldrow {

struct AuthState {};

}  // namespace caldrow
