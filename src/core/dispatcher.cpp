/*
 * Keeps the table of commands and takes each invocation from its name to one answer. A known name
 * leads to its entry, whose runner gets the parsed payload either at once on the calling thread or
 * in a pool task. Exceptions and failures become error answers, so the page isn't left waiting.
 * Registration has to be finished before serving starts, because tasks keep pointers into the
 * table without a lock.
 */
#include "core/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "offload/offload.h"
#include "offload/pool.h"

namespace caldrow {
namespace {

constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 27;

// Digits and capitals are refused as well: "chat_search_cancel", with 18 characters, passes, while
// "search2" doesn't.
bool well_formed_name(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

// Runs a command with its payload parsed; a JSON text the shell could not have produced is
// read as "no object", which answers the missing-key sentence of the first argument.
Answer run(const std::string& name, const Payload& payload, const Dispatcher::Runner& runner,
           AppContext& context) {
    if (const auto* bytes = std::get_if<Bytes>(&payload)) {
        return runner(CommandInput{name, nullptr, bytes}, context);
    }
    const auto& text = std::get<std::string>(payload);
    // Parsing is told not to throw, so bad JSON comes back as a discarded value and is turned into
    // null. Empty text counts as {}, a call without arguments.
    Json args = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
    if (args.is_discarded()) args = Json();
    return runner(CommandInput{name, &args, nullptr}, context);
}

}  // namespace

Answer Answer::error(std::string_view sentence) {
    // Written as a JSON string, with quotes escaped. Invalid UTF-8 is replaced, since a strict
    // dump would throw while an error is being reported.
    return {false, Json(std::string(sentence)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::atomic<std::uint64_t>& search_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

void Dispatcher::add(std::string name, CommandKind kind, Runner runner) {
    if (!well_formed_name(name) || table_.contains(name)) {
        std::fprintf(stderr, "caldrow: dispatcher: cannot register command %s\n", name.c_str());
        std::abort();
    }
    table_.emplace(std::move(name), Entry{kind, std::move(runner)});
}

bool Dispatcher::has(std::string_view name) const {
    // The length is checked first, so an overlong name from the page isn't copied just to be
    // looked up.
    return name.size() >= kShortestName && name.size() <= kLongestName &&
           table_.contains(std::string(name));
}

std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    out.reserve(table_.size());
    for (const auto& [name, entry] : table_) out.push_back(name);
    return out;
}

bool Dispatcher::invoke_handler(Invocation invocation) {
    if (!has(invocation.name)) return false;
    const Entry& entry = table_.at(invocation.name);
    if (entry.kind == CommandKind::sync) {
        Answer answer;
        try {
            answer = run(invocation.name, invocation.payload, entry.runner, context_);
        } catch (const std::exception& e) {
            // A synchronous handler must not take the window down with it.
            answer = Answer::error(panic_sentence(0, std::string(e.what())));
        }
        // Outside the try block, so an exception from the responder can't lead to a second answer.
        invocation.respond(std::move(answer));
        return true;
    }
    const Runner* runner = &entry.runner;  // the table never changes once serving
    // The task uses `this` and `runner` after this call has returned, so the dispatcher must
    // outlive the pool's tasks. The invocation moves in, because the caller's is gone by then.
    context_.pool.spawn([this, runner, invocation = std::move(invocation)](std::uint64_t id) mutable {
        auto guarded = [&]() -> Result<Answer> {
            return run(invocation.name, invocation.payload, *runner, context_);
        };
        auto answer = run_guarded<Result<Answer>>(id, guarded);
        invocation.respond(answer ? std::move(*answer) : Answer::error(answer.error().message));
    });
    return true;
}

void Dispatcher::dispatch(Invocation invocation) {
    const std::string name = invocation.name;
    // Copied before the move: invoke_handler takes the invocation even when it refuses the name,
    // and the refusal still has to be answered.
    Responder respond = invocation.respond;
    if (!invoke_handler(std::move(invocation))) {
        respond(Answer::error(fmt::format("Command {} not found", name)));
    }
}

// ---- command.h

Answer answer_json(const Json& value) {
    return Answer::value(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace detail {
void check_keys(std::string_view command, std::size_t expected, std::size_t given) {
    // A command whose function takes two arguments but is given one key stops the program here, as
    // the mismatch lies in the code and not in what the page sent.
    if (expected != given) {
        std::fprintf(stderr, "caldrow: dispatcher: %.*s takes %zu arguments but %zu keys were given\n",
                     static_cast<int>(command.size()), command.data(), expected, given);
        std::abort();
    }
}
}  // namespace detail

// ---- commands answered inside the dispatcher

namespace {
Result<Json> chat_search_cancel() {
    // A running search sees that the number differs from the one it started with; the value itself
    // doesn't matter.
    search_generation().fetch_add(1, std::memory_order_seq_cst);
    return Json();
}
}  // namespace

void register_dispatcher_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "chat_search_cancel", {}, chat_search_cancel);
}

}  // namespace caldrow
