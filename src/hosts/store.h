#pragma once
// The host store. Filled in by the hosts module.

namespace caldrow {

class HostStore {};

}  // namespace caldrow
