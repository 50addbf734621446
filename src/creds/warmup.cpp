#include "creds/warmup.h"

namespace caldrow {

void start_host_password_warmup(StateRegistry&) {}

}  // namespace caldrow
