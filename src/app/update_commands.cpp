// Self-update in the controller: the automatic and the manual check, the offer, and the download,
// verification and start of the setup program. Network work runs on background threads; every
// window, box and status text is handled on the UI thread.

#include <cmath>
#include <system_error>
#include <utility>

#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "common/text.h"
#include "common/time_text.h"
#include "storage/config.h"
#include "storage/file_ops.h"
#include "storage/files.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// Both delays run through seams_.ui.schedule on the UI thread. SHUTDOWN_AFTER_SETUP_START is how
// long the program keeps running after the setup program has started, before _shutdown.
constexpr std::chrono::milliseconds INSTALL_DELAY{50};
constexpr std::chrono::milliseconds SHUTDOWN_AFTER_SETUP_START{800};
const char* const UPDATE_CHECK_TITLE = "Update pruefen";
const char* const UPDATE_OFFER_TITLE = "Update verfuegbar";

// Spells booleans the way the log lines expect, e.g. "UPDATE_CHECK_REQUEST manual=True".
const char* true_false(bool value) { return value ? "True" : "False"; }

// The expected checksum as the comparison wants it.
std::string normalized_sha256(std::string_view text) {
    // Trims the text and upper-cases ASCII letters only, so " ab12cd " becomes "AB12CD"; every
    // other byte passes through unchanged.
    std::string upper(trim(text));
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void remove_quietly(const std::filesystem::path& file) {
    // The error_code overload keeps a missing or locked file from throwing, so the cleanup in a
    // catch block cannot raise again.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

std::string update_progress_text(std::uint64_t received, std::uint64_t total) {
    // With an unknown total (0) only the received amount is shown, which also avoids dividing by
    // zero.
    if (total == 0) return "Download: " + format_bytes(static_cast<double>(received)) + " geladen";
    // Clamped at 100 in case more arrives than was announced; e.g. 512 of 2048 bytes gives 25,
    // shown as "Download: 25% (...)".
    const double percent = std::min(100.0, static_cast<double>(received) / static_cast<double>(total) * 100.0);
    // std::nearbyint rounds an exact half to the even neighbour in the default rounding mode.
    return "Download: " + std::to_string(static_cast<long long>(std::nearbyint(percent))) + "% (" +
           format_bytes(static_cast<double>(received)) + " von " + format_bytes(static_cast<double>(total)) + ")";
}

SetupDownloader& QuarnTrayApp::setup_downloader() {
    // Created on first use unless a downloader was put into seams_ beforehand; every later call
    // reuses the same object.
    if (!seams_.setup_downloader) seams_.setup_downloader = make_system_setup_downloader();
    return *seams_.setup_downloader;
}

void QuarnTrayApp::check_for_updates_if_due() {
    // The state is only read under its lock to decide; when due, the check runs as an automatic
    // one (manual false).
    const bool due = state.read([this](const StateDocument& document) { return last_update_check_due(document, now()); });
    if (due) check_for_updates(false);
}

void QuarnTrayApp::check_for_updates_now() {
    // The status is set before the thread starts, so it shows while the network call runs; the
    // results come back later as posted UI tasks.
    status_text.set("Update-Pruefung laeuft...");
    check_for_updates(true);
}

void QuarnTrayApp::check_for_updates(bool manual) {
    append_log(std::string("UPDATE_CHECK_REQUEST manual=") + true_false(manual));
    start_thread("update-check", [this, manual] { _update_check_thread(manual); });
}

void QuarnTrayApp::_update_check_thread(bool manual) {
    try {
        const UpdateInfo info = fetch_update_info(seams_.http, seams_.settings_store);
        const std::string& latest = info.version;
        const bool has_update = is_newer_version(latest, APP_VERSION);
        // One change and one save under the state's lock: a check pass saving at the same moment
        // keeps its keys, and this check keeps its own.
        const bool offer = state.change_and_save([&](StateDocument& document) {
            document["last_update_checked_at"] = now_text();
            if (!latest.empty()) document["last_available_version"] = latest;
            append_log("UPDATE_CHECK_DONE latest=" + log_field(latest) + " has_update=" + true_false(has_update) +
                       " source=" + info.source);
            // An automatic check offers each version once; a check by hand always answers.
            const bool notify = has_update && (manual || json_text(document, "last_notified_update_version") != latest);
            // Recording the offered version inside the same locked change means two automatic
            // checks finishing together cannot both offer it.
            if (notify) document["last_notified_update_version"] = latest;
            return notify;
        });
        // Only UI work is posted from here: an offer when notify chose one, or a "no update" box
        // for manual checks only. An automatic check that finds nothing new stays silent.
        if (offer) {
            seams_.ui.post([this, info] { _show_update_available(info); });
        } else if (!has_update && manual) {
            seams_.ui.post([this, latest] { _show_no_update_available(latest); });
        }
    } catch (...) {
        const std::string error = current_exception_message();
        log_current_exception("UPDATE_CHECK_FAILED error=" + log_text(error));
        if (manual) seams_.ui.post([this, error] { _show_update_failed(error); });
    }
}

void QuarnTrayApp::_show_update_available(const UpdateInfo& info) {
    // A manifest without a setup URL falls back to the configured one, the same choice that
    // install_update and the download thread make.
    const std::string setup = info.setup_url.empty() ? configured_setup_url(seams_.settings_store) : info.setup_url;
    const std::string website = configured_website_url(seams_.settings_store);
    UpdateOffer offer;
    offer.body = "Es ist eine neuere Version verfuegbar: " + info.version + "\nInstallierte Version: " +
                 APP_VERSION + "\n\nSoll das Update jetzt heruntergeladen und installiert werden?";
    offer.links = {{"Webseite", website}, {"Setup", setup}};
    // The checksum note appears only when the manifest supplies a SHA256.
    if (!info.setup_sha256.empty()) {
        offer.checksum_note = "Download wird vor dem Start gepr\xC3\xBC" "ft: SHA256 und Gr\xC3\xB6\xC3\x9F" "e aus update.json.";
    }
    // Without a window layer (windows_ null) nothing is shown and the offer is dropped.
    if (!windows_) return;
    // The website is the user's own configured address; the setup's may be the manifest's.
    constexpr std::size_t SETUP_LINK = 1;
    // Three callbacks: confirming starts the install, the website button opens the configured
    // address, and a link click opens links[index].
    windows_->show_update_offer(
        offer, [this, info] { _confirm_update_install(info); },
        [this] { open_url_(configured_website_url(seams_.settings_store)); },
        [this, links = offer.links, setup_from_network = info.setup_url_from_manifest](std::size_t index) {
            if (index >= links.size()) return;
            // Only the setup link goes through the web-address check, and only when its URL came
            // from the manifest; the website link and a configured setup URL are opened directly.
            if (index == SETUP_LINK && setup_from_network) {
                _open_network_url(links[index].url);
            } else {
                open_url_(links[index].url);
            }
        });
}

void QuarnTrayApp::_open_network_url(const std::string& url) {
    if (is_web_address(url)) {
        open_url_(url);
        return;
    }
    // Whoever controls the manifest must not get a local program, a share or a script opened by
    // the shell's default action.
    append_log("OPEN_URL_REFUSED url=" + log_field(url));
    dialogs_->show_error(UPDATE_OFFER_TITLE,
                         "Die Adresse wurde nicht geoeffnet, weil sie keine Webadresse (http oder https) ist:\n" +
                             log_text(url));
}

void QuarnTrayApp::_confirm_update_install(const UpdateInfo& info) {
    // The offer window has closed itself; the download starts once that is done.
    seams_.ui.schedule(INSTALL_DELAY, [this, info] { install_update(info); });
}

void QuarnTrayApp::_show_no_update_available(const std::string& version) {
    const std::string online = version.empty() ? "keine Versionsinformation" : version;
    status_text.set("Kein Update gefunden. Online-Version: " + online);
    dialogs_->show_info(UPDATE_CHECK_TITLE, "Kein Update gefunden.\n\nInstallierte Version: " + std::string(APP_VERSION) +
                                                "\nOnline-Version: " + online);
}

void QuarnTrayApp::_show_update_failed(const std::string& error) {
    status_text.set("Update-Pruefung fehlgeschlagen: " + error);
    dialogs_->show_error(UPDATE_CHECK_TITLE, "Die Update-Pruefung ist fehlgeschlagen:\n" + error);
}

void QuarnTrayApp::install_update(const UpdateInfo& info) {
    // Two downloads at once would write the same two files.
    if (_update_install_running) {
        status_text.set("Ein Update wird bereits heruntergeladen.");
        return;
    }
    append_log("UPDATE_INSTALL_REQUEST latest=" + log_field(info.version));
    status_text.set("Update wird heruntergeladen...");
    try {
        // A missing app-data folder is created before any window opens. If that fails, the user
        // gets the failure box and no thread starts.
        ensure_appdata_dir();
    } catch (...) {
        const std::string error = current_exception_message();
        log_current_exception("UPDATE_INSTALL_FAILED error=" + log_text(error));
        _show_update_install_failed(error);
        return;
    }
    const std::string url = info.setup_url.empty() ? configured_setup_url(seams_.settings_store) : info.setup_url;
    std::shared_ptr<ProgressWindow> window =
        windows_ ? windows_->show_progress_window("Update " + info.version + " wird heruntergeladen.", url) : nullptr;
    _update_install_running = true;
    try {
        // If start_thread throws, the flag is reset before the exception is rethrown, so a later
        // attempt is not refused as already running.
        start_thread("update-download", [this, info, window] { _update_download_thread(info, window); });
    } catch (...) {
        _update_install_running = false;
        throw;
    }
}

void QuarnTrayApp::_update_download_thread(const UpdateInfo& info, std::shared_ptr<ProgressWindow> window) {
    const std::filesystem::path download = appdata_file(SETUP_DOWNLOAD_FILE);
    const std::filesystem::path setup = appdata_file(SETUP_FILE);
    const std::string url = info.setup_url.empty() ? configured_setup_url(seams_.settings_store) : info.setup_url;
    const std::string expected_sha256 = normalized_sha256(info.setup_sha256);
    // A negative size from the manifest is clamped to 0 before the unsigned cast, so -1 cannot
    // turn into a huge expected size.
    const auto expected_size = static_cast<std::uintmax_t>(std::max<std::int64_t>(0, info.setup_size));
    try {
        // A size beyond the ceiling is refused before anything is fetched.
        const DownloadLimits limits{.expected_bytes = expected_size};
        check_download_limits(limits);
        // A left-over from an interrupted run must not be taken for a finished one.
        if (std::filesystem::exists(download)) std::filesystem::remove(download);
        setup_downloader().download_file(url, download, SETUP_DOWNLOAD_TIMEOUT_SECONDS,
                                         [this, window](std::uint64_t received, std::uint64_t total) {
                                             // Progress callbacks arrive on the download thread
                                             // and each one is posted to the UI thread. The window
                                             // is checked there because the user may have closed
                                             // it in the meantime.
                                             seams_.ui.post([window, received, total] {
                                                 if (!window || !window->is_open()) return;
                                                 if (total > 0) {
                                                     // A known total sets the bar as a percentage clamped
                                                     // to 100; an unknown total (0) passes nullopt
                                                     // instead of a percentage.
                                                     window->set_progress(std::min(
                                                         100.0, static_cast<double>(received) /
                                                                    static_cast<double>(total) * 100.0));
                                                 } else {
                                                     window->set_progress(std::nullopt);
                                                 }
                                                 window->set_status(update_progress_text(received, total));
                                             });
                                         },
                                         limits);
        seams_.ui.post([window] {
            if (window) window->set_status("Download abgeschlossen. Datei wird gepr\xC3\xBC" "ft...");
        });
        // The temporary download is checked against the expected size and SHA256 before it takes
        // the setup file's name.
        validate_setup_download(download, expected_size, expected_sha256);
        // replace_file reports failure by returning false. That is turned into an UpdateError so
        // the same cleanup path runs.
        if (!file_ops::replace_file(download, setup, FlushToDisk::yes)) {
            throw Error("UpdateError", "Die heruntergeladene Datei konnte nicht nach " + path_to_utf8(setup) +
                                           " umbenannt werden.");
        }
        // Checked once more while held against replacement, then started; the file counts as
        // verified, and as starting, only once that last check has passed.
        setup_downloader().start_verified_setup(
            setup, expected_size, expected_sha256, setup_sha256_vouches(info),
            [&setup](std::uintmax_t held_size, const std::string& held_sha256) {
                append_log("UPDATE_DOWNLOAD_VERIFIED file=" + path_to_utf8(setup) +
                           " bytes=" + std::to_string(held_size) + " sha256=" + held_sha256);
                append_log("UPDATE_SETUP_START setup=" + path_to_utf8(setup));
            });
        // The UI thread hears of success only after start_verified_setup has returned;
        // _finish_update_install then schedules the shutdown.
        seams_.ui.post([this, window] { _finish_update_install(window); });
    } catch (...) {
        const std::string error = current_exception_message();
        // Both files are removed so that no partial or unchecked setup is left behind for a later
        // run.
        remove_quietly(download);
        remove_quietly(setup);
        log_current_exception("UPDATE_INSTALL_FAILED error=" + log_text(error));
        seams_.ui.post([this, window, error] { _fail_update_install(window, error); });
    }
}

void QuarnTrayApp::_finish_update_install(const std::shared_ptr<ProgressWindow>& window) {
    // The flag is cleared first, on this path and on the failure path alike.
    _update_install_running = false;
    // The user may have closed the window already. Errors while updating or closing it are
    // swallowed so the status text and the shutdown still happen.
    if (window && window->is_open()) {
        try {
            window->set_progress(100.0);
            window->set_status("Download abgeschlossen. Installer wird gestartet...");
            window->close();
        } catch (...) {
        }
    }
    status_text.set("Update heruntergeladen. Installer wird gestartet.");
    seams_.ui.schedule(SHUTDOWN_AFTER_SETUP_START, [this] { _shutdown(); });
}

void QuarnTrayApp::_fail_update_install(const std::shared_ptr<ProgressWindow>& window, const std::string& error) {
    _update_install_running = false;
    if (window && window->is_open()) {
        try {
            window->close();
        } catch (...) {
        }
    }
    _show_update_install_failed(error);
}

void QuarnTrayApp::_show_update_install_failed(const std::string& error) {
    const std::string website = configured_website_url(seams_.settings_store);
    status_text.set("Update-Installation fehlgeschlagen: " + error);
    dialogs_->show_error("Update installieren", "Das Update konnte nicht automatisch gestartet werden:\n" + error +
                                                    "\n\nDownloadseite:\n" + website);
    // After the error box, the download page is also opened with open_url_. This happens for every
    // install failure, including a failed app-data folder.
    open_url_(website);
}

}  // namespace quarn
