#pragma once
// Running port forwards. Filled in by the forwards module.

namespace caldrow {

struct ForwardState {};

}  // namespace caldrow
