#pragma once
// Loading a JSON data file of the data folder without ever losing it: a file that can't be read
// or parsed is moved aside under its corrupt name, and one that couldn't be moved must not be
// overwritten by the store's next save.

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/read_file.h"
#include "support/result.h"

namespace caldrow {

// A data file found unusable at load.
struct DamagedFile {
    std::string error;                          // the read error, or the parser's
    std::optional<std::string> text;            // the content, when it was read but didn't parse
    std::optional<std::filesystem::path> backup;  // where it was moved; none when it couldn't be
};

template <class T>
struct LoadedDataFile {
    std::optional<T> value;               // the file read and parsed
    std::optional<DamagedFile> damaged;   // the file couldn't be used; both empty: no file
};

// Moves the file at `path` aside after its load failed with `error`.
DamagedFile set_damaged_file_aside(const std::filesystem::path& path, std::string error,
                                   std::optional<std::string> text);

// Reads `path` and hands its text to `parse` (text -> Result<T>). A missing file is neither a
// value nor damaged; an unreadable or unparsable one is moved aside.
template <class T, class Parse>
LoadedDataFile<T> load_data_file(const std::filesystem::path& path, Parse&& parse) {
    auto text = read_file(path);
    if (!text) {
        if (text.error().os_error == ENOENT) return {};
        return {std::nullopt, set_damaged_file_aside(path, text.error().message, std::nullopt)};
    }
    Result<T> value = parse(std::string_view(*text));
    if (value) return {std::move(*value), std::nullopt};
    return {std::nullopt, set_damaged_file_aside(path, value.error().message, std::move(*text))};
}

// Writes a data file whole: creates its folder with missing parents, then writes atomically with
// mode 0600. Failures are the system's sentence or write_file_atomic's.
Result<void> write_data_file(const std::filesystem::path& path, std::string_view text);

// "{path} couldn't be read or moved aside, so it isn't being overwritten — move or fix it and
// restart Caldrow": the answer of a save that would replace a damaged file.
std::string not_overwriting_sentence(const std::filesystem::path& path);

// For a store that starts empty when its damaged file couldn't be moved aside at load: tries the
// move again before a save. Succeeds when the file was moved or nothing is there any more;
// otherwise answers not_overwriting_sentence.
Result<void> move_damaged_file_aside(const std::filesystem::path& path);

}  // namespace caldrow
