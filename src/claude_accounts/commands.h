#pragma once
// The account commands of the page: list, add, remove and choose per workspace.

namespace caldrow {

class Dispatcher;

void register_claude_account_commands(Dispatcher& dispatcher);

}  // namespace caldrow
