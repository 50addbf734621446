#pragma once
// The system clipboard. The desktop shell installs the GTK clipboard (used on the main thread);
// until then, and in runs without a window, every call answers "clipboard unavailable".

#include <memory>
#include <optional>
#include <string>

#include "support/result.h"

namespace caldrow {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual Result<std::string> read_text() = 0;
    virtual Result<void> write_text(const std::string& text) = 0;
    // The clipboard's image encoded as PNG, or nothing when it holds no image.
    virtual Result<std::optional<std::string>> read_png() = 0;
};

// Managed state: the clipboard the commands use.
class ClipboardAccess {
public:
    ClipboardAccess();
    ~ClipboardAccess();
    void install(std::unique_ptr<Clipboard> clipboard);
    Clipboard& get();

private:
    std::unique_ptr<Clipboard> clipboard_;
};

}  // namespace caldrow
