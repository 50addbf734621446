/*
 * Finds the agent programs on this machine and builds the command line of a Claude Code chat. Both
 * finders go through look_up, which takes the PATH from the login shell or, failing that, from the
 * prepared environment, and searches it along with the home folder. They answer the program's full
 * path and the PATH its child should run with. The argument builder is separate from the search:
 * it checks the options that can be refused and turns the rest into flags.
 */
#include "claude_chat/agent_programs.h"

#include <unistd.h>

#include <fmt/core.h>

#include "core/data_dir.h"
#include "pty/login_path.h"
#include "support/pretty_json.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr std::string_view kInstallPage = "https://docs.anthropic.com/en/docs/claude-code/setup";
constexpr std::string_view kToolPrefix = "mcp__caldrow__";

// Empty when the prepared environment has no PATH; if it had several, the last would win.
std::string fallback_path(const PreparedEnv& prepared) {
    std::string out;
    for (const auto& [name, value] : prepared.env) {
        if (name == "PATH") out = value;
    }
    return out;
}

std::optional<fs::path> known_home() {
    fs::path home = home_dir();
    if (home.empty()) return std::nullopt;
    return home;
}

// Keeps the PATH that was searched and whether the login shell supplied it, because the callers
// need the first for the child and the second for the error text.
struct Lookup {
    std::optional<fs::path> found;
    std::string path;
    bool probed = false;
};

Lookup look_up(const std::string& name, const std::string& workspace_key, const std::string& shell,
               const PreparedEnv& prepared, bool with_local_install) {
    Lookup out;
    auto probed = login_shell_path(workspace_key, shell, prepared);
    out.probed = probed.has_value();
    out.path = probed ? *probed : fallback_path(prepared);
    auto home = known_home();
    std::vector<fs::path> extra;
    // Claude Code's local install folder may not be on the PATH, so it is offered as an extra
    // candidate, for that program only.
    if (with_local_install && home) extra.push_back(*home / ".claude/local/claude");
    out.found = find_agent_program(name, out.path, home, extra);
    return out;
}

// For example, "mcp__caldrow__open_tab" passes, while the bare prefix, a digit, a capital or a
// 41st character after the prefix fails.
bool is_tool_name(std::string_view name) {
    if (!name.starts_with(kToolPrefix)) return false;
    auto rest = name.substr(kToolPrefix.size());
    if (rest.empty() || rest.size() > 40) return false;
    for (char c : rest) {
        if (c != '_' && (c < 'a' || c > 'z')) return false;
    }
    return true;
}

}  // namespace

const std::vector<AgentSpec>& agent_specs() {
    static const std::vector<AgentSpec> specs = {
        {"codex", "codex", {"app-server"}}, {"gemini", "gemini", {"--acp"}},
        {"copilot", "copilot", {"--acp"}},  {"opencode", "opencode", {"acp"}},
        {"qwen", "qwen", {"--acp"}},        {"goose", "goose", {"acp"}},
    };
    return specs;
}

// The pointer leads into the static list, so it stays valid after the call; an unknown id gives
// nullptr.
const AgentSpec* find_agent_spec(std::string_view id) {
    for (const auto& spec : agent_specs()) {
        if (spec.id == id) return &spec;
    }
    return nullptr;
}

Result<FoundProgram> find_claude_binary(const std::string& workspace_key, const std::string& shell,
                                        const PreparedEnv& prepared) {
    auto lookup = look_up("claude", workspace_key, shell, prepared, true);
    if (!lookup.found) {
        // Only a PATH the login shell really gave supports saying that the program isn't
        // installed. Without it the search was narrower, so the other message suggests trying
        // again.
        if (lookup.probed) {
            return fail(fmt::format("Claude Code isn't installed (no `claude` on your PATH). Install it from {}, "
                                    "then try again.",
                                    kInstallPage));
        }
        return fail(
            "Couldn't find Claude Code. Your shell's setup didn't finish in time, so Caldrow looked only in the "
            "usual places — try again. If it's installed somewhere else, open a terminal here, run `which claude`, "
            "and check that your shell finds it.");
    }
    return FoundProgram{path_text(*lookup.found), path_with_program_dir(*lookup.found, lookup.path)};
}

Result<FoundProgram> find_agent_binary(const AgentSpec& spec, const std::string& workspace_key,
                                       const std::string& shell, const PreparedEnv& prepared) {
    auto lookup = look_up(std::string(spec.program), workspace_key, shell, prepared, false);
    // A short code and the agent's id, as in "agent-missing: codex", where the Claude Code finder
    // answers full sentences.
    if (!lookup.found) return fail(fmt::format("agent-missing: {}", spec.id));
    return FoundProgram{path_text(*lookup.found), path_with_program_dir(*lookup.found, lookup.path)};
}

Result<void> check_allowed_tools(const std::vector<std::string>& tools) {
    for (const auto& tool : tools) {
        if (!is_tool_name(tool)) return fail("not a Caldrow tool: " + json_quote(tool));
    }
    return {};
}

bool runs_as_root() { return ::geteuid() == 0; }

Result<std::vector<std::string>> claude_chat_args(const ClaudeOptions& options, bool as_root) {
    std::vector<std::string> args = {"--output-format",   "stream-json", "--verbose", "--input-format",
                                     "stream-json",       "--include-partial-messages",
                                     "--permission-prompt-tool", "stdio"};
    // Claude Code ends at once when root asks for Bypass in any form, so a root chat can't offer it.
    if (as_root && options.permission_mode == "bypassPermissions") return fail(std::string(kNoBypassAsRoot));
    // This only makes Bypass available to the chat; the mode it starts in comes from
    // --permission-mode below.
    if (!as_root) args.emplace_back("--allow-dangerously-skip-permissions");
    if (options.permission_mode) args.insert(args.end(), {"--permission-mode", *options.permission_mode});
    if (!options.allowed_tools.empty()) {
        // Checked before joining: a passing name holds only a-z and "_", so it can't contain a
        // comma and split into two entries of the list.
        if (auto checked = check_allowed_tools(options.allowed_tools); !checked) return std::unexpected(checked.error());
        std::string joined;
        // The comma goes before each name but the first, so two tools become one argument of the
        // form "first,second".
        for (const auto& tool : options.allowed_tools) joined += (joined.empty() ? "" : ",") + tool;
        args.insert(args.end(), {"--allowedTools", joined});
    }
    if (options.model) args.insert(args.end(), {"--model", *options.model});
    if (options.effort) args.insert(args.end(), {"--effort", *options.effort});
    if (options.resume) args.insert(args.end(), {"--resume", *options.resume});
    return args;
}

}  // namespace caldrow
