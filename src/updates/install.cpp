/*
 * Replaces the installed program with one from a signed archive held in memory. The signature is
 * checked before the archive is parsed or the disk is touched; unpack then writes into a staging
 * folder, and the version and program file are checked there. A single rename at the end is the
 * only step that changes the installed program, so each check has to stay ahead of it. Staging
 * clears up on every return path, including success.
 */
#include "updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <memory>

#include "support/read_file.h"
#include "support/text.h"
#include "updates/minisign.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// A staging folder removed again whatever happens.
struct Staging {
    // The destructor uses the error_code form because throwing there would end the process. After
    // a successful install the program has already been renamed out, so only the leftovers go.
    fs::path path;
    ~Staging() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Copies entry by entry from a reader over the memory block to a writer on disk. Both handles are
// freed by their unique_ptr on the early returns.
Result<void> unpack(std::string_view archive, const fs::path& into) {
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // libarchive keeps its error text per handle, so callers pass the one that failed, reader or
    // writer.
    auto broken = [&](struct archive* a) {
        const char* why = archive_error_string(a);
        return fail(fmt::format("The update archive is damaged: {}", why ? why : "unknown error"));
    };
    if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
        return broken(reader.get());
    }
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
    // PERM restores the archived modes; the two SECURE flags make libarchive itself refuse ".."
    // parts and paths that lead through symbolic links.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return broken(reader.get());
        // Only files and folders: links or devices have no place in a release.
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) {
            return fail(fmt::format("The update archive holds an unexpected entry: {}", archive_entry_pathname(entry)));
        }
        const fs::path name = archive_entry_pathname(entry);
        // Joining an absolute name would discard `into` altogether: "stage" / "/usr/x" is
        // "/usr/x". The ".." test looks at whole path components, so "a..b" passes and "a/../b"
        // doesn't.
        if (name.is_absolute() || std::any_of(name.begin(), name.end(), [](const fs::path& p) { return p == ".."; })) {
            return fail(fmt::format("The update archive holds an unsafe path: {}", name.string()));
        }
        const fs::path target = into / name;
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return broken(writer.get());
        const void* block;
        size_t size;
        la_int64_t offset;
        for (;;) {
            // Each block carries its own offset, which must be passed on because a sparse file's
            // blocks needn't be adjacent.
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read != ARCHIVE_OK) return broken(reader.get());
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return broken(writer.get());
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return broken(writer.get());
    }
    // Closing applies what the disk writer put off, such as folder permissions. It is called
    // explicitly because the unique_ptr would drop its error.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return broken(writer.get());
    return {};
}

}  // namespace

Result<void> install_release(std::string_view archive, std::string_view signature_b64, std::string_view public_key_b64,
                             std::string_view version, const fs::path& install_path) {
    if (auto verified = minisign_verify(archive, public_key_b64, signature_b64); !verified) {
        return std::unexpected(verified.error());
    }
    if (install_path.empty()) return fail("Failed to move the new app into place: the installed program wasn't found");

    // Beside the installed program, so the final move is one rename on one file system.
    Staging staging{install_path.parent_path() / fmt::format(".caldrow-update-{}", ::getpid())};
    std::error_code ec;
    // Clears a folder left by an earlier process that had the same id, because create_directory
    // answers false for one that already exists.
    fs::remove_all(staging.path, ec);
    if (!fs::create_directory(staging.path, ec)) {
        return fail(fmt::format("Failed to move the new app into place: {}", ec.message()));
    }
    if (auto unpacked = unpack(archive, staging.path); !unpacked) return unpacked;

    auto packed_version = read_file(staging.path / "VERSION");
    const fs::path program = staging.path / "caldrow";
    if (!packed_version || !fs::is_regular_file(program)) {
        return fail("The update archive doesn't hold a Caldrow program");
    }
    const std::string_view found = trim_unicode(*packed_version);
    // The signature covers the archive, not the manifest's version, so this ties the two together:
    // a signed 1.4.0 archive offered as 1.5.0 stops here. The texts must match exactly once
    // surrounding white space is trimmed.
    if (found != version) {
        return fail(fmt::format("The update archive holds version {}, not the offered {}", found, version));
    }
    // Mode 0755, set before the move so that the program is executable as soon as it appears under
    // its final name.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, ec);
    // A rename replaces the target in one step, so the path holds either the old program or the
    // new one, never a partly written file.
    if (::rename(program.c_str(), install_path.c_str()) != 0) {
        return fail(fmt::format("Failed to move the new app into place: {}", os_error_text(errno)));
    }
    return {};
}

}  // namespace caldrow
