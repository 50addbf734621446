/*
 * Turns the errno of a failed write into a sentence that names the path and, for the common
 * causes, says what to do next. The errno travels on in the Error beside the sentence, so a caller
 * can still tell one cause from another.
 */
#include "support/write_failure.h"

#include <cerrno>

#include <fmt/core.h>

#include "support/text.h"

namespace caldrow {

Error write_failure(const std::filesystem::path& path, int code) {
    const std::string where = path_text(path);
    std::string sentence;
    // The switch goes by the caller's `code` rather than errno, which the string work above may
    // already have changed.
    switch (code) {
        case ENOSPC: sentence = fmt::format("no space left on the disk holding {} — free some space and try again", where); break;
        case EDQUOT:
            sentence = fmt::format("the disk quota is used up on the disk holding {} — free some space and try again", where);
            break;
        case EROFS: sentence = fmt::format("the disk holding {} is read-only — make it writable and try again", where); break;
        case EACCES:
        case EPERM: sentence = fmt::format("no permission to write {} — check its owner and permissions", where); break;
        case EIO:
            sentence = fmt::format("the disk holding {} failed to write (input/output error) — check the disk", where);
            break;
        case ENOTDIR:
            sentence = fmt::format("{}: a file stands where a folder should be — move it away and try again", where);
            break;
        case EISDIR: sentence = fmt::format("{} is a folder, not a file — move it away and try again", where); break;
        default: sentence = fmt::format("{}: {}", where, os_error_text(code)); break;
    }
    return Error(std::move(sentence), code);
}

}  // namespace caldrow
