#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "crash_reports/client.h"
#include "core/command.h"
#include "core/data_dir.h"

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
    auto failed = [](int code) { return fail("Couldn't save the setting: " + os_error_text(code)); };
    if (on) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return failed(ec.value());
        // Written directly, with the default mode: the marker holds nothing private.
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file) return failed(errno);
        const bool written = std::fputs("Send crash reports: yes\n", file) >= 0;
        const int code = errno;
        if (std::fclose(file) != 0 || !written) return failed(written ? errno : code);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return failed(errno);
    }
    return crash_reports_status();
}

}  // namespace

void register_crash_report_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "crash_reports_get", {}, crash_reports_get);
    sync_command(dispatcher, "crash_reports_set", {"on"}, crash_reports_set);
}

}  // namespace caldrow
