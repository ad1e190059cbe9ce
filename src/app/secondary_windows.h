#pragma once
// The information windows as the controller sees them: help and info (a heading, text and link
// rows), the version list, the log viewer and the archive viewer. The program uses the Win32 form
// (app/secondary_windows_win32.h); controller tests pass a fake.
//
// Every opening makes a new window owned by the main window: it shows also while the main window
// is hidden, closes with it, and several of one kind may be open at once. A window closes only
// through its own "Schliessen" button or frame; the handles given out here stay safe to use after
// that and then do nothing.
//
// Threads: UI thread only.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/info_texts.h"

namespace quarn {

// A window whose text the controller replaces later (the version list once it has loaded, the log
// viewer after clearing).
class TextWindow {
public:
    TextWindow() = default;
    TextWindow(const TextWindow&) = delete;
    TextWindow& operator=(const TextWindow&) = delete;
    virtual ~TextWindow() = default;

    // False once the window has been closed.
    virtual bool is_open() const = 0;
    // Replaces the whole text (lines separated by line feeds) and shows its start. Does nothing once
    // the window is closed.
    virtual void set_content(const std::string& text) = 0;
    // Message boxes owned by this window (by the dialog parent once it is closed).
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
};

// The download's progress window. Its close button does nothing: only the installation closes it.
class ProgressWindow {
public:
    ProgressWindow() = default;
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
    virtual ~ProgressWindow() = default;

    // False once closed; every operation then does nothing.
    virtual bool is_open() const = 0;
    // A bar at `percent` (0 to 100), or a running bar when no total is known (no value).
    virtual void set_progress(std::optional<double> percent) = 0;
    virtual void set_status(const std::string& text) = 0;
    virtual void close() = 0;
};

// The offer of a newer version.
struct UpdateOffer {
    std::string body;
    std::vector<LinkRow> links;      // "Webseite", "Setup"
    std::string checksum_note;       // empty: none
    friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

// What the windows' links and buttons do beyond closing.
struct SecondaryWindowCommands {
    // A link row's web address, and "Online öffnen".
    std::function<void(const std::string&)> open_url;
    // The archive page's link and "HTML-Ansicht öffnen": the file's default action in the shell.
    // Whatever it throws goes to the UI loop's exception hook; the window stays.
    std::function<void(const std::filesystem::path&)> open_path;
};

class SecondaryWindows {
public:
    SecondaryWindows() = default;
    SecondaryWindows(const SecondaryWindows&) = delete;
    SecondaryWindows& operator=(const SecondaryWindows&) = delete;
    virtual ~SecondaryWindows() = default;

    // Help and info: 680 x 430 at least (taller when the text needs it), brought to the front.
    virtual void show_link_window(const LinkWindowContent& content) = 0;

    // "QUARN Rudad Evuro Lite - Versionsliste": the address as a link row, the plain text
    // (`initial_text` until set_content), "Online öffnen" and "Schliessen".
    virtual std::shared_ptr<TextWindow> show_versions_window(const std::string& url,
                                                             const std::string& initial_text) = 0;

    // "QUARN Rudad Evuro Lite - Protokoll": "Protokoll loeschen" (which calls `on_clear` with the
    // window), "Schliessen", and the plain text.
    virtual std::shared_ptr<TextWindow> show_log_window(const std::string& text,
                                                        std::function<void(TextWindow&)> on_clear) = 0;

    // "QUARN Rudad Evuro Lite - Meldungsarchiv": the heading, the page's path as a link, the
    // word-wrapped archive listing, "HTML-Ansicht öffnen" and "Schliessen".
    virtual void show_archive_window(const std::filesystem::path& page, const std::string& text) = 0;

    // "Update verfuegbar": the offer with "Jetzt installieren" (closes the window, then calls
    // `on_install`), "Webseite oeffnen" (`on_website`, the window stays) and "Spaeter" (closes it,
    // as its close button does). A click on a link row's address calls `on_link` with the row's
    // index in `offer.links` (the window stays): the offer's addresses may come from the network,
    // so the controller decides how each is opened. Brought to the front.
    virtual void show_update_offer(const UpdateOffer& offer, std::function<void()> on_install,
                                   std::function<void()> on_website,
                                   std::function<void(std::size_t)> on_link) = 0;

    // "Update herunterladen": the heading, a running bar, "Download wird gestartet..." and the
    // setup's address; on top for its first 600 ms, raised and given the focus.
    virtual std::shared_ptr<ProgressWindow> show_progress_window(const std::string& heading,
                                                                 const std::string& address) = 0;
};

}  // namespace quarn
