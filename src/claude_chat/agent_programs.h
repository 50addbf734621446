#pragma once
// The agent programs a chat can run, how each is found on this machine, and Claude Code's
// argument list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_shared/workspace_env.h"
#include "support/result.h"

namespace caldrow {

// An agent other than Claude Code, run with fixed arguments that make it speak its protocol.
struct AgentSpec {
    std::string_view id;
    std::string_view program;
    std::vector<std::string_view> args;
};

// codex, gemini, copilot, opencode, qwen, goose, in this order.
const std::vector<AgentSpec>& agent_specs();
const AgentSpec* find_agent_spec(std::string_view id);

struct FoundProgram {
    std::string program;  // full path
    std::string path;     // PATH for the child
};

// `workspace_key` is the workspace id, "" for none (it keys the login-shell PATH cache).
Result<FoundProgram> find_claude_binary(const std::string& workspace_key, const std::string& shell,
                                        const PreparedEnv& prepared);
Result<FoundProgram> find_agent_binary(const AgentSpec& spec, const std::string& workspace_key,
                                       const std::string& shell, const PreparedEnv& prepared);

// Every entry must be an in-app tool name ("mcp__caldrow__" and 1 to 40 of "_" and a-z); the
// first that is not fails with "not a Caldrow tool: " and the entry quoted.
Result<void> check_allowed_tools(const std::vector<std::string>& tools);

struct ClaudeOptions {
    std::optional<std::string> permission_mode;
    std::vector<std::string> allowed_tools;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> resume;
};

// Whether this program runs with root's rights (Claude Code then refuses Bypass).
bool runs_as_root();

inline constexpr std::string_view kNoBypassAsRoot =
    "Bypass isn't available: Caldrow runs as root, and Claude Code refuses Bypass for root.";

// Claude Code's stream-JSON arguments for the options (which passed chat_start's checks). As
// root the Bypass switch is left out, and a Bypass start fails with kNoBypassAsRoot.
Result<std::vector<std::string>> claude_chat_args(const ClaudeOptions& options, bool as_root);

}  // namespace caldrow
