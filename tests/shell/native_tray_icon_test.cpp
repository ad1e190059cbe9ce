// The tray icon's bookkeeping over a fake shell, and the controller's tray hooks over a fake icon:
// what is sent to the shell, what gets logged once, what the window procedure queues, how the drain
// runs, which picture the blink tick shows, and what the runtime record says.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "shell/icon_files.h"
#include "shell/native_tray_icon.h"
#include "shell/tray_controller.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "shell/fake_tray_platform.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using std::chrono::milliseconds;
using namespace quarn::testing;

std::vector<std::string> log_lines_starting(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
}

class NativeTrayIconTest : public ::testing::Test {
protected:
    std::unique_ptr<NativeTrayIcon> make_icon(TrayCommands commands = {}) {
        return std::make_unique<NativeTrayIcon>(std::move(commands), std::make_unique<FakeTrayPlatform>(shell_),
                                                [this](std::string_view line) { log_.emplace_back(line); });
    }
    NotifyIconData expected_data(IconHandle icon) const {
        NotifyIconData data;
        data.cb_size = NOTIFYICONDATAW_BASE_SIZE;
        data.hwnd = HWND_VALUE;
        data.uid = 1;
        data.flags = 7;
        data.callback_message = 1044;
        data.icon = icon;
        data.tip = TITLE;
        return data;
    }

    testing::TestFolders folders_;
    FakeShell shell_;
    std::vector<std::string> log_;
};

// The first add: one NIM_ADD naming the window, icon 1, callback 1044, the normal picture and the
// program's name as tooltip, on a window of the per-process class titled with the program's name.
TEST_F(NativeTrayIconTest, ConstructionCreatesTheWindowAndAddsTheIcon) {
    const auto icon = make_icon();

    EXPECT_EQ(shell_.registered_message_names, std::vector<std::string>{"TaskbarCreated"});
    ASSERT_EQ(shell_.created_windows.size(), 1u);
    EXPECT_EQ(shell_.created_windows[0].first, "QUARNDavodeTrayLiteWindow4242");
    EXPECT_EQ(shell_.created_windows[0].second, TITLE);
    EXPECT_EQ(shell_.registered_classes, std::vector<std::string>{"QUARNDavodeTrayLiteWindow4242"});
    EXPECT_EQ(icon->window_class_name(), "QUARNDavodeTrayLiteWindow4242");
    EXPECT_EQ(icon->hwnd(), HWND_VALUE);

    // The four pictures are written to the data folder and loaded in their fixed order.
    std::vector<std::filesystem::path> expected_files;
    for (const IconVariant& variant : ICON_VARIANTS) {
        expected_files.push_back(folders_.data_dir() / path_from_utf8(variant.file_name));
        EXPECT_TRUE(std::filesystem::is_regular_file(expected_files.back())) << variant.file_name;
    }
    EXPECT_EQ(shell_.loaded_files, expected_files);
    EXPECT_TRUE(shell_.stock_ids.empty());
    EXPECT_EQ(icon->icons(), (TrayIconHandles{100, 101, 102, 103}));
    EXPECT_EQ(icon->icon(), 100u);

    ASSERT_EQ(shell_.notify_calls.size(), 1u);
    EXPECT_EQ(shell_.notify_calls[0].request, TRAY_NIM_ADD);
    EXPECT_EQ(shell_.notify_calls[0].data, expected_data(100));
    EXPECT_EQ(shell_.rect_queries, (std::vector<NotifyIconIdentifier>{{40, HWND_VALUE, 1}}));
    EXPECT_TRUE(icon->is_registered());
    EXPECT_TRUE(icon->is_visible());
    EXPECT_EQ(icon->last_error(), 0u);
    EXPECT_EQ(log_lines_starting(log_, "TRAY_HWND"),
              std::vector<std::string>{"TRAY_HWND hwnd=" + std::to_string(HWND_VALUE) + " valid=True"});
}

// Visible only when the shell confirms a position; an unexported or failing query leaves the icon
// registered but not visible, and an icon the shell refused is neither (and is not asked about).
TEST_F(NativeTrayIconTest, VisibilityFollowsTheRectangleQuery) {
    struct Case {
        const char* what;
        bool exported;
        std::int32_t rect_result;
        bool add_ok;
        bool registered;
        bool visible;
        std::size_t queries;
        bool visible_on_second_call;  // a NIM_MODIFY, or a new NIM_ADD after a refusal
    };
    static constexpr Case CASES[] = {
        {"position confirmed", true, TRAY_S_OK, true, true, true, 1, true},
        {"query not implemented", true, E_NOTIMPL_VALUE, true, true, false, 1, false},
        {"query not exported", false, TRAY_S_OK, true, true, false, 0, false},
        {"add refused", true, TRAY_S_OK, false, false, false, 0, true},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        shell_ = FakeShell{};
        shell_.rect_exported = c.exported;
        shell_.rect_result = c.rect_result;
        if (!c.add_ok) {
            shell_.notify_results.push_back({false, 1460});
            shell_.notify_results.push_back({false, 1168});  // the quiet modify: no such icon
        }
        const auto icon = make_icon();
        EXPECT_EQ(icon->is_registered(), c.registered);
        EXPECT_EQ(icon->is_visible(), c.visible);
        EXPECT_EQ(shell_.rect_queries.size(), c.queries);
        EXPECT_EQ(icon->ensure_icon(), c.visible_on_second_call);
        EXPECT_EQ(icon->is_visible(), c.visible_on_second_call);
        const std::vector<std::uint32_t> expected =
            c.add_ok ? std::vector<std::uint32_t>{TRAY_NIM_ADD, TRAY_NIM_MODIFY}
                     : std::vector<std::uint32_t>{TRAY_NIM_ADD, TRAY_NIM_MODIFY, TRAY_NIM_ADD};
        EXPECT_EQ(shell_.requests(), expected);
    }
}

// A shell that keeps refusing writes one line per distinct (request, error) pair, and one recovery
// line when a call succeeds after a logged failure. The icon counts as registered only after a
// successful add or modify; a failed modify makes the next call an add.
TEST_F(NativeTrayIconTest, ShellFailuresAreLoggedOncePerDistinctPair) {
    // A refused add is followed by a quiet modify that asks whether the shell still has the icon;
    // here the shell refuses that too.
    struct Step {
        const char* what;
        TrayCallResult answer;
        std::uint32_t request;        // what the tray sends first
        const char* logged;           // the new log line, or "" for none
        bool registered;
        std::uint32_t last_error;
    };
    static constexpr Step STEPS[] = {
        {"first add refused", {false, 1460}, TRAY_NIM_ADD,
         "SHELL_NOTIFYICON_FAILED message=0 error=1460 cbSize=296", false, 1460},
        {"same refusal again", {false, 1460}, TRAY_NIM_ADD, "", false, 1460},
        {"and again", {false, 1460}, TRAY_NIM_ADD, "", false, 1460},
        {"another error", {false, 5}, TRAY_NIM_ADD, "SHELL_NOTIFYICON_FAILED message=0 error=5 cbSize=296", false, 5},
        {"add succeeds", {true, 0}, TRAY_NIM_ADD, "SHELL_NOTIFYICON_RECOVERED message=0", true, 0},
        {"modify succeeds", {true, 0}, TRAY_NIM_MODIFY, "", true, 0},
        {"shell lost the icon", {false, 1460}, TRAY_NIM_MODIFY,
         "SHELL_NOTIFYICON_FAILED message=1 error=1460 cbSize=296", false, 1460},
        {"add with the modify's error", {false, 1460}, TRAY_NIM_ADD,
         "SHELL_NOTIFYICON_FAILED message=0 error=1460 cbSize=296", false, 1460},
        {"add again succeeds", {true, 0}, TRAY_NIM_ADD, "SHELL_NOTIFYICON_RECOVERED message=0", true, 0},
        {"modify again", {true, 0}, TRAY_NIM_MODIFY, "", true, 0},
    };
    shell_.rect_exported = false;
    std::unique_ptr<NativeTrayIcon> icon;
    for (const Step& step : STEPS) {
        SCOPED_TRACE(step.what);
        shell_.notify_results.push_back(step.answer);
        const bool probed = step.request == TRAY_NIM_ADD && !step.answer.ok;
        if (probed) shell_.notify_results.push_back({false, 1168});  // the quiet modify: no such icon
        const std::size_t calls_before = shell_.notify_calls.size();
        log_.clear();
        if (!icon) {
            icon = make_icon();  // the construction's first add
            log_ = log_lines_starting(log_, "SHELL_NOTIFYICON");
        } else {
            icon->ensure_icon();
        }
        ASSERT_EQ(shell_.notify_calls.size(), calls_before + (probed ? 2 : 1));
        EXPECT_EQ(shell_.notify_calls[calls_before].request, step.request);
        if (probed) {
            EXPECT_EQ(shell_.notify_calls.back().request, TRAY_NIM_MODIFY);
        }
        EXPECT_EQ(log_, std::string(step.logged).empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{step.logged});
        EXPECT_EQ(icon->is_registered(), step.registered);
        EXPECT_FALSE(icon->is_visible());
        EXPECT_EQ(icon->last_error(), step.last_error);
    }
    icon->stop();
    // Add, modify and delete alike send only the leading 296 bytes.
    for (const auto& call : shell_.notify_calls) {
        EXPECT_EQ(call.data.cb_size, NOTIFYICONDATAW_BASE_SIZE) << "request " << call.request;
        EXPECT_EQ(call.data.uid, 1u);
    }
    EXPECT_EQ(shell_.notify_calls.back().request, TRAY_NIM_DELETE);
}

// After "TaskbarCreated" from a shell that kept the icon, the add is refused as a duplicate; the
// icon is still there and counts as registered again.
TEST_F(NativeTrayIconTest, RefusedAddOfAnIconTheShellStillHasCountsAsRegistered) {
    shell_.rect_exported = false;
    auto icon = make_icon();
    ASSERT_TRUE(icon->is_registered());
    shell_.notify_results.push_back({false, 1460});  // the modify fails once: the tray adds anew
    icon->ensure_icon();
    ASSERT_FALSE(icon->is_registered());
    shell_.notify_results.push_back({false, 1460});  // the add: a duplicate
    shell_.notify_results.push_back({true, 0});      // the quiet modify: the icon is there
    log_.clear();
    icon->ensure_icon();
    EXPECT_TRUE(icon->is_registered());
    EXPECT_EQ(icon->last_error(), 0u);
    EXPECT_EQ(log_lines_starting(log_, "SHELL_NOTIFYICON"),
              (std::vector<std::string>{"SHELL_NOTIFYICON_FAILED message=0 error=1460 cbSize=296",
                                        "SHELL_NOTIFYICON_RECOVERED message=1"}));
}

TEST_F(NativeTrayIconTest, NewPictureIsSentWithModify) {
    const auto icon = make_icon();
    icon->set_icon(icon->icons().alert_b);
    EXPECT_EQ(icon->icon(), 103u);
    ASSERT_EQ(shell_.notify_calls.size(), 2u);
    EXPECT_EQ(shell_.notify_calls[1].request, TRAY_NIM_MODIFY);
    EXPECT_EQ(shell_.notify_calls[1].data, expected_data(103));
}

// The window procedure queues exactly four kinds of message and leaves all others, mouse moves and
// button presses over the icon included, to the default handling.
TEST_F(NativeTrayIconTest, WindowProcedureQueuesOnlyTheFourActions) {
    struct Case {
        const char* what;
        std::uint32_t message;
        std::intptr_t lparam;
        const char* queued;  // "" when nothing is queued and the default handling runs
    };
    static constexpr Case CASES[] = {
        {"shell restarted", TASKBAR_CREATED, 0, "taskbar_created"},
        {"exit request", 0x802A, 0, "exit_for_restart"},
        {"left button up", 1044, 0x0202, "show_window"},
        {"left double click", 1044, 0x0203, "show_window"},
        {"right button up", 1044, 0x0205, "show_menu"},
        {"mouse move", 1044, 0x0200, ""},
        {"left button down", 1044, 0x0201, ""},
        {"right button down", 1044, 0x0204, ""},
        {"notification clicked", 1044, 0x0405, "show_window"},
        {"notification shown", 1044, 0x0402, ""},
        {"notification timed out", 1044, 0x0404, ""},
        {"WM_NULL", 0, 0, ""},
        {"WM_CLOSE", 0x0010, 0, ""},
        {"WM_APP", 0x8000, 0, ""},
    };
    const auto icon = make_icon();
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        const auto before = icon->pending_actions();
        const bool handled = shell_.send(c.message, c.lparam);
        auto expected = before;
        if (*c.queued != '\0') expected.emplace_back(c.queued);
        EXPECT_EQ(handled, *c.queued != '\0');
        EXPECT_EQ(icon->pending_actions(), expected);
    }
}

// Without a "TaskbarCreated" message number, WM_NULL must not pass for a shell restart.
TEST_F(NativeTrayIconTest, UnregisteredTaskbarMessageMatchesNothing) {
    shell_.taskbar_created_message = 0;
    const auto icon = make_icon();
    EXPECT_FALSE(shell_.send(0));
    EXPECT_TRUE(icon->pending_actions().empty());
}

// The drain takes the actions in the order they came, including one that arrives while another
// runs (a menu's modal loop dispatches the tray window's messages).
TEST_F(NativeTrayIconTest, DrainHandlesActionsInOrderIncludingLateArrivals) {
    std::vector<std::string> ran;
    NativeTrayIcon* tray = nullptr;
    TrayCommands commands;
    commands.ensure_tray_icon = [&] {
        // "taskbar_created" has already made the icon unregistered, so this is a fresh add.
        ran.push_back(std::string("ensure_tray_icon registered=") + tray_bool_text(tray->is_registered()));
        tray->ensure_icon();
    };
    commands.exit_for_restart = [&] { ran.emplace_back("exit_for_restart"); };
    commands.show_window = [&] { ran.emplace_back("show_window"); };
    shell_.choose = [&] {
        ran.emplace_back("show_menu");
        shell_.send(WM_TRAYICON, TRAY_WM_LBUTTONDBLCLK);
        return 0u;
    };
    const auto icon = make_icon(commands);
    tray = icon.get();

    shell_.send(WM_TRAYICON, TRAY_WM_LBUTTONUP);
    shell_.send(WM_TRAYICON, TRAY_WM_RBUTTONUP);
    shell_.send(TASKBAR_CREATED);
    shell_.send(WM_APP_EXIT);
    log_.clear();
    icon->drain_actions();

    EXPECT_EQ(ran, (std::vector<std::string>{"show_window", "show_menu", "ensure_tray_icon registered=False",
                                             "exit_for_restart", "show_window"}));
    EXPECT_TRUE(icon->pending_actions().empty());
    EXPECT_EQ(shell_.requests(), (std::vector<std::uint32_t>{TRAY_NIM_ADD, TRAY_NIM_ADD}));
    EXPECT_TRUE(icon->is_registered());
    EXPECT_EQ(log_lines_starting(log_, "TRAY_DRAIN"),
              (std::vector<std::string>{"TRAY_DRAIN show_window", "TRAY_DRAIN show_menu",
                                        "TRAY_DRAIN taskbar_created", "TRAY_DRAIN exit_for_restart",
                                        "TRAY_DRAIN show_window"}));
}

// The end of the session cannot wait for a drain: the process may be gone once WM_ENDSESSION
// returns. A refused end (WPARAM false) changes nothing.
TEST_F(NativeTrayIconTest, TheEndOfTheSessionRunsBeforeTheMessageReturns) {
    std::vector<std::string> ran;
    NativeTrayIcon* tray = nullptr;
    TrayCommands commands;
    commands.end_session = [&] {
        ran.emplace_back("end_session");
        tray->stop();  // as the controller's shutdown does, from inside the message
    };
    const auto icon = make_icon(commands);
    tray = icon.get();
    log_.clear();

    EXPECT_FALSE(shell_.send(TRAY_WM_QUERYENDSESSION));  // the default answer: the session may end
    EXPECT_TRUE(shell_.send(TRAY_WM_ENDSESSION, 0, /*wparam=*/0));
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(shell_.send(TRAY_WM_ENDSESSION, 0, /*wparam=*/1));
    EXPECT_EQ(ran, std::vector<std::string>{"end_session"});
    EXPECT_TRUE(icon->pending_actions().empty());
    EXPECT_EQ(icon->hwnd(), 0u);
    EXPECT_EQ(log_lines_starting(log_, "SESSION_"), (std::vector<std::string>{"SESSION_END_QUERY", "SESSION_END"}));
}

// A failing action ends the drain with its error; what was queued behind it waits for the next.
TEST_F(NativeTrayIconTest, FailingActionEndsTheDrainAndTheRestWaits) {
    std::vector<std::string> ran;
    TrayCommands commands;
    commands.show_window = [&] {
        ran.emplace_back("show_window");
        throw std::runtime_error("window gone");
    };
    commands.exit_for_restart = [&] { ran.emplace_back("exit_for_restart"); };
    const auto icon = make_icon(commands);
    shell_.send(WM_TRAYICON, TRAY_WM_LBUTTONUP);
    shell_.send(WM_APP_EXIT);

    EXPECT_THROW(icon->drain_actions(), std::runtime_error);
    EXPECT_EQ(ran, std::vector<std::string>{"show_window"});
    EXPECT_EQ(icon->pending_actions(), std::vector<std::string>{"exit_for_restart"});

    icon->drain_actions();
    EXPECT_EQ(ran, (std::vector<std::string>{"show_window", "exit_for_restart"}));
}

// A picture that cannot be written or loaded is replaced by its stock icon; only a failed load of
// an existing file is logged.
TEST_F(NativeTrayIconTest, StockIconsStandInForMissingPictures) {
    // Neither the data folder nor the program folder can be written.
    folders_.block_data_folder();
    std::filesystem::remove_all(folders_.program_dir());
    testing::write_bytes(folders_.program_dir(), "in the way");
    const auto icon = make_icon();
    EXPECT_TRUE(shell_.loaded_files.empty());
    // normal, paused, alert_a, alert_b: application, information, warning, error.
    EXPECT_EQ(shell_.stock_ids, (std::vector<std::uint32_t>{32512, 32516, 32515, 32513}));
    EXPECT_EQ(icon->icons(), (TrayIconHandles{32512, 32516, 32515, 32513}));
    EXPECT_TRUE(log_lines_starting(log_, "LOAD_IMAGE_FAILED").empty());
    EXPECT_TRUE(icon->is_registered());
}

TEST_F(NativeTrayIconTest, UnloadablePictureIsLoggedAndReplaced) {
    const std::filesystem::path bad = folders_.data_dir() / path_from_utf8("quarn-faehre-tray-alert-a.ico");
    shell_.load_file = [&](const std::filesystem::path& path) {
        return path == bad ? IconLoadResult{0, 1813} : IconLoadResult{7, 0};
    };
    const auto icon = make_icon();
    EXPECT_EQ(shell_.stock_ids, std::vector<std::uint32_t>{32515});
    EXPECT_EQ(icon->icons(), (TrayIconHandles{7, 7, 32515, 7}));
    EXPECT_EQ(log_lines_starting(log_, "LOAD_IMAGE_FAILED"),
              std::vector<std::string>{"LOAD_IMAGE_FAILED path=" + path_to_utf8(bad) + " error=1813"});
}

TEST_F(NativeTrayIconTest, WindowFailuresFailTheConstruction) {
    struct Case {
        const char* what;
        TrayCallResult class_result;
        WindowCreation window_result;
        const char* error;  // "" when the construction succeeds
    };
    static constexpr Case CASES[] = {
        {"class refused", {false, 5}, {HWND_VALUE, 0}, "RegisterClassW fehlgeschlagen: 5"},
        {"class already there", {false, 1410}, {HWND_VALUE, 0}, ""},
        {"no window", {true, 0}, {0, 1400}, "CreateWindowExW fehlgeschlagen: 1400"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        shell_ = FakeShell{};
        shell_.class_result = c.class_result;
        shell_.window_result = c.window_result;
        if (*c.error == '\0') {
            EXPECT_TRUE(make_icon()->is_registered());
            continue;
        }
        try {
            make_icon();
            ADD_FAILURE() << "constructed";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "Win32Error");
            EXPECT_EQ(e.message(), c.error);
        }
        EXPECT_TRUE(shell_.notify_calls.empty());
    }
}

TEST_F(NativeTrayIconTest, StopRemovesIconWindowAndClassOnce) {
    const auto icon = make_icon();
    icon->stop();
    ASSERT_EQ(shell_.notify_calls.size(), 2u);
    EXPECT_EQ(shell_.notify_calls[1].request, TRAY_NIM_DELETE);
    EXPECT_EQ(shell_.notify_calls[1].data, expected_data(100));
    EXPECT_EQ(shell_.destroyed_windows, std::vector<WindowHandle>{HWND_VALUE});
    EXPECT_EQ(shell_.unregistered_classes, std::vector<std::string>{"QUARNDavodeTrayLiteWindow4242"});
    EXPECT_EQ(icon->hwnd(), 0u);
    EXPECT_FALSE(icon->is_registered());
    EXPECT_FALSE(icon->is_visible());

    // Neither a second stop nor the destructor deletes or destroys anything again.
    icon->stop();
    EXPECT_EQ(shell_.notify_calls.size(), 2u);
    EXPECT_EQ(shell_.destroyed_windows.size(), 1u);
}

TEST_F(NativeTrayIconTest, IconTheShellNeverTookIsNotDeleted) {
    shell_.notify_results.push_back({false, 1460});
    shell_.notify_results.push_back({false, 1168});  // the quiet modify: no such icon
    {
        const auto icon = make_icon();
        EXPECT_FALSE(icon->is_registered());
    }  // the destructor stops what stop() was not called for
    EXPECT_EQ(shell_.requests(), (std::vector<std::uint32_t>{TRAY_NIM_ADD, TRAY_NIM_MODIFY}));
    EXPECT_EQ(shell_.destroyed_windows, std::vector<WindowHandle>{HWND_VALUE});
    EXPECT_EQ(shell_.unregistered_classes.size(), 1u);
}

// ---- The controller's hooks over a fake icon ----

class FakeTrayIcon final : public TrayIcon {
public:
    TrayIconHandles icons() const override { return {11, 12, 13, 14}; }
    IconHandle icon() const override { return current; }
    void set_icon(IconHandle handle) override {
        current = handle;
        shown.push_back(handle);
    }
    bool is_registered() const override { return registered; }
    bool is_visible() const override { return visible; }
    std::uint32_t last_error() const override { return error; }
    WindowHandle hwnd() const override { return window; }
    bool ensure_icon() override {
        ++ensure_calls;
        return visible;
    }
    void drain_actions() override {
        ++drains;
        if (during_drain) during_drain();
        if (drain_error) throw std::runtime_error("menu failed");
    }
    void stop() override { ++stops; }
    void set_tip(std::string text) override { tip_text = std::move(text); }
    const std::string& tip() const override { return tip_text; }
    bool show_notification(std::string_view, std::string_view) override { return false; }

    IconHandle current = 11;
    std::string tip_text;
    std::vector<IconHandle> shown;
    bool registered = true;
    bool visible = false;
    std::uint32_t error = 0;
    WindowHandle window = 0x20344;
    int ensure_calls = 0;
    int drains = 0;
    bool drain_error = false;
    std::function<void()> during_drain;  // a drained action's own work, a modal loop say
    int stops = 0;
};

class TrayControllerTest : public ::testing::Test {
protected:
    TrayControllerTest()
        : ui_([this](std::exception_ptr) { ++loop_exceptions_; }),
          controller_(TrayControllerSeams{
              ui_,
              [this] { return stopping_; },
              [this] { return blinking_; },
              [this] { return paused_; },
              [this](std::string text) { status_lines_.push_back(std::move(text)); },
              31337,
              "2026-05-25 08:00:00",
              "C:\\Programme\\QUARN\\QUARNDavodeTrayLite.exe",
              [] { return std::string("2026-05-25 08:15:00"); },
              [this](const RuntimeDocument& document) { saved_.push_back(document); },
              [this](std::string_view line) { log_.emplace_back(line); },
          }) {
        auto icon = std::make_unique<FakeTrayIcon>();
        icon_ = icon.get();
        controller_.attach(std::move(icon));
    }

    testing::VirtualUiLoop ui_;
    int loop_exceptions_ = 0;
    bool stopping_ = false;
    bool blinking_ = false;
    bool paused_ = false;
    std::vector<std::string> status_lines_;
    std::vector<RuntimeDocument> saved_;
    std::vector<std::string> log_;
    TrayController controller_;
    FakeTrayIcon* icon_ = nullptr;
};

TEST_F(TrayControllerTest, AttachTakesThePicturesAndShowsTheIcon) {
    EXPECT_EQ(controller_.icon_normal, 11u);
    EXPECT_EQ(controller_.icon_paused, 12u);
    EXPECT_EQ(controller_.icon_alert_a, 13u);
    EXPECT_EQ(controller_.icon_alert_b, 14u);
    EXPECT_EQ(icon_->ensure_calls, 1);
    EXPECT_EQ(status_lines_, std::vector<std::string>{"Tray-Symbol: registriert, sichtbare Position aber nicht bestaetigt."});
    EXPECT_EQ(saved_.size(), 1u);
    EXPECT_EQ(log_, std::vector<std::string>{"ENSURE_TRAY_ICON registered=True visible=False error=0"});
}

// Which picture each 700 ms tick shows: the alert pictures alternate starting with the amber one,
// the paused and normal pictures settle, and an unchanged picture is not sent again.
TEST_F(TrayControllerTest, BlinkTickChoosesThePicture) {
    struct Tick {
        bool blinking;
        bool paused;
    };
    struct Case {
        const char* what;
        std::vector<Tick> ticks;
        std::vector<IconHandle> shown;  // 11 normal, 12 paused, 13 alert_a (red), 14 alert_b (amber)
    };
    const Case cases[] = {
        {"quiet: the first tick applies normal once", {{false, false}, {false, false}, {false, false}}, {11}},
        {"paused", {{false, true}, {false, true}}, {12}},
        {"pause and resume", {{false, false}, {false, true}, {false, true}, {false, false}}, {11, 12, 11}},
        {"blinking alternates from amber", {{true, false}, {true, false}, {true, false}, {true, false}}, {14, 13, 14, 13}},
        {"acknowledged returns to normal", {{true, false}, {true, false}, {false, false}}, {14, 13, 11}},
        {"a new alert starts amber again", {{true, false}, {true, false}, {false, false}, {true, false}}, {14, 13, 11, 14}},
        {"alert while paused, then paused", {{true, true}, {true, true}, {false, true}}, {14, 13, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::VirtualUiLoop ui;
        bool blinking = false;
        bool paused = false;
        TrayController controller(TrayControllerSeams{ui, {}, [&] { return blinking; }, [&] { return paused; },
                                                      {}, 1, "", "x", [] { return std::string(); },
                                                      [](const RuntimeDocument&) {}, [](std::string_view) {}});
        auto owned = std::make_unique<FakeTrayIcon>();
        FakeTrayIcon& icon = *owned;
        controller.attach(std::move(owned));
        controller.start_timers();
        for (const Tick& tick : c.ticks) {
            blinking = tick.blinking;
            paused = tick.paused;
            ui.advance(milliseconds(BLINK_DELAY_MS));
        }
        EXPECT_EQ(icon.shown, c.shown);
    }
}

// A changed picture refreshes the tray line and the runtime record; an unchanged one does neither.
TEST_F(TrayControllerTest, PictureChangeSavesTheRuntimeRecord) {
    controller_.start_timers();
    ui_.advance(milliseconds(700));  // first tick: normal, though already shown
    EXPECT_EQ(icon_->shown, std::vector<IconHandle>{11});
    EXPECT_EQ(saved_.size(), 2u);
    EXPECT_EQ(status_lines_.size(), 1u);  // the icon's state, and so the line's text, is the same
    ui_.advance(milliseconds(1200));  // one more tick, still before the first heartbeat
    EXPECT_EQ(saved_.size(), 2u);
    blinking_ = true;
    ui_.advance(milliseconds(50));  // 1950 ms: nothing due
    EXPECT_EQ(saved_.size(), 2u);
    ui_.advance(milliseconds(50));  // 2000 ms: heartbeat
    EXPECT_EQ(saved_.size(), 3u);
    ui_.advance(milliseconds(100));  // 2100 ms: blink tick, amber
    EXPECT_EQ(icon_->shown, (std::vector<IconHandle>{11, 14}));
    EXPECT_EQ(saved_.size(), 4u);
    EXPECT_EQ(log_.size(), 1u);  // the picture change writes no ENSURE_TRAY_ICON line
}

TEST(TrayStatusText, FollowsRegistrationAndVisibility) {
    struct Case {
        bool registered;
        bool visible;
        const char* text;
    };
    static constexpr Case CASES[] = {
        {true, true, "Tray-Symbol: von Windows bestaetigt."},
        {true, false, "Tray-Symbol: registriert, sichtbare Position aber nicht bestaetigt."},
        {false, false, "Tray-Symbol: noch nicht registriert, erneuter Versuch laeuft."},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tray_status_text_for(c.registered, c.visible), c.text);
    }
}

// ENSURE_TRAY_ICON is written only when the (registered, visible, error) triple changes; the tray
// line and the runtime record follow every call.
TEST_F(TrayControllerTest, EnsureLogsOnlyChangedStates) {
    struct Step {
        bool registered;
        bool visible;
        std::uint32_t error;
        const char* logged;  // "" for none
        const char* line;
    };
    static constexpr Step STEPS[] = {
        {true, false, 0, "", "Tray-Symbol: registriert, sichtbare Position aber nicht bestaetigt."},
        {false, false, 1460, "ENSURE_TRAY_ICON registered=False visible=False error=1460",
         "Tray-Symbol: noch nicht registriert, erneuter Versuch laeuft."},
        {false, false, 1460, "", "Tray-Symbol: noch nicht registriert, erneuter Versuch laeuft."},
        {false, false, 5, "ENSURE_TRAY_ICON registered=False visible=False error=5",
         "Tray-Symbol: noch nicht registriert, erneuter Versuch laeuft."},
        {true, true, 0, "ENSURE_TRAY_ICON registered=True visible=True error=0", "Tray-Symbol: von Windows bestaetigt."},
        {true, true, 0, "", "Tray-Symbol: von Windows bestaetigt."},
    };
    for (const Step& step : STEPS) {
        SCOPED_TRACE(step.line);
        log_.clear();
        const std::size_t saves = saved_.size();
        icon_->registered = step.registered;
        icon_->visible = step.visible;
        icon_->error = step.error;
        controller_.ensure_tray_icon();
        EXPECT_EQ(log_, std::string(step.logged).empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{step.logged});
        EXPECT_EQ(status_lines_.back(), step.line);
        EXPECT_EQ(saved_.size(), saves + 1);
    }
}

TEST_F(TrayControllerTest, RuntimeRecordCarriesTheTrayState) {
    struct Case {
        const char* what;
        bool registered;
        bool visible;
        std::uint32_t error;
        const char* expected;
    };
    static constexpr Case CASES[] = {
        {"registration failed", false, false, 1460,
         R"({"pid":31337,"hwnd":131908,"started_at":"2026-05-25 08:00:00",)"
         R"("executable":"C:\\Programme\\QUARN\\QUARNDavodeTrayLite.exe","tray_icon_registered":false,)"
         R"("tray_icon_visible":false,"tray_icon_last_error":1460,"tray_icon_checked_at":"2026-05-25 08:15:00"})"},
        {"registered, position unconfirmed", true, false, 0,
         R"({"pid":31337,"hwnd":131908,"started_at":"2026-05-25 08:00:00",)"
         R"("executable":"C:\\Programme\\QUARN\\QUARNDavodeTrayLite.exe","tray_icon_registered":true,)"
         R"("tray_icon_visible":false,"tray_icon_last_error":0,"tray_icon_checked_at":"2026-05-25 08:15:00"})"},
        {"confirmed", true, true, 0,
         R"({"pid":31337,"hwnd":131908,"started_at":"2026-05-25 08:00:00",)"
         R"("executable":"C:\\Programme\\QUARN\\QUARNDavodeTrayLite.exe","tray_icon_registered":true,)"
         R"("tray_icon_visible":true,"tray_icon_last_error":0,"tray_icon_checked_at":"2026-05-25 08:15:00"})"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        icon_->registered = c.registered;
        icon_->visible = c.visible;
        icon_->error = c.error;
        controller_._save_runtime_state();
        EXPECT_EQ(saved_.back().dump(), c.expected);
    }
}

// The three timers re-arm themselves at their periods and end at the first tick after the stop
// event; a failing drain still re-arms, and its error goes on to the loop's hook.
TEST_F(TrayControllerTest, TimersRunAtTheirPeriodsUntilStopped) {
    controller_.start_timers();
    ui_.advance(milliseconds(4000));
    EXPECT_EQ(icon_->drains, 40);
    EXPECT_EQ(icon_->ensure_calls, 1 + 2);  // attach, heartbeats at 2000 and 4000
    EXPECT_EQ(icon_->shown.size(), 1u);

    icon_->drain_error = true;
    ui_.advance(milliseconds(300));
    EXPECT_EQ(icon_->drains, 43);
    EXPECT_EQ(loop_exceptions_, 3);

    stopping_ = true;
    ui_.advance(milliseconds(2000));
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
    EXPECT_EQ(icon_->drains, 43);
    EXPECT_EQ(icon_->ensure_calls, 3);

    controller_.stop_tray();
    EXPECT_EQ(icon_->stops, 1);
}

// Every heartbeat writes the record with a fresh stamp, while the tray line is set only when its
// text changes: an idle program would otherwise rewrite the same label every 2 s.
TEST_F(TrayControllerTest, HeartbeatStampsTheRecordEveryTimeAndSetsOnlyAChangedLine) {
    struct Beat {
        bool registered;
        bool visible;
        std::vector<std::string> lines_set;
    };
    const std::string registered = "Tray-Symbol: registriert, sichtbare Position aber nicht bestaetigt.";
    const std::string lost = "Tray-Symbol: noch nicht registriert, erneuter Versuch laeuft.";
    const Beat beats[] = {
        {true, false, {}},  // as at attach
        {true, false, {}},
        {false, false, {lost}},
        {false, false, {}},
        {true, false, {registered}},
    };
    int clock = 0;
    testing::VirtualUiLoop ui;
    std::vector<std::string> lines;
    std::vector<RuntimeDocument> saved;
    TrayController controller(TrayControllerSeams{
        ui, {}, {}, {}, [&](std::string line) { lines.push_back(std::move(line)); }, 7, "s", "x",
        [&] { return "2026-05-25 08:00:" + std::to_string(10 + clock++); },
        [&](const RuntimeDocument& d) { saved.push_back(d); }, [](std::string_view) {}});
    auto owned = std::make_unique<FakeTrayIcon>();
    FakeTrayIcon& icon = *owned;
    controller.attach(std::move(owned));
    EXPECT_EQ(lines, std::vector<std::string>{registered});
    controller.start_timers();
    ui.advance(milliseconds(700));  // the first blink tick's record
    for (const Beat& beat : beats) {
        SCOPED_TRACE(std::to_string(saved.size()) + " records so far");
        lines.clear();
        const std::size_t before = saved.size();
        icon.registered = beat.registered;
        icon.visible = beat.visible;
        ui.advance(milliseconds(TRAY_RETRY_DELAY_MS));
        EXPECT_EQ(lines, beat.lines_set);
        ASSERT_EQ(saved.size(), before + 1);
        EXPECT_EQ(saved.back()["tray_icon_registered"], beat.registered);
        EXPECT_NE(saved.back()["tray_icon_checked_at"], saved[before - 1]["tray_icon_checked_at"]);
    }
}

// A tiny loop whose timers run only when the test fires them, also from inside a running callable,
// as a modal loop (the tray menu, a message box) runs the UI thread's timers while a drained action
// waits in it. The delays asked for are kept.
class SteppedUiLoop final : public UiLoop {
public:
    SteppedUiLoop() : UiLoop([this](std::exception_ptr) { ++exceptions; }) {}
    void post(UiCallable callable) override { timers_.push_back(std::move(callable)); }
    TimerId schedule(std::chrono::milliseconds delay, UiCallable callable) override {
        delays.push_back(delay);
        timers_.push_back(std::move(callable));
        return TimerId{delays.size()};
    }
    void cancel(TimerId) noexcept override {}
    void run() override {}
    void quit() override {}
    // Runs the oldest waiting timer; false when none waits.
    bool fire() {
        if (timers_.empty()) return false;
        UiCallable next = std::move(timers_.front());
        timers_.pop_front();
        run_guarded(next);
        return true;
    }
    std::size_t waiting() const { return timers_.size(); }

    std::vector<std::chrono::milliseconds> delays;
    int exceptions = 0;

private:
    std::deque<UiCallable> timers_;
};

// A drained action that sits in a modal loop for 2.5 s (25 ticks) holds up neither the blinking
// picture nor the heartbeat, the drain never nests, and the chain of ticks stays one timer long. A
// "Beenden" chosen there ends the picture and the heartbeat at once: the icon is gone for good.
TEST(TrayControllerTicks, ModalDrainHoldsUpNeitherPictureNorHeartbeat) {
    struct Case {
        const char* what;
        int stop_at_nested_tick;  // 0: never
        std::vector<IconHandle> shown;
        int ensure_calls;
        std::size_t waiting_after;
    };
    const Case cases[] = {
        {"menu open for 2.5 s", 0, {14, 13, 14}, 1 + 1, 1},
        {"Beenden chosen after 1.2 s", 12, {14}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SteppedUiLoop ui;
        bool stopping = false;
        TrayController controller(TrayControllerSeams{ui, [&] { return stopping; }, [] { return true; },
                                                      [] { return false; }, {}, 1, "", "x",
                                                      [] { return std::string(); }, [](const RuntimeDocument&) {},
                                                      [](std::string_view) {}});
        auto owned = std::make_unique<FakeTrayIcon>();
        FakeTrayIcon& icon = *owned;
        int depth = 0;
        int deepest = 0;
        controller.attach(std::move(owned));
        icon.during_drain = [&] {
            deepest = std::max(deepest, ++depth);
            if (icon.drains == 1) {
                for (int nested = 1; nested <= 25; ++nested) {
                    if (nested == c.stop_at_nested_tick) stopping = true;
                    ui.fire();
                }
            }
            --depth;
        };
        controller.start_timers();
        ASSERT_TRUE(ui.fire());  // tick 1, whose drain waits in the modal loop
        EXPECT_EQ(icon.drains, 1);
        EXPECT_EQ(deepest, 1);
        EXPECT_EQ(icon.shown, c.shown);
        EXPECT_EQ(icon.ensure_calls, c.ensure_calls);
        EXPECT_EQ(ui.waiting(), c.waiting_after);
        for (const auto delay : ui.delays) EXPECT_EQ(delay, milliseconds(TRAY_EVENT_POLL_DELAY_MS));
        if (c.waiting_after == 1) {
            ASSERT_TRUE(ui.fire());  // the first tick after the menu closed drains again
            EXPECT_EQ(icon.drains, 2);
        }
        EXPECT_EQ(ui.exceptions, 0);
    }
}

// "taskbar_created" through the real icon and the controller: the icon is added anew at once and
// the record says so.
TEST_F(NativeTrayIconTest, TaskbarCreatedAddsTheIconAgainThroughTheController) {
    testing::VirtualUiLoop ui;
    std::vector<RuntimeDocument> saved;
    TrayController controller(TrayControllerSeams{ui, {}, {}, {}, {}, PID, "s", "x", [] { return std::string("t"); },
                                                  [&](const RuntimeDocument& d) { saved.push_back(d); },
                                                  [](std::string_view) {}});
    TrayCommands commands;
    commands.ensure_tray_icon = [&] { controller.ensure_tray_icon(); };
    controller.attach(make_icon(commands));
    EXPECT_EQ(shell_.requests(), (std::vector<std::uint32_t>{TRAY_NIM_ADD, TRAY_NIM_MODIFY}));

    shell_.send(TASKBAR_CREATED);
    controller.start_timers();
    ui.advance(milliseconds(100));
    EXPECT_EQ(shell_.requests(), (std::vector<std::uint32_t>{TRAY_NIM_ADD, TRAY_NIM_MODIFY, TRAY_NIM_ADD}));
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back()["hwnd"], HWND_VALUE);
    EXPECT_EQ(saved.back()["tray_icon_registered"], true);
    EXPECT_EQ(saved.back()["tray_icon_visible"], true);
}

}  // namespace
}  // namespace quarn
