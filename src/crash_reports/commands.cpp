/*
 * Reads and changes the crash-report setting, which is nothing but the presence of a marker file
 * in the data folder. Switching it touches only that file; the running client keeps the state it
 * was started with, so "on" and "active" can differ after a change.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "crash_reports/client.h"
#include "core/atomic_write.h"
#include "core/command.h"
#include "core/data_dir.h"
#include "core/data_folder_writes.h"

namespace caldrow {
namespace {

Json crash_reports_status() {
    return Json{{"on", crash_report_marker_present(app_data_dir())},
                {"available", crash_reports_available()},
                {"active", crash_reports_active()}};
}

Result<Json> crash_reports_get() { return crash_reports_status(); }

Result<Json> crash_reports_set(bool on) {
    const auto path = app_data_dir() / "crash-reports";
    auto failed = [](const Error& why) { return fail("Couldn't save the setting: " + why.message); };
    if (on) {
        // The default mode: the marker holds nothing private.
        if (auto made = create_parent_folders(path); !made) return failed(made.error());
        if (auto written = write_file_atomic(path, "Send crash reports: yes\n", 0666); !written) {
            return failed(written.error());
        }
    } else if (auto writable = data_folder_writable(path); !writable) {
        // Checked ahead of the removal, so a refusal leaves the marker in place.
        return failed(writable.error());
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        // A marker that is already gone doesn't get here: switching off twice succeeds.
        return failed(Error(os_error_text(errno), errno));
    }
    return crash_reports_status();
}

}  // namespace

void register_crash_report_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "crash_reports_get", {}, crash_reports_get);
    sync_command(dispatcher, "crash_reports_set", {"on"}, crash_reports_set);
}

}  // namespace caldrow
