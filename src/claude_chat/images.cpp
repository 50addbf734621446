/*
 * Turns image files into base64 data: URLs and stores pasted image bytes in a folder that belongs
 * to the user. A read resolves the path, checks the extension and folder of the result, opens it,
 * and checks the folder again on what was opened before looking at size and contents. A save goes
 * through paste_folder, which creates or verifies the folder and prunes old pastes, and then
 * creates a new file there.
 */
#include "claude_chat/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/core.h>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/trusted_clock.h"
#include "proc/unique_fd.h"
#include "support/codec.h"
#include "support/read_file.h"
#include "support/text.h"
#include "support/uuid.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr std::uint64_t kAttachmentCap = 33'554'432;
constexpr std::uint64_t kPreviewCap = 6'291'456;
constexpr std::int64_t kPasteLifeMillis = 7 * 86'400'000;

// The extension is stored in lower case without its dot, the form extension_of returns. The two
// flags say which mode accepts it; `mime` reaches the result only for previews.
struct Kind {
    std::string_view ext;
    std::string_view mime;
    bool attachment;
    bool preview;
};

// svg and ico are for previews only: sniff_image_type recognises neither, so an attachment of that
// kind could not get a type from its bytes.
constexpr std::array<Kind, 12> kKinds = {{
    {"png", "image/png", true, true},    {"jpg", "image/jpeg", true, true},  {"jpeg", "image/jpeg", true, true},
    {"gif", "image/gif", true, true},    {"bmp", "image/bmp", true, true},   {"webp", "image/webp", true, true},
    {"heic", "image/heic", true, false}, {"heif", "image/heic", true, false}, {"tif", "image/tiff", true, false},
    {"tiff", "image/tiff", true, false}, {"svg", "image/svg+xml", false, true}, {"ico", "image/x-icon", false, true},
}};

// "a.b.PNG" gives "png" and ".png" gives nothing, since a leading dot marks a hidden file. "shot."
// gives an empty string, which matches no row of kKinds.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The per-user temporary folder: XDG_RUNTIME_DIR (private to the user) when set.
std::optional<fs::path> runtime_dir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    // A relative value would depend on the working directory, so it counts as unset.
    if (!dir || !*dir || dir[0] != '/') return std::nullopt;
    return fs::path(dir);
}

std::vector<fs::path> allowed_folders(ImageMode mode) {
    std::vector<fs::path> out = {app_data_dir() / "workspaces", home_dir()};
    if (auto runtime = runtime_dir()) out.push_back(*runtime);
    if (mode == ImageMode::attachment) {
        // The shared temporary folder and removable media stand in for macOS's /tmp and /Volumes.
        out.insert(out.end(), {"/tmp", "/media", "/run/media", "/mnt"});
    }
    // The folders are resolved because the paths compared with them are. One that does not exist
    // or cannot be resolved drops out of the list without failing the read.
    std::vector<fs::path> resolved;
    for (const auto& folder : out) {
        if (folder.empty()) continue;
        std::error_code ec;
        fs::path canonical = fs::canonical(folder, ec);
        if (!ec) resolved.push_back(canonical);
    }
    return resolved;
}

// Compares whole components, so "/home/ab/x.png" is not inside "/home/a", which a plain string
// prefix would accept. Both paths must be resolved already, as ".." is not interpreted here.
bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The pointer refers into `roots` and is valid only as long as that vector is.
const fs::path* allowed_root(const fs::path& path, const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
        if (lies_inside(path, root)) return &root;
    }
    return nullptr;
}

std::unexpected<Error> os_failure(int code) { return fail_os(code); }

}  // namespace

std::optional<std::string_view> sniff_image_type(std::string_view b) {
    auto at = [&](std::size_t offset, std::string_view magic) {
        return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic;
    };
    if (at(0, "\x89PNG")) return "image/png";
    if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(0, "BM")) return "image/bmp";
    // The length is given because the magic contains a zero byte: built from the bare literal,
    // "MM\0*" would shrink to "MM" and match far too much.
    if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4))) return "image/tiff";
    // The first four bytes hold the box size, so the marker sits at offset 4 and the main brand at
    // offset 8.
    if (at(4, "ftyp")) {
        for (std::string_view brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"}) {
            if (at(8, brand)) return "image/heic";
        }
    }
    return std::nullopt;
}

Result<std::string> read_image_file(const std::string& raw_path, ImageMode mode) {
    fs::path path(raw_path);
    if (mode == ImageMode::attachment && raw_path.starts_with("~/")) {
        fs::path home = home_dir();
        if (home.empty()) return fail("no home dir");
        path = home / raw_path.substr(2);
    }
    std::error_code ec;
    // Links are resolved before any check, so a link "a.png" to "notes.txt" is refused for its
    // "txt" extension. A missing file fails here.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return os_failure(ec.value());
    const auto ext = extension_of(resolved);
    if (!ext) return fail("no file extension");
    const Kind* kind = nullptr;
    for (const auto& k : kKinds) {
        if (k.ext == *ext && (mode == ImageMode::attachment ? k.attachment : k.preview)) kind = &k;
    }
    if (!kind) return fail("unsupported image extension: " + *ext);
    const auto roots = allowed_folders(mode);
    if (!allowed_root(resolved, roots)) return fail("path outside allowed roots");

    // Opened once, never through a link; what was opened is what gets checked and read.
    UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return os_failure(errno);
    char link[64];
    // O_NOFOLLOW covers only the last component of the path. Asking the descriptor for its real
    // location also catches a parent folder that was replaced by a link after the path was
    // resolved.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    std::error_code le;
    const fs::path opened = fs::read_symlink(link, le);
    if (le || !allowed_root(opened, roots)) return fail("path outside allowed roots");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so
    // anything but a regular file is turned away here.
    if (!S_ISREG(st.st_mode)) return fail("not a file");
    const std::uint64_t cap = mode == ImageMode::attachment ? kAttachmentCap : kPreviewCap;
    if (static_cast<std::uint64_t>(st.st_size) > cap) {
        return fail(fmt::format("image too large ({} bytes; cap is {})", static_cast<std::uint64_t>(st.st_size), cap));
    }
    auto bytes = read_fd(fd.get());
    if (!bytes) return std::unexpected(bytes.error());
    // The file may have grown since fstat, so the cap is applied again to the bytes actually read.
    if (bytes->size() > cap) return fail(fmt::format("image too large ({} bytes; cap is {})", bytes->size(), cap));
    // JPEG bytes in "x.png" are announced as image/png in a preview but as image/jpeg in an
    // attachment, where the contents decide.
    std::string_view mime = kind->mime;
    if (mode == ImageMode::attachment) {
        auto sniffed = sniff_image_type(*bytes);
        if (!sniffed) return fail(fmt::format("not an image (its contents aren't a .{})", *ext));
        mime = *sniffed;
    }
    return fmt::format("data:{};base64,{}", mime, base64_encode(*bytes));
}

Result<fs::path> paste_folder() {
    fs::path base;
    if (auto runtime = runtime_dir()) base = *runtime;
    else base = app_data_dir();
    const fs::path folder = base / "caldrow-pastes";
    if (auto made = create_data_folders(folder, 0700); !made) return std::unexpected(made.error());
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is not taken for a folder.
    if (::lstat(folder.c_str(), &st) != 0) return os_failure(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return fail(path_text(folder) + " is not a private folder of this user — not saving there");
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return os_failure(errno);

    // Pasted images are read back right away; a week later (by the trusted clock) they are only
    // clutter.
    const auto trusted = clock_now().trusted;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; trusted && !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("paste-")) continue;
        struct stat paste {};
        if (::lstat(it->path().c_str(), &paste) != 0 || !S_ISREG(paste.st_mode)) continue;
        // Seconds and nanoseconds become milliseconds: 1 s and 500,000,000 ns give 1500.
        const std::int64_t changed = static_cast<std::int64_t>(paste.st_mtim.tv_sec) * 1000 + paste.st_mtim.tv_nsec / 1'000'000;
        std::error_code e;
        if (older_than(trusted, changed, kPasteLifeMillis)) fs::remove(it->path(), e);
    }
    return folder;
}

// Only the name is chosen here; the bytes are not converted.
std::string dropped_image_extension(std::string_view ext) {
    std::string lower(ext);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view allowed : {"png", "jpg", "jpeg", "gif", "bmp", "webp"}) {
        if (lower == allowed) return lower;
    }
    return "png";
}

// `ext` goes into the file name unchanged, so it must be a bare extension such as
// dropped_image_extension returns.
Result<fs::path> save_paste(std::string_view bytes, std::string_view ext) {
    auto folder = paste_folder();
    if (!folder) return std::unexpected(folder.error());
    const fs::path path = *folder / fmt::format("paste-{}.{}", uuid_v4(), ext);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return os_failure(errno);
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so each round continues at `done`.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because removing the partial file can change it.
            const int code = errno;
            std::error_code ignored;
            fs::remove(path, ignored);
            return os_failure(code);
        }
        done += static_cast<std::size_t>(n);
    }
    return path;
}

}  // namespace caldrow
