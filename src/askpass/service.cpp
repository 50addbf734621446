#include "askpass/service.h"

namespace caldrow {

void start_askpass_service(StateRegistry&) {}

}  // namespace caldrow
