#pragma once
// The askpass service: ssh started for a host with a saved password (in a terminal, or behind the
// files view and the host checks) runs our script, which asks this process over a private socket.
// Only a registered ssh of the same user (or the ssh of a registered sftp or scp), carrying the
// token its start was given, asking the target's own password prompt, gets an answer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

class HostStore;
class StateRegistry;
struct Host;
struct ResolvedTarget;

// "caldrow-askpass.sh" in the data folder, and its fixed text.
std::filesystem::path askpass_script_path();
std::string askpass_script_text();

// "askpass.sock" in the data folder while that path is short enough for a socket address;
// else "caldrow-askpass-<uid>.sock" in a private folder of ours (private_folder).
std::filesystem::path askpass_socket_path();

// "/usr/bin/env" and the variables that point ssh at the script, the socket and the account.
// The terminal that starts the vector adds a token of its own for that start.
std::vector<std::string> askpass_env_argv(const std::string& account);

// Whether `prompt` is ssh's own password prompt for this host's target as ssh resolved it
// (`resolved`, from its config; the saved values when nothing was resolved): "<user>@<host>'s
// password: " or "(<user>@<host>) …password…". Prompts naming a jump host are refused first.
bool askpass_prompt_matches(const Host& host, const ResolvedTarget& resolved, std::string_view prompt);

// The saved password for a request, or nothing.
std::optional<std::string> answer_askpass(const HostStore& store, const std::string& account, std::string_view prompt);

// How long the socket service waits before it accepts again after `accept4` failed with
// `error`: not at all after an interruption or a connection its peer gave up; a pause after the
// rest (no descriptors or memory left), which would only fail again at once and spin a core.
std::chrono::milliseconds askpass_accept_pause(int error);

// Writes the script when its text changed and starts the socket service.
void start_askpass_service(StateRegistry& state);

// Starts the service for `store` with its socket at `socket_path` (tests); false when it
// couldn't listen.
bool start_askpass_service_at(const HostStore& store, const std::filesystem::path& socket_path);

}  // namespace caldrow
