/*
 * Lists, fingerprints, creates and deletes ssh key pairs, using ssh-keygen for the key work.
 * Listing covers the user's .ssh folder and the app's own keys folder; creating and deleting touch
 * only the latter. Both the list and a new key are described by the same record, built from the
 * public key file. No index is kept: the files themselves are the state, and a managed key's id is
 * its file name.
 */
#include "ssh/keys.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/command.h"
#include "core/data_dir.h"
#include "hosts/key_roots.h"
#include "ssh/runs.h"
#include "support/text.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

constexpr std::chrono::seconds kFingerprintLimit{20}, kKeygenLimit{120};

std::filesystem::path managed_keys_dir() { return app_data_dir() / "keys"; }

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // Only a read error counts as failure. An empty file gives an empty string, because inserting
    // nothing marks the string stream and not the file.
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::string first_word(std::string_view text) {
    text = trim_unicode(text);
    auto end = text.find_first_of(" \t\n\r");
    return std::string(text.substr(0, end));
}

// Answers null when the file can't serve as a public key, and callers must test for that.
Json key_record(const std::filesystem::path& pub, const std::string& label, bool managed) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pub, ec)) return nullptr;
    auto text = read_text(pub);
    // Text that isn't valid UTF-8 is refused because the JSON library throws when it writes such a
    // string.
    if (!text || !is_valid_utf8(*text) || trim_unicode(*text).empty()) return nullptr;
    std::string stem = pub.stem().string();
    auto private_path = pub;
    // Drops ".pub", so "id_ed25519.pub" gives the path of "id_ed25519". Whether that private key
    // exists isn't checked.
    private_path.replace_extension();
    return Json{{"id", is_valid_utf8(stem) ? stem : std::string()},
                {"label", label},
                {"keyType", first_word(*text)},
                {"fingerprint", key_fingerprint(pub).value_or("")},
                {"publicKey", std::string(trim_unicode(*text))},
                {"path", path_text(private_path)},
                {"managed", managed}};
}

void list_keys_in(const std::filesystem::path& folder, bool managed, Json& out) {
    std::error_code ec;
    // With the error code a folder that doesn't exist gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto& path = entry.path();
        if (path.extension() != ".pub" || path.stem().empty()) continue;
        std::string stem = path.stem().string();
        Json record = key_record(path, is_valid_utf8(stem) ? stem : "key", managed);
        if (!record.is_null()) out.push_back(std::move(record));
    }
}

Result<Json> ssh_key_list() {
    // Each key listed starts its own ssh-keygen run, which may take up to kFingerprintLimit, so
    // the work is offloaded.
    return offload([]() -> Result<Json> {
        Json out = Json::array();
        if (auto home = home_dir(); !home.empty()) list_keys_in(home / ".ssh", false, out);
        list_keys_in(managed_keys_dir(), true, out);
        return out;
    });
}

Result<std::string> ssh_key_fingerprint(std::string path) {
    // Checked before anything is run on a path that comes from the caller.
    if (!within_key_roots(path)) return fail("path outside allowed key roots");
    auto print = offload([path]() -> Result<std::optional<std::string>> { return key_fingerprint(path); });
    // Two layers of failure: the offloaded call itself, then a key that gave no fingerprint.
    if (!print) return std::unexpected(print.error());
    if (!*print) return fail("could not fingerprint key");
    return **print;
}

struct KeygenInput {
    std::string label;
    std::string keyType;
    std::optional<std::string> comment;

    static Reason read(const Json& v, KeygenInput& in) {
        return FieldReader(v, "struct KeygenInput")
            .required("label", in.label)
            .required("keyType", in.keyType)
            .optional("comment", in.comment)
            .reason();
    }
};

Result<Json> ssh_keygen(KeygenInput input) {
    std::string type = input.keyType;
    // A type not in this list becomes ed25519 instead of an error, so the key made may differ from
    // the one asked for; the record's keyType tells which it is.
    if (type != "rsa" && type != "ecdsa" && type != "ed25519" && type != "ecdsa-sk" && type != "ed25519-sk") type = "ed25519";
    const auto folder = managed_keys_dir();
    std::error_code ec;
    // An existing folder is no error here, and the mode is set afterwards either way, so a folder
    // made earlier with wider access is narrowed too.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    ::chmod(folder.c_str(), 0700);
    const std::string id = new_key_id();
    const auto key = folder / id;
    // A blank comment is replaced by one with the key's id; any other is passed on as typed,
    // untrimmed.
    std::string comment = trimmed_non_blank(input.comment) ? *input.comment : "caldrow-" + id;
    ChildCommand command;
    command.program = "ssh-keygen";
    command.args = {"-t", type};
    if (type == "rsa") command.args.insert(command.args.end(), {"-b", "4096"});
    command.args.insert(command.args.end(), {"-f", key.string(), "-N", "", "-C", comment});
    // The "-sk" types need a hardware security key, and ssh-keygen may wait for the user to touch
    // it.
    auto run = run_capped_offloaded(std::move(command), kKeygenLimit);
    if (!run) return fail("ssh-keygen failed: " + run.error().message);
    if (run->exit_code != 0) {
        // Told apart first, as a run that was stopped may have left nothing useful on standard
        // error.
        if (run->timed_out) return fail("ssh-keygen failed: timed out");
        return fail("ssh-keygen failed: " + std::string(trim_unicode(run->stderr_text)));
    }
    ::chmod(key.c_str(), 0600);
    // The label lives only in this answer. ssh_key_list later shows the file's stem, the id, as
    // the label.
    Json record = key_record(folder / (id + ".pub"), input.label, true);
    if (record.is_null()) return fail("key generated but could not be read back");
    return record;
}

Result<void> ssh_key_delete(std::string id) {
    // The id must be a single file name, because it is joined to the folder below; "a/b" and
    // "../x" are refused.
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return fail("invalid key id");
    const auto folder = managed_keys_dir();
    for (const auto& path : {folder / id, folder / (id + ".pub")}) {
        if (path.parent_path() != folder) return fail("refusing to delete outside managed keys dir");
    }
    std::error_code ec;
    // A file that isn't there is no error for remove, so a pair with one half gone can still be
    // deleted.
    std::filesystem::remove(folder / id, ec);
    std::filesystem::remove(folder / (id + ".pub"), ec);
    return {};
}

}  // namespace

// In a version 4 UUID without hyphens the fixed version digit is the 13th, so the twelve kept here
// are all random.
std::string new_key_id() { return uuid_v4_simple().substr(0, 12); }

// Runs "ssh-keygen -lf" and picks the hash from its line: "256 SHA256:abc me (ED25519)" gives
// "SHA256:abc", the second word tried. When no word has a known prefix, the trimmed output is
// returned as it is. Blocks until the run ends or kFingerprintLimit passes.
std::optional<std::string> key_fingerprint(const std::filesystem::path& path) {
    ChildCommand command;
    command.program = "ssh-keygen";
    command.args = {"-lf", path.string()};
    auto run = run_child_capped(command, {}, kFingerprintLimit, kStderrCap);
    if (!run || run->exit_code != 0) return std::nullopt;
    std::string_view text = trim_unicode(run->stdout_text);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find_first_of(" \t\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        auto word = text.substr(start, end - start);
        if (word.starts_with("SHA256:") || word.starts_with("MD5:")) return std::string(word);
        start = end + 1;
    }
    return std::string(text);
}

void register_key_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "ssh_key_list", {}, ssh_key_list);
    async_command(dispatcher, "ssh_key_fingerprint", {"path"}, ssh_key_fingerprint);
    async_command(dispatcher, "ssh_keygen", {"input"}, ssh_keygen);
    async_command(dispatcher, "ssh_key_delete", {"id"}, ssh_key_delete);
}

}  // namespace caldrow
