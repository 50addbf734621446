#pragma once
// Loading a JSON data file of the data folder without ever losing it: a file that can't be read
// or parsed is moved aside under its corrupt name, and one that couldn't be moved must not be
// overwritten by the store's next save. The read never blocks, never runs away and never goes
// through a link: a FIFO or a link put in the file's place, or a file larger than any store
// writes, is left where it is, unread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// The largest data file a load reads.
inline constexpr std::size_t kDataFileCap = 32u << 20;

// A data file found unusable at load.
struct DamagedFile {
    std::string error;                          // the read error, or the parser's
    std::optional<std::string> text;            // the content, when it was read but didn't parse
    std::optional<std::filesystem::path> backup;  // where it was moved; none when it couldn't be
    bool odd = false;  // no regular file, or over the cap: left where it is, not moved
};

// The content of a data file as a load reads it: opened without blocking and without following a
// symbolic link in its place, a regular file of at most `cap` bytes only, a leading byte-order
// mark dropped. A folder in its place is unreadable; a link, a FIFO, a device or a file over the
// cap is odd.
struct DataFileText {
    enum class Outcome { read, missing, unreadable, odd };
    Outcome outcome = Outcome::missing;
    std::string text;   // when read
    std::string error;  // the system's sentence when unreadable, the reason when odd
};
DataFileText read_data_file(const std::filesystem::path& path, std::size_t cap = kDataFileCap);

// A file of the data folder that the program makes again whenever it isn't there (the clock mark,
// the device id, a terminal's saved scrollback): its bytes as they are (read as read_data_file
// reads, a byte-order mark kept), or none when it is missing. Anything else in its place (a FIFO,
// a link, a folder, a file over `cap`, one that can't be read) is moved aside, so that it can be
// made again, and named in one line on standard error; it then counts as missing.
std::optional<std::string> read_remade_data_file(const std::filesystem::path& path, std::size_t cap = kDataFileCap);

template <class T>
struct LoadedDataFile {
    std::optional<T> value;               // the file read and parsed
    std::optional<DamagedFile> damaged;   // the file couldn't be used; both empty: no file
};

// Moves the file at `path` aside after its load failed with `error`.
DamagedFile set_damaged_file_aside(const std::filesystem::path& path, std::string error,
                                   std::optional<std::string> text);

// Reads `path` (read_data_file) and hands its text to `parse` (text -> Result<T>). A missing file
// is neither a value nor damaged; an unreadable or unparsable one is moved aside; an odd one is
// damaged and left in place.
template <class T, class Parse>
LoadedDataFile<T> load_data_file(const std::filesystem::path& path, Parse&& parse) {
    DataFileText read = read_data_file(path);
    using Outcome = DataFileText::Outcome;
    switch (read.outcome) {
        case Outcome::missing: return {};
        case Outcome::odd: return {std::nullopt, DamagedFile{std::move(read.error), std::nullopt, std::nullopt, true}};
        case Outcome::unreadable: return {std::nullopt, set_damaged_file_aside(path, std::move(read.error), std::nullopt)};
        case Outcome::read: break;
    }
    Result<T> value = parse(std::string_view(read.text));
    if (value) return {std::move(*value), std::nullopt};
    return {std::nullopt, set_damaged_file_aside(path, value.error().message, std::move(read.text))};
}

// Writes a data file whole: creates its folder with missing parents, then writes atomically with
// mode 0600. A text the load would refuse (over kDataFileCap) is refused before anything is
// written, so a store never saves a file it can't read back: data_file_too_large. Other failures
// name the file or folder (support/write_failure.h).
Result<void> write_data_file(const std::filesystem::path& path, std::string_view text);

// "{path} would grow past 32 MiB, the most Caldrow reads back — delete or shorten some first",
// with os_error EFBIG so that a store can tell this refusal from a failing disk.
Error data_file_too_large(const std::filesystem::path& path);

// "{path} couldn't be read or moved aside, so it isn't being overwritten — move or fix it and
// restart Caldrow": the answer of a save that would replace a damaged file.
std::string not_overwriting_sentence(const std::filesystem::path& path);

// For a store that starts empty when its damaged file couldn't be moved aside at load: tries the
// move again before a save. Succeeds when the file was moved or nothing is there any more;
// otherwise answers not_overwriting_sentence.
Result<void> move_damaged_file_aside(const std::filesystem::path& path);

}  // namespace caldrow
