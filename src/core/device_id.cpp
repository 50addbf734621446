#include "core/device_id.h"

#include <system_error>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "support/text.h"
#include "support/uuid.h"

namespace caldrow {

std::string device_id() {
    const std::filesystem::path path = app_data_dir() / "device-id";

    if (auto text = read_remade_data_file(path); text && is_valid_utf8(*text)) {
        const std::string_view trimmed = trim_unicode(*text);
        if (!trimmed.empty()) return std::string(trimmed);
    }

    // Missing, unreadable or blank: a new identifier, kept when it can be.
    std::string id = uuid_v4_simple();
    if (create_parent_folders(path)) (void)write_file_atomic(path, id, 0600);
    return id;
}

}  // namespace caldrow
