// The information windows and the error report: help, info, the version list, the log viewer, the
// archive viewer and "Fehler melden". All run on the UI thread, except the version list's download.

#include <utility>

#include "app/error_report.h"
#include "app/info_texts.h"
#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "storage/archive.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "storage/state.h"

namespace quarn {
namespace {

// Seconds given to the HTTP fetch of the version page on the worker thread.
constexpr int VERSIONS_TIMEOUT_SECONDS = 20;
const char* const REPORT_TITLE = "Fehler melden";

}  // namespace

// A non-empty executable seam takes precedence over the path from data_paths(), so a substituted
// path is what the info window shows and hashes.
std::filesystem::path QuarnTrayApp::current_executable_path() const {
    return seams_.executable.empty() ? data_paths().executable : seams_.executable;
}

// Without an autostart component the diagnostics text is empty, so the info window and the report
// still get a line, just a blank one.
std::string QuarnTrayApp::autostart_diagnostics_text_() const {
    return autostart_ ? autostart_->autostart_diagnostics_text() : std::string();
}

// The status text is set even when no window manager exists.
void QuarnTrayApp::show_help() {
    if (windows_) windows_->show_link_window(help_window_content(seams_.settings_store));
    status_text.set("Kurzhilfe angezeigt.");
}

void QuarnTrayApp::show_info() {
    const std::filesystem::path executable = current_executable_path();
    // The checksum is read before the window opens: a few megabytes in 1 MiB pieces.
    const std::string hash = current_executable_hash(executable);
    // The runtime state document feeds the tray-status line, and the hash may already be an error
    // text instead of a checksum.
    const LinkWindowContent content = info_window_content(seams_.settings_store, executable, hash,
                                                          load_runtime_state(), autostart_diagnostics_text_());
    if (windows_) windows_->show_link_window(content);
}

void QuarnTrayApp::show_versions() {
    // Read once: the window, the download and the failure text all name this address.
    const std::string url = configured_version_url(seams_.settings_store);
    append_log("SHOW_VERSIONS_WINDOW");
    // Without a window manager the pointer is null, and the download still runs so the status text
    // gets updated.
    std::shared_ptr<TextWindow> window =
        windows_ ? windows_->show_versions_window(url, "Versionsliste wird geladen...\n\n" + url) : nullptr;
    HttpClient& http = seams_.http;
    UiLoop& ui = seams_.ui;
    // url and window are copied into the thread; this, http and ui are captured by reference, so
    // the download relies on them staying alive while it runs.
    start_thread("versions", [this, &http, &ui, url, window] {
        std::string content;
        std::string status;
        try {
            // Both a failed fetch and a failing conversion land in the catch, which shows the
            // error and the address.
            content = versions_text_from_html(http.fetch(url, VERSIONS_TIMEOUT_SECONDS));
            status = "Versionsliste angezeigt.";
        } catch (...) {
            const std::string error = current_exception_message();
            log_current_exception("SHOW_VERSIONS_FAILED error=" + error);
            content = "Versionsliste konnte nicht geladen werden.\n\nFehler: " + error +
                      "\n\nOnline-Versionsseite:\n" + url;
            status = "Versionsliste konnte nicht geladen werden.";
        }
        // Both results go back through the UI loop because this code runs on the worker thread;
        // the window update and the status update are posted as two separate tasks.
        ui.post([window, content] {
            // A window closed meanwhile takes nothing; a failing update of it is of no consequence.
            if (!window) return;
            try {
                window->set_content(content);
            } catch (...) {
            }
        });
        ui.post([this, status] { status_text.set(status); });
    });
}

void QuarnTrayApp::show_log_window() {
    append_log("SHOW_LOG_WINDOW");
    // The clear callback receives the log window so it can ask, refresh or report errors in that
    // same window.
    if (windows_) windows_->show_log_window(log_view_text(), [this](TextWindow& window) { _clear_log(window); });
}

// A declined confirmation returns before anything is touched; on failure the window keeps its old
// text and shows the error.
void QuarnTrayApp::_clear_log(TextWindow& window) {
    if (!window.ask_yes_no("Protokoll loeschen", "Soll das Protokoll wirklich geloescht werden?")) return;
    try {
        clear_log();
        // Re-reading shows the emptied log, which now starts with its LOG_CLEARED entry.
        window.set_content(log_view_text());
    } catch (...) {
        window.show_error("Protokoll loeschen",
                          "Das Protokoll konnte nicht geloescht werden:\n" + current_exception_message());
    }
}

void QuarnTrayApp::show_message_archive() {
    append_log("SHOW_MESSAGE_ARCHIVE");
    try {
        // A throw from loading, page generation or display goes to the catch, so the status line
        // with the entry count is set only on success.
        const std::vector<ArchivedMessage> messages = load_archived_messages();
        const std::filesystem::path page = generate_message_archive_html(messages);
        if (windows_) windows_->show_archive_window(page, format_message_archive_text(messages));
        status_text.set("Meldungsarchiv angezeigt: " + std::to_string(messages.size()) + " Eintr\xC3\xA4ge");
    } catch (...) {
        const std::string error = current_exception_message();
        log_current_exception("SHOW_MESSAGE_ARCHIVE_FAILED error=" + error);
        dialogs_->show_error("Meldungsarchiv",
                             "Das lokale Meldungsarchiv konnte nicht angezeigt werden:\n" + error);
    }
}

void QuarnTrayApp::report_error() {
    if (!dialogs_->ask_yes_no(REPORT_TITLE, "Soll eine Fehler-E-Mail vorbereitet werden?\n\n"
                                            "Die Logdatei und die Registry-Einstellungen werden angehaengt.")) {
        return;
    }
    // Declared outside the try so the catch can tell the cases apart: an empty path means the
    // e-mail file was never built.
    std::filesystem::path email;
    try {
        ErrorReportInputs inputs;
        inputs.settings = &seams_.settings_store;
        // An empty object stands in for the diagnostics record when there is no autostart
        // component.
        inputs.autostart_diagnostics = autostart_ ? autostart_->autostart_diagnostics() : Json::object();
        inputs.autostart_diagnostics_text = autostart_diagnostics_text_();
        email = build_error_report_email(inputs);
        append_log("ERROR_REPORT_EMAIL file=" + path_to_utf8(email));
        // If the shell cannot open the file, the catch sees a non-empty path and reports that the
        // message was saved but not opened.
        open_path_(email);
    } catch (...) {
        const std::string error = current_exception_message();
        log_current_exception("ERROR_REPORT_FAILED error=" + error);
        if (email.empty()) {
            dialogs_->show_error(REPORT_TITLE, "Die Fehler-E-Mail konnte nicht erzeugt werden:\n" + error);
        } else {
            // The message is complete on disk; only no mail program took it. The user can still
            // attach or open it by hand.
            dialogs_->show_error(REPORT_TITLE, "Die Fehler-E-Mail wurde gespeichert, konnte aber nicht "
                                               "geoeffnet werden:\n" + path_to_utf8(email) + "\n\nFehler: " + error);
        }
    }
}

}  // namespace quarn
