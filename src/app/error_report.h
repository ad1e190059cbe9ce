#pragma once
// The error report: a JSON report of the program's registry settings and a complete e-mail file
// (".eml") to the support address with the log and that report attached, which the shell then
// opens in the user's mail program. Nothing is sent by the program itself. Portable; UI thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"
#include "storage/settings_store.h"

namespace quarn {

inline constexpr std::string_view REGISTRY_REPORT_FILE = "quarn-faehre-tray-lite-registry-report.json";

// The content type the platform associates with a file name's extension; empty when none is known
// (the message then says "application/octet-stream"). Platform step: the Windows registry's
// "Content Type" of the extension; natively none is known.
std::string associated_content_type(std::string_view file_name);

// What the report is made of, read by the caller at the moment of the report.
struct ErrorReportInputs {
    const SettingsStore* settings = nullptr;  // the program's key
    Json autostart_diagnostics;               // the diagnostics record (an object)
    std::string autostart_diagnostics_text;   // its eleven lines
    // Empty means associated_content_type.
    std::function<std::string(std::string_view file_name)> content_type{};
    // The moment of the report (its time stamps and the e-mail file's name). Empty means local_now;
    // tests set it to make two reports fall into the same second or into different ones.
    std::function<LocalTime()> clock{};
};

// The registry report's text: "registry_path", "created_at", "values" (every value of the key) and
// "autostart_diagnostics", keys sorted by code point at every depth, two-space indentation,
// non-ASCII kept, "\n" line breaks (the writer stores CR LF), no final line break.
std::string registry_report_text(const ErrorReportInputs& inputs, std::string_view created_at);

// Creates the data folder when missing and writes the registry report there, replacing the last
// one; its path. Raises quarn::Error on failure.
std::filesystem::path write_registry_report(const ErrorReportInputs& inputs);

// One attached file: its name and exact bytes.
struct EmailAttachment {
    std::string file_name;
    std::string bytes;
    std::string content_type;  // empty: application/octet-stream
};

// The message's bytes: To, Subject (encoded per RFC 2047 where it is not plain ASCII), MIME-Version
// 1.0, multipart/mixed with the UTF-8 text body first and one base64 part per attachment; lines end
// in a bare LF. No From, no Date.
std::string serialize_error_report_email(std::string_view to, std::string_view subject, std::string_view body,
                                         const std::vector<EmailAttachment>& attachments);

// The body text for a report made at `now`.
std::string error_report_body(std::string_view now, const std::string& autostart_diagnostics_text);

// Writes the registry report and "quarn-faehre-fehlerbericht-{%Y%m%d-%H%M%S}.eml" into the data
// folder (the log first and the report second as attachments, each only when it exists); the
// e-mail file's path. Raises quarn::Error on any failure; files written before it stay.
std::filesystem::path build_error_report_email(const ErrorReportInputs& inputs);

}  // namespace quarn
