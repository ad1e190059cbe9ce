#pragma once
// The information windows over Win32. Each is a top-level window owned by the main window, laid out
// by hand from a short list of rows (heading, paragraph, link row, text area, button row), per-monitor
// DPI aware. Windows that come to the front are kept on top for their first 600 ms through a timer
// of the UI loop. UI thread only.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/secondary_windows.h"
#include "common/ui_loop.h"

namespace quarn {

class Win32SecondaryWindows final : public SecondaryWindows {
public:
    // `owner` is the main window (null: the windows are not owned); it also owns the boxes of a
    // text window that has been closed, while it is on screen (else a hidden window kept on top
    // does). `on_exception` receives what a button or link throws; empty means the program's own
    // (log_tk_callback_exception).
    Win32SecondaryWindows(UiLoop& ui, HWND owner, SecondaryWindowCommands commands,
                          UiExceptionHandler on_exception = {});
    ~Win32SecondaryWindows() override;

    void show_link_window(const LinkWindowContent& content) override;
    std::shared_ptr<TextWindow> show_versions_window(const std::string& url, const std::string& initial_text) override;
    std::shared_ptr<TextWindow> show_log_window(const std::string& text,
                                                std::function<void(TextWindow&)> on_clear) override;
    void show_archive_window(const std::filesystem::path& page, const std::string& text) override;
    void show_update_offer(const UpdateOffer& offer, std::function<void()> on_install,
                           std::function<void()> on_website, std::function<void(std::size_t)> on_link) override;
    std::shared_ptr<ProgressWindow> show_progress_window(const std::string& heading,
                                                         const std::string& address) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quarn
