#pragma once
// chat_search: the page's search over past chats (chat_search_cancel lives in the dispatcher).

namespace caldrow {

class Dispatcher;

void register_chat_search_commands(Dispatcher& dispatcher);

}  // namespace caldrow
