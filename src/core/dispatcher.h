#pragma once
// The command dispatcher: every named command of the page arrives here (on the main thread)
// and is matched exactly against the registered table. Synchronous commands answer before
// invoke_handler returns; asynchronous ones run as tasks on the pool and answer later.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "support/json.h"

namespace caldrow {

class StateRegistry;
class Emitter;
class TaskPool;

using Bytes = std::vector<std::uint8_t>;

// What the page sent: JSON text of the arguments, or a raw-bytes payload.
using Payload = std::variant<std::string, Bytes>;

// One answer per accepted invocation: on success `json` is the value, on failure it is the
// error sentence written as a JSON string.
struct Answer {
    bool ok = true;
    std::string json = "null";

    static Answer value(std::string json_text) { return {true, std::move(json_text)}; }
    static Answer error(std::string_view sentence);
};

using Responder = std::function<void(Answer)>;

struct Invocation {
    std::string name;
    Payload payload;
    Responder respond;
};

// What handlers get from the running program.
struct AppContext {
    StateRegistry& state;
    Emitter& events;
    TaskPool& pool;
};

// The arguments of one call, as handlers read them.
struct CommandInput {
    std::string_view command;
    const Json* args;  // null for a raw-bytes payload
    const Bytes* bytes;  // null for a JSON payload
};

enum class CommandKind { sync, async };

class Dispatcher {
public:
    using Runner = std::function<Answer(const CommandInput&, AppContext&)>;

    explicit Dispatcher(AppContext context) : context_(context) {}

    // Adds a command; a name registered twice, or outside 7..27 lower-case letters and
    // underscores, is a programming error that stops start-up.
    void add(std::string name, CommandKind kind, Runner runner);

    // Answers `invocation` (now or from a task) and returns true when its name is a command;
    // returns false, without answering, for any other name.
    bool invoke_handler(Invocation invocation);

    // invoke_handler, answering "Command <name> not found" for an unknown name.
    void dispatch(Invocation invocation);

    bool has(std::string_view name) const;
    std::vector<std::string> names() const;
    AppContext& context() { return context_; }

private:
    struct Entry {
        CommandKind kind;
        Runner runner;
    };
    AppContext context_;
    std::unordered_map<std::string, Entry> table_;
};

// Raised by chat_search_cancel and by every new search; a search stops when it moves.
std::atomic<std::uint64_t>& search_generation();

// Commands answered inside the dispatcher that belong to no other module.
void register_dispatcher_commands(Dispatcher& dispatcher);

}  // namespace caldrow
