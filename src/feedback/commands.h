#pragma once

namespace caldrow {

class Dispatcher;

// feedback_send (asynchronous).
void register_feedback_commands(Dispatcher& dispatcher);

}  // namespace caldrow
