#pragma once
// usage_daily, usage_hourly and claude_usage.

namespace caldrow {

class Dispatcher;

void register_usage_commands(Dispatcher& dispatcher);

}  // namespace caldrow
