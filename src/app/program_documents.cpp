/*
 * Recognises the program's own document names, so that start-up clean-up removes only the
 * temporary copies left beside those documents. A name is checked against the fixed document names
 * first, then the tray picture file names, and last against the error report e-mail pattern.
 */
#include "app/program_documents.h"

#include "app/error_report.h"
#include "shell/icon_files.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// build_error_report_email's file name: the prefix, format_file_stamp's "%Y%m%d-%H%M%S", ".eml".
bool is_error_report_email_name(std::string_view name) {
    constexpr std::string_view PREFIX = "quarn-faehre-fehlerbericht-";
    constexpr std::string_view EXTENSION = ".eml";
    constexpr std::string_view STAMP_FORM = "dddddddd-dddddd";
    // The length test comes first. The prefix has 27 characters, the stamp form 15 and the
    // extension 4, so only a 46-character name can pass.
    if (name.size() != PREFIX.size() + STAMP_FORM.size() + EXTENSION.size() || !name.starts_with(PREFIX) ||
        !name.ends_with(EXTENSION)) {
        return false;
    }
    const std::string_view stamp = name.substr(PREFIX.size(), STAMP_FORM.size());
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        // A 'd' position needs a digit and every other position must match the form exactly:
        // "12345678-123456" passes, "12345678_123456" fails.
        if (STAMP_FORM[i] == 'd' ? !digit : stamp[i] != STAMP_FORM[i]) return false;
    }
    return true;
}

}  // namespace

bool is_program_document_name(std::string_view file_name) {
    for (const std::string_view name :
         {STATE_FILE, RUNTIME_FILE, LOG_FILE, MESSAGE_ARCHIVE_HTML_FILE, REGISTRY_REPORT_FILE, PUSH_QUEUE_FILE}) {
        if (file_name == name) return true;
    }
    for (const auto& variant : ICON_VARIANTS) {
        if (file_name == variant.file_name) return true;
    }
    return is_error_report_email_name(file_name);
}

void remove_program_stale_temporary_files() { remove_stale_temporary_files(is_program_document_name); }

}  // namespace quarn
