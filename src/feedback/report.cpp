/*
 * Builds the JSON of a feedback report and works out two of its values: the kind in the service's
 * spelling and the system's name and version. Optional fields are left out of the JSON when there
 * is nothing to put in them.
 */
#include "feedback/report.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {

Result<std::string> feedback_kind(const std::string& kind) {
    for (const auto& [lower, upper] : {std::pair{"bug", "BUG"}, {"idea", "IDEA"}, {"other", "OTHER"}}) {
        // Mixed case such as "Bug" matches neither spelling and is refused.
        if (kind == lower || kind == upper) return std::string(upper);
    }
    return fail(fmt::format("unknown kind of report: {}", debug_quote(kind)));
}

std::optional<std::string> os_version(const std::filesystem::path& os_release) {
    auto text = read_file(os_release);
    if (!text) return std::nullopt;
    // PRETTY_NAME says it all; NAME and VERSION_ID together say the same where it is missing.
    std::optional<std::string> pretty, name, version;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string_view line(text->data() + start, end - start);
        start = end + 1;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string value(trim_unicode(line.substr(eq + 1)));
        // Quotes are taken off only as a matching pair. The size check keeps a lone quote, which
        // is both first and last character, from passing for one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        const auto key = line.substr(0, eq);
        if (key == "PRETTY_NAME") pretty = value;
        else if (key == "NAME") name = value;
        else if (key == "VERSION_ID") version = value;
    }
    auto chosen = trimmed_non_blank(pretty);
    // NAME=Debian with VERSION_ID="12" gives "Debian 12", and NAME alone gives "Debian";
    // VERSION_ID alone gives nothing. A blank PRETTY_NAME counts as missing.
    if (!chosen && name) chosen = trimmed_non_blank(version ? *name + " " + *version : *name);
    return chosen;
}

Json build_feedback_report(const std::string& kind, const std::string& message, bool diagnostics,
                           const std::optional<std::string>& screen, const std::optional<std::string>& os) {
    Json report{{"kind", kind}, {"message", message}, {"source", "APP"}};
    if (diagnostics) {
        report["appVersion"] = CALDROW_VERSION;
        if (os) report["os"] = *os;
    }
    // A blank screen is left out, but one with text is sent untrimmed.
    if (screen && !trim_unicode(*screen).empty()) report["page"] = *screen;
    return report;
}

}  // namespace caldrow
