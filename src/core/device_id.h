#pragma once

#include <string>

namespace caldrow {

// This installation's identifier towards the account service, kept in "device-id".
std::string device_id();

}  // namespace caldrow
