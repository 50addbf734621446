#pragma once
// Registering commands: a handler is a plain function named like its command. Its parameters
// are, in any order, references to the managed state objects it needs (looked up by type, as are
// Emitter&, TaskPool& and StateRegistry&) and its arguments by value, which are read from the
// camelCase keys given at registration, in parameter order:
//
//     Result<Json> pty_write(PtyState& ptys, std::string id, std::string data);
//     table.sync("pty_write", {"id", "data"}, pty_write);
//
// Argument errors answer the dispatcher's sentences; a handler answers Result<T> (T convertible
// to Json; Result<void> answers null).
//
// This header includes the whole JSON library: include it only from the files that register
// commands.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/events.h"
#include "core/state.h"
#include "offload/offload.h"
#include "offload/pool.h"
#include "support/json_read.h"
#include "support/result.h"

namespace caldrow {

// ---- Reading one argument by key, with the dispatcher's sentences.

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
Result<T> read_arg(const CommandInput& input, std::string_view key) {
    if (!input.args) {
        return fail(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload",
            input.command, key));
    }
    const Json& args = *input.args;
    const Json* value = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) value = &*it;
    }
    if (!value) {
        if constexpr (is_optional<T>::value) return T{};
        return fail(fmt::format("command {} missing required key {}", input.command, key));
    }
    T out{};
    if (auto reason = read_value(*value, out)) {
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, input.command, *reason));
    }
    return out;
}

// ---- Turning a handler's answer into an Answer.

Answer answer_json(const Json& value);

template <class T>
Answer to_answer(Result<T>&& result) {
    if (!result) return Answer::error(result.error().message);
    if constexpr (std::is_void_v<T>) {
        return Answer::value("null");
    } else {
        return answer_json(Json(std::move(*result)));
    }
}

namespace detail {

template <class P>
constexpr bool is_injected = std::is_lvalue_reference_v<P> &&
                             !std::is_const_v<std::remove_reference_t<P>> &&
                             std::is_class_v<std::remove_reference_t<P>>;

template <class P>
std::remove_reference_t<P>& inject(AppContext& context) {
    using T = std::remove_reference_t<P>;
    if constexpr (std::is_same_v<T, Emitter>) return context.events;
    else if constexpr (std::is_same_v<T, TaskPool>) return context.pool;
    else if constexpr (std::is_same_v<T, StateRegistry>) return context.state;
    else return context.state.get<T>();
}

template <class... P>
constexpr std::size_t argument_count() {
    return (std::size_t{0} + ... + (is_injected<P> ? 0 : 1));
}

// The key index of parameter I: how many argument parameters come before it.
template <std::size_t I, class... P>
constexpr std::size_t key_index() {
    constexpr bool flags[] = {!is_injected<P>..., false};
    std::size_t n = 0;
    for (std::size_t k = 0; k < I; ++k) n += flags[k] ? 1 : 0;
    return n;
}

template <class R, class... P, std::size_t... I>
Answer call(R (*handler)(P...), const std::vector<std::string>& keys, const CommandInput& input,
            AppContext& context, std::index_sequence<I...>) {
    // Arguments are read in parameter order; the first failure answers.
    // Injected parameters store nothing (an abstract type such as Emitter cannot be held).
    std::tuple<std::optional<std::conditional_t<is_injected<P>, char, std::decay_t<P>>>...> values;
    std::optional<Error> failure;
    [[maybe_unused]] auto read_one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        using Param = std::tuple_element_t<J, std::tuple<P...>>;
        if constexpr (!is_injected<Param>) {
            if (failure) return;
            auto value = read_arg<std::decay_t<Param>>(input, keys[key_index<J, P...>()]);
            if (!value) failure = value.error();
            else std::get<J>(values).emplace(std::move(*value));
        }
    };
    (read_one(std::integral_constant<std::size_t, I>{}), ...);
    if (failure) return Answer::error(failure->message);

    [[maybe_unused]] auto pass = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> decltype(auto) {
        using Param = std::tuple_element_t<J, std::tuple<P...>>;
        if constexpr (is_injected<Param>) return inject<Param>(context);
        else return std::move(*std::get<J>(values));
    };
    return to_answer(handler(pass(std::integral_constant<std::size_t, I>{})...));
}

void check_keys(std::string_view command, std::size_t expected, std::size_t given);

}  // namespace detail

// Registers `handler` under `name` with its argument keys (camelCase, in parameter order).
template <class R, class... P>
void add_command(Dispatcher& dispatcher, std::string name, CommandKind kind,
                 std::vector<std::string> keys, R (*handler)(P...)) {
    detail::check_keys(name, detail::argument_count<P...>(), keys.size());
    dispatcher.add(std::move(name), kind,
                   [handler, keys = std::move(keys)](const CommandInput& input, AppContext& context) {
                       return detail::call(handler, keys, input, context,
                                           std::index_sequence_for<P...>{});
                   });
}

template <class R, class... P>
void sync_command(Dispatcher& dispatcher, std::string name, std::vector<std::string> keys,
                  R (*handler)(P...)) {
    add_command(dispatcher, std::move(name), CommandKind::sync, std::move(keys), handler);
}

template <class R, class... P>
void async_command(Dispatcher& dispatcher, std::string name, std::vector<std::string> keys,
                   R (*handler)(P...)) {
    add_command(dispatcher, std::move(name), CommandKind::async, std::move(keys), handler);
}

}  // namespace caldrow
