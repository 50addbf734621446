#include "crash_reports/client.h"

#include <sys/stat.h>

namespace caldrow {

bool crash_report_marker_present(const std::filesystem::path& data_dir) {
    struct stat st {};
    return ::stat((data_dir / "crash-reports").c_str(), &st) == 0;
}

void start_crash_report_client(bool) {}
void close_crash_report_client() {}
Result<void> forward_crash_envelope(const std::string&) { return {}; }
Result<void> forward_crash_breadcrumb(const Json&) { return {}; }

}  // namespace caldrow
