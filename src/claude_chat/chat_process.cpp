/*
 * Puts an agent program on three new pipes and hands back our ends with its pid. The child's ends
 * stay owned by the local pipes and close when the spawn function returns, so our reads can see
 * end of file once the agent's side is closed.
 */
#include "claude_chat/chat_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "proc/child_start.h"

namespace caldrow {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // The flag goes on as the pipe is made, so a child another thread starts meanwhile can't carry
    // an end into its program and keep the pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail_os(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Result<ChatProcess> spawn_chat_process(const std::string& program, const std::vector<std::string>& args,
                                       const EnvPairs& env, const std::optional<std::string>& cwd) {
    auto couldnt = [&](int code) { return fail("couldn't start " + program + ": " + os_error_text(code)); };
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err) return couldnt(errno);

    ChildStart start;
    start.executable = program;
    start.argv.push_back(program);
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    for (const auto& [name, value] : env) start.env.push_back(name + "=" + value);
    start.cwd = cwd;
    // Crosswise: the child reads what we write and writes what we read.
    start.streams = {in->read.get(), out->write.get(), err->write.get()};
    // An agent's tool shell leads a session of its own: what it starts ends with the agent only so.
    auto child = start_child_tree(std::move(start));
    if (!child) return couldnt(child.error().os_error);
    return ChatProcess{child->pid, std::move(child->reaper_words), std::move(in->write), std::move(out->read),
                       std::move(err->read)};
}

}  // namespace caldrow
