#pragma once
// The crash-report client: a small sender of Sentry envelopes. It is started once at launch and
// gets the report address only when the user's "crash-reports" marker existed then; without an
// address every capture is a no-op. Everything sent is scrubbed, and at most 20 events leave per
// run.

#include <filesystem>
#include <string>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

class Dispatcher;

// Whether "crash-reports" exists in the data folder (following links), as read at launch.
bool crash_report_marker_present(const std::filesystem::path& data_dir);

// Starts the client for this run. `dsn` is the build's report address (empty: this build sends
// no reports); the client uses it only when `active`. Starting again replaces the earlier client
// and its count.
void start_crash_report_client(bool active, std::string dsn);

// Ends the session and flushes what is queued, waiting at most 2 s (at exit).
void close_crash_report_client();

// Whether this build has a report address, and whether this run sends reports.
bool crash_reports_available();
bool crash_reports_active();

// An event of the back end (a fatal error), sent through the same hooks.
void capture_crash_event(Json event);

// The page's reports, forwarded through the same client.
Result<void> forward_crash_envelope(const std::string& envelope);
Result<void> forward_crash_breadcrumb(const Json& breadcrumb);

void register_crash_report_commands(Dispatcher& dispatcher);

}  // namespace caldrow
