#pragma once
// Stand-ins for the controller's window-system seams, shared by the controller's command tests: a
// main window that shows nothing, message boxes that record what they were asked, and a network
// that refuses every request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "common/error.h"
#include "monitor/fetch.h"

namespace quarn::testing {

// Records every box as "kind|title|text" (kind: error, warning, info, question); questions are
// answered with `yes`, integer prompts with Cancel.
struct RecordingDialogs : Dialogs {
    std::vector<std::string> shown;
    bool yes = false;

    void show_error(const std::string& title, const std::string& text) override { record("error", title, text); }
    void show_warning(const std::string& title, const std::string& text) override { record("warning", title, text); }
    void show_info(const std::string& title, const std::string& text) override { record("info", title, text); }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        record("question", title, text);
        return yes;
    }
    std::optional<std::int64_t> ask_integer(const std::string&, const std::string&, std::int64_t, std::int64_t,
                                            std::int64_t) override {
        return std::nullopt;
    }

private:
    void record(const char* kind, const std::string& title, const std::string& text) {
        shown.push_back(std::string(kind) + "|" + title + "|" + text);
    }
};

// A main window that only remembers whether it is shown.
struct NullView : MainView {
    bool shown = false;
    void set_interval_text(const std::string&) override {}
    void set_tray_status_text(const std::string&) override {}
    void set_status_text(const std::string&) override {}
    void set_notice_text(const std::string&) override {}
    void show_window_raised() override { shown = true; }
    void hide() override { shown = false; }
    bool is_viewable() const override { return shown; }
    void destroy() override {}
};

// No network here: the start-up statistics request and any other fetch fail at once.
class OfflineHttp : public HttpClient {
public:
    std::string fetch(const std::string& url, int, bool) override {
        throw Error("ConnectionError", "no network in this test: " + url);
    }
};

}  // namespace quarn::testing
