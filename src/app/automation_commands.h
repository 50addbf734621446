#pragma once
// Commands that exist only in test builds (CALDROW_TEST_COMMANDS) running under automation
// (--automation): the end-to-end tests and the bridge benchmark use them to reach the back end's
// own paths.

namespace caldrow {

class Dispatcher;

// automation_echo {value}: answers the value.
// automation_emit {event, count, bytes}: answers null at once, then emits `count` events from a
// thread of its own, each {id: "automation", seq, data} with `data` the Base64 of `bytes` bytes.
void register_automation_commands(Dispatcher& dispatcher);

}  // namespace caldrow
