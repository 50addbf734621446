#pragma once
// Image files for chats and terminals: reading an image from the allowed folders as a data: URL,
// and saving pasted or dropped images in the user's private paste folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

enum class ImageMode {
    attachment,  // 32 MiB, "~/" expanded, MIME type from the bytes
    preview,     // 6 MiB, literal path, MIME type from the extension
};

// "data:<type>;base64,<bytes>".
Result<std::string> read_image_file(const std::string& path, ImageMode mode);

// The MIME type of the first bytes, or nothing when they are not an image.
std::optional<std::string_view> sniff_image_type(std::string_view bytes);

// The user's private folder for pasted images: "caldrow-pastes" in XDG_RUNTIME_DIR when that is
// set, else in the data folder; created 0700 and checked to be a real folder of ours. Files
// older than a week are removed.
Result<std::filesystem::path> paste_folder();

// Writes the bytes as "paste-<uuid>.<ext>" in the paste folder (created exclusively, never
// through a link); answers the path.
Result<std::filesystem::path> save_paste(std::string_view bytes, std::string_view ext);

// The extension a dropped image is saved under: `ext` in lower case when it is one of png, jpg,
// jpeg, gif, bmp, webp, else "png".
std::string dropped_image_extension(std::string_view ext);

}  // namespace caldrow
