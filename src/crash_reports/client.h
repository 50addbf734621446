#pragma once
// The crash-report client. Filled in by the crash-reports module; until then reports are
// accepted and dropped.

#include <filesystem>
#include <string>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// Whether "crash-reports" exists in the data folder (following links), as read at launch.
bool crash_report_marker_present(const std::filesystem::path& data_dir);

// Starts the client for this run; it gets the report address only when `active`.
void start_crash_report_client(bool active);

// Ends the session and flushes what is queued (at exit).
void close_crash_report_client();

// The page's reports, forwarded through the same client.
Result<void> forward_crash_envelope(const std::string& envelope);
Result<void> forward_crash_breadcrumb(const Json& breadcrumb);

}  // namespace caldrow
