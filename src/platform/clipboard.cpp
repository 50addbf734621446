/*
 * Keeps the clipboard behind one owning pointer that starts with an object refusing every call, so
 * `get` has something to return before `install` replaces it.
 */
#include "platform/clipboard.h"

namespace caldrow {
namespace {

class NoClipboard final : public Clipboard {
public:
    Result<std::string> read_text() override { return fail("clipboard unavailable"); }
    Result<void> write_text(const std::string&) override { return fail("clipboard unavailable"); }
    Result<std::optional<std::string>> read_png() override { return fail("clipboard unavailable"); }
};

}  // namespace

ClipboardAccess::ClipboardAccess() : clipboard_(std::make_unique<NoClipboard>()) {}
ClipboardAccess::~ClipboardAccess() = default;

// Installed once at start-up, before any command runs.
void ClipboardAccess::install(std::unique_ptr<Clipboard> clipboard) { clipboard_ = std::move(clipboard); }

// The reference lasts until the next install, which destroys the object it names.
Clipboard& ClipboardAccess::get() { return *clipboard_; }

}  // namespace caldrow
