#pragma once
// Live usage probes. Filled in by the usage-probe module.

namespace caldrow {

struct ProbeCache {};

}  // namespace caldrow
