/*
 * Runs git status and parses its NUL-separated records into entries. The output is fetched as raw
 * bytes, so a path that isn't UTF-8 can still be used to reach its file.
 */
#include "git/status.h"

#include "git/runner.h"
#include "support/ascii_case.h"
#include "support/text.h"

namespace caldrow {

std::vector<StatusEntry> parse_status_entries(std::string_view text) {
    const std::vector<std::string_view> pieces = split_nul_records(text);
    std::vector<StatusEntry> entries;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
        if (piece.size() < 4 || !ascii(piece[0]) || !ascii(piece[1]) || piece[2] != ' ') continue;
        // Paths stay byte for byte as git wrote them: with -z nothing is quoted, and a name may
        // hold " -> ", tabs or bytes that are not UTF-8.
        StatusEntry entry{std::string(piece.substr(0, 2)), std::string(piece.substr(3)), std::nullopt};
        // With -z the new path comes first and the source follows as its own record: "R
        // new\0old\0" gives path "new" and orig "old". Moving `i` onto the source keeps it from
        // being parsed as another entry.
        if (entry.code.find_first_of("RC") != std::string::npos) {
            std::size_t next = i + 1;
            while (next < pieces.size() && pieces[next].empty()) ++next;
            if (next < pieces.size()) {
                entry.orig = std::string(pieces[next]);
                i = next;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string untracked_files_mode(const std::string& folder) {
    auto value = run_git_timed(folder, nullptr, {"config", "--get", "status.showUntrackedFiles"});
    // git config also fails when the key is simply unset, so that case lists untracked files too.
    if (!value) return "--untracked-files=all";
    const std::string mode = ascii_lower(trim_unicode(*value));
    if (mode == "0" || mode == "no" || mode == "off" || mode == "false") return "--untracked-files=no";
    return "--untracked-files=all";
}

Result<std::vector<StatusEntry>> git_status_porcelain(const std::string& folder,
                                                      const FilterDriverSet* drivers,
                                                      const std::optional<std::string>& path) {
    std::vector<std::string> args = {"--literal-pathspecs", "status", "--porcelain=v1", "-z",
                                     untracked_files_mode(folder)};
    // Keeps git from looking for changes inside submodules, where it could run drivers that this
    // set doesn't name.
    if (drivers && !drivers->covers_submodules) args.push_back("--ignore-submodules=dirty");
    if (path) {
        args.push_back("--");
        args.push_back(*path);
    }
    auto output = run_git_timed_bytes(folder, drivers, args);
    if (!output) return std::unexpected(output.error());
    return parse_status_entries(*output);
}

}  // namespace caldrow
