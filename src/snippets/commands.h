#pragma once

namespace caldrow {

class Dispatcher;

// snippet_list, snippet_create, snippet_update, snippet_delete (all synchronous).
void register_snippet_commands(Dispatcher& dispatcher);

}  // namespace caldrow
