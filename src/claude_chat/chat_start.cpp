/*
 * Turns a page's request into a running agent with a table entry, or into the adoption of a chat
 * that already runs. The request is validated whole before anything is touched, and a failure
 * before the spawn leaves no process behind. After the spawn the pieces are shared out: the table
 * owns the session, and the writer, the collector and the relay each take one pipe, joined to the
 * session through the input queue, the flow and the outlet.
 */
#include "claude_chat/chat_start.h"

#include <array>
#include <filesystem>

#include "claude_chat/agent_programs.h"
#include "claude_chat/chat_process.h"
#include "claude_chat/chat_state.h"
#include "claude_chat/folder_trust.h"
#include "claude_chat/relay.h"
#include "claude_chat/shared_config.h"
#include "claude_chat/transcripts.h"
#include "claude_shared/config_dirs.h"
#include "claude_shared/status_line.h"
#include "claude_shared/workspace_env.h"
#include "core/atomic_write.h"
#include "support/ids.h"
#include "support/path_checks.h"
#include "support/pretty_json.h"
#include "support/text.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

// Takes 1 to 100 bytes of ASCII letters, digits and -.:[]_ and nothing else, so a name with a
// space, a slash or a quote is refused before it becomes a program argument. The ranges are
// spelled out, so the locale has no say.
bool is_model_name(std::string_view text) {
    if (text.empty() || text.size() > 100) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-.:[]_").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& choices) {
    for (auto choice : choices) {
        if (text == choice) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 7> kPermissionModes = {"default", "acceptEdits",      "plan",  "bypassPermissions",
                                                              "dontAsk", "auto", "manual"};
constexpr std::array<std::string_view, 5> kEfforts = {"low", "medium", "high", "xhigh", "max"};

// 65,536 bytes; options of exactly that size still pass.
constexpr std::size_t kMaxAdapterOptions = 64 * 1024;

// The value goes out as a quoted JSON string, so an empty one can still be seen in the message:
// invalid model: "".
std::unexpected<Error> invalid(std::string_view what, std::string_view value) {
    return fail(std::string(what) + ": " + json_quote(value));
}

// Answers the first fault found. An absent optional passes; a present one must be valid even when
// the agent that runs has no use for it.
Result<void> validate(const ChatStartRequest& r) {
    if (r.agent && *r.agent != "claude" && !find_agent_spec(*r.agent)) return invalid("unknown agent", *r.agent);
    if (!is_valid_id(r.id)) return invalid("invalid chat id", r.id);
    if (!is_valid_id(r.token)) return invalid("invalid start token", r.token);
    if (r.workspace_id && !is_valid_id(*r.workspace_id)) return invalid("invalid workspace id", *r.workspace_id);
    if (r.resume && !is_session_id(*r.resume)) return invalid("invalid session id", *r.resume);
    if (r.model && !is_model_name(*r.model)) return invalid("invalid model", *r.model);
    if (r.permission_mode && !one_of(*r.permission_mode, kPermissionModes)) {
        return invalid("invalid permission mode", *r.permission_mode);
    }
    if (r.effort && !one_of(*r.effort, kEfforts)) return invalid("invalid effort level", *r.effort);
    if (r.account && !parse_account_key(*r.account)) return invalid("invalid account", *r.account);
    if (r.adapter_options && r.adapter_options->size() > kMaxAdapterOptions) return fail("adapter options too large");
    // Checked for every agent, so a bad list never depends on which program happens to run.
    if (r.allowed_tools) return check_allowed_tools(*r.allowed_tools);
    return {};
}

// Step of the Claude folder: the folder a Claude chat of the workspace uses, or the failure.
Result<fs::path> claude_config_dir(const ChatStartRequest& r, const Workspace& workspace) {
    // Three cases: no account leaves the choice to workspace_config_dir; "ws:" with this
    // workspace's own id names its own folder, made here if need be; another key is looked up, and
    // fails when it leads to no folder.
    if (!r.account) return workspace_config_dir(workspace.id);
    if (*r.account == "ws:" + workspace.id) {
        fs::path dir = workspace_claude_dir(workspace.id);
        if (auto made = create_data_folders(dir); !made) return std::unexpected(made.error());
        return dir;
    }
    if (auto dir = account_config_dir(*r.account)) return *dir;
    return fail("account-gone: " + *r.account);
}

}  // namespace

Result<ChatStarted> start_chat(const ChatStartRequest& r, ChatState& chats, const WorkspaceStore& store,
                               Emitter& events) {
    if (auto valid = validate(r); !valid) return std::unexpected(valid.error());
    // Tried before the rest is prepared, since an adopted chat needs none of it. When nothing is
    // adopted the start goes on as a fresh one, and the check for a running chat below refuses it
    // if the id is still in the table.
    if (r.adopt) {
        if (auto adopted = chats.adopt(r.id, r.workspace_id, r.token, events))
            return ChatStarted{.resumed = true, .working = adopted->working, .journal = std::move(adopted->journal)};
    }
    // Null stands for Claude from here on: validate has already refused a name without a spec.
    const AgentSpec* spec = r.agent && *r.agent != "claude" ? find_agent_spec(*r.agent) : nullptr;
    const bool claude = spec == nullptr;
    if (chats.contains(r.id)) return fail("chat already running: " + r.id);

    const std::string shell = user_shell();
    std::optional<Workspace> workspace;
    if (r.workspace_id) workspace = find_workspace(store, *r.workspace_id);
    PreparedEnv prepared = prepare_workspace_env(workspace, r.cwd, shell);
    if (prepared.cwd && !is_folder(*prepared.cwd)) return fail("missing-folder: " + *prepared.cwd);

    std::optional<fs::path> config_dir;
    EnvPairs extra_env;
    // Without a workspace no CLAUDE_CONFIG_DIR is added here, and Claude takes what the
    // environment built below gives it.
    if (claude && workspace) {
        auto dir = claude_config_dir(r, *workspace);
        if (!dir) return std::unexpected(dir.error());
        config_dir = *dir;
        (void)install_status_line(*config_dir);
        share_ide_and_memory(*config_dir);
        extra_env.emplace_back("CLAUDE_CONFIG_DIR", path_text(*config_dir));
        if (r.resume) {
            auto adopted = adopt_resumed_session(resume_search_dirs(workspace->id), *config_dir, *r.resume);
            if (!adopted) return std::unexpected(adopted.error());
        }
    }

    const std::string workspace_key = r.workspace_id.value_or("");
    FoundProgram found;
    std::vector<std::string> args;
    if (claude) {
        auto program = find_claude_binary(workspace_key, shell, prepared);
        if (!program) return std::unexpected(program.error());
        found = std::move(*program);
        auto claude_args = claude_chat_args(ClaudeOptions{r.permission_mode, r.allowed_tools.value_or(std::vector<std::string>{}),
                                                          r.model, r.effort, r.resume},
                                            runs_as_root());
        if (!claude_args) return std::unexpected(claude_args.error());
        args = std::move(*claude_args);
        if (config_dir) {
            auto shared = shared_claude_config(*config_dir, prepared.cwd);
            args.insert(args.end(), shared.begin(), shared.end());
        }
    } else {
        auto program = find_agent_binary(*spec, workspace_key, shell, prepared);
        if (!program) return std::unexpected(program.error());
        found = std::move(*program);
        args.assign(spec->args.begin(), spec->args.end());
    }

    // Applied in order: the workspace's variables over our own, then the chosen Claude folder,
    // then the PATH the program was found with, so the last two come after anything the workspace
    // sets for them.
    EnvPairs env = process_environment();
    apply_env_pairs(env, prepared.env);
    apply_env_pairs(env, extra_env);
    apply_env_pairs(env, {{"PATH", found.path}, {"CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING", "true"}});

    if (claude && prepared.cwd && prepared.cwd->starts_with('/')) {
        // The last step before the spawn, so a finding stops the start while there is no process
        // to end.
        if (auto finding = check_folder_trust(*prepared.cwd, r.trusted)) {
            return fail("folder-untrusted: " + finding->file + ": " + finding->what);
        }
    }

    auto process = spawn_chat_process(found.program, args, env, prepared.cwd);
    if (!process) return std::unexpected(process.error());

    auto session = std::make_unique<ChatSession>();
    session->input = std::make_shared<InputQueue>();
    session->flow = std::make_shared<ChatFlow>();
    // A journal is kept just for an agent other than Claude whose page sent adapter options;
    // options sent with Claude are dropped.
    session->outlet = !claude && r.adapter_options ? std::make_shared<ChatOutlet>(r.token, *r.adapter_options)
                                                   : std::make_shared<ChatOutlet>(r.token);
    // Copied out, like the serial, before the session moves into the table: from then on another
    // thread may take the session and destroy it.
    auto flow = session->flow;
    auto outlet = session->outlet;
    session->workspace_id = r.workspace_id;
    session->pid = process->pid;
    session->reaper_words = std::move(process->reaper_words);
    session->serial = next_chat_serial();
    const std::uint64_t serial = session->serial;
    pipe_writer_thread(session->input, std::move(process->stdin_pipe));
    // A concurrent start of the same id loses its entry here; its process is left to end on
    // its own once its input closes.
    chats.insert(r.id, std::move(session));

    auto tail = std::make_shared<StderrTail>();
    start_stderr_collector(std::move(process->stderr_pipe), tail);
    // Started after the insert, so that even an agent that ends at once has its entry in the table
    // by then. The relay gets plain pointers to the table and the emitter, which must outlive it.
    start_output_relay(RelayContext{r.id, serial, tail, std::move(flow), std::move(outlet), &chats, &events}, std::move(process->stdout_pipe));
    return ChatStarted{.program = found.program};
}

}  // namespace caldrow
