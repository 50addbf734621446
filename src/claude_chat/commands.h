#pragma once
// The agent chat commands of the page.

namespace caldrow {

class Dispatcher;

void register_chat_commands(Dispatcher& dispatcher);

}  // namespace caldrow
