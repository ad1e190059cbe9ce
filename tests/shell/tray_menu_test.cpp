// The tray icon's popup menu over a fake shell: its entries as the state stands at each opening, the
// order of the Win32 steps (the menu is destroyed before the chosen command runs), which command each
// id runs, the reminder suppression before every command, and what a failing command leaves behind.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/fake_tray_platform.h"
#include "shell/native_tray_icon.h"
#include "shell/tray_controller.h"
#include "shell/tray_menu.h"
#include "storage/data_folder_fixture.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;
using MenuAppend = FakeShell::MenuAppend;

constexpr std::uint32_t STRING = TRAY_MF_STRING;
constexpr std::uint32_t CHECKED = TRAY_MF_STRING | TRAY_MF_CHECKED;
const MenuAppend SEPARATOR_LINE{TRAY_MF_SEPARATOR, 0, ""};

// The menu of a fresh installation: not paused, no autostart, sound on, short announcements.
const std::vector<MenuAppend> DEFAULT_MENU = {
    {STRING, 1001, "Anzeigen"},
    {STRING, 1002, "Jetzt pr\xC3\xBC" "fen"},
    {STRING, 1003, "Pausieren"},
    {STRING, 1004, "Intervall einstellen"},
    {STRING, 1005, "Autostart"},
    {CHECKED, 1015, "Sound bei neuen Meldungen"},
    {STRING, 1016, "Ganze Meldung vorlesen"},
    {STRING, 1017, "Letzte Meldungen vorlesen"},
    {STRING, 1018, "Vorlesen stoppen"},
    SEPARATOR_LINE,
    {STRING, 1006, "QUARN-Seite \xC3\xB6" "ffnen"},
    {STRING, 1007, "Hilfe"},
    {STRING, 1008, "Info"},
    {STRING, 1014, "Versionsliste"},
    {STRING, 1010, "Update pr\xC3\xBC" "fen"},
    {STRING, 1011, "Protokoll"},
    {STRING, 1013, "Meldungsarchiv"},
    {STRING, 1012, "Fehler melden"},
    {STRING, 1019, "Einstellungen\xE2\x80\xA6"},
    SEPARATOR_LINE,
    {STRING, 1009, "Beenden"},
};

class TrayMenuTest : public ::testing::Test {
protected:
    // Every command records its name; the state the menu reads is `state_`.
    TrayCommands recording_commands() {
        TrayCommands commands;
        commands.menu_state = [this] {
            ++state_reads_;
            return state_;
        };
        commands.suppress_sound_reminder_on_user_action = [this] { ran_.emplace_back("suppress"); };
        const auto record = [this](const char* name) {
            return [this, name] {
                ran_.emplace_back(name);
                calls_when_run_ = shell_.menu_calls;
            };
        };
        commands.show_window = record("show_window");
        commands.check_now = record("check_now");
        commands.toggle_pause = record("toggle_pause");
        commands.set_interval = record("set_interval");
        commands.toggle_autostart = record("toggle_autostart");
        commands.open_list_page = record("open_list_page");
        commands.show_help = record("show_help");
        commands.show_info = record("show_info");
        commands.exit_app = record("exit_app");
        commands.check_for_updates_now = record("check_for_updates_now");
        commands.show_log_window = record("show_log_window");
        commands.report_error = record("report_error");
        commands.show_message_archive = record("show_message_archive");
        commands.show_versions = record("show_versions");
        commands.toggle_sound = record("toggle_sound");
        commands.toggle_read_full_message = record("toggle_read_full_message");
        commands.read_current_messages_aloud = record("read_current_messages_aloud");
        commands.stop_speech = record("stop_speech");
        commands.show_settings = record("show_settings");
        return commands;
    }

    std::unique_ptr<NativeTrayIcon> make_icon(TrayLogSink log = {}) {
        if (!log) log = [this](std::string_view line) { log_.emplace_back(line); };
        return std::make_unique<NativeTrayIcon>(recording_commands(), std::make_unique<FakeTrayPlatform>(shell_),
                                                std::move(log));
    }

    // The menu's own log lines, without the icon's queue and drain chatter.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log_) {
            if (line.starts_with("TRAY_MENU") || line.starts_with("TRAY_ACTION")) lines.push_back(line);
        }
        return lines;
    }

    // A right click on the icon, then the drain that opens the menu.
    void right_click(NativeTrayIcon& icon) {
        shell_.send(WM_TRAYICON, TRAY_WM_RBUTTONUP);
        icon.drain_actions();
    }

    TestFolders folders_;
    FakeShell shell_;
    TrayMenuState state_;
    int state_reads_ = 0;
    std::vector<std::string> ran_;
    std::vector<std::string> calls_when_run_;
    std::vector<std::string> log_;
};

TEST_F(TrayMenuTest, FreshInstallationShowsEveryEntryInOrder) {
    const auto icon = make_icon();
    right_click(*icon);
    EXPECT_EQ(shell_.appended, DEFAULT_MENU);
}

// The pause label and the three check marks follow the state read at the opening, one by one.
TEST_F(TrayMenuTest, LabelAndCheckMarksFollowTheStateAtEachOpening) {
    struct Case {
        const char* what;
        TrayMenuState state;
        std::size_t row;
        MenuAppend entry;
    };
    const Case cases[] = {
        {"paused", {true, false, true, false}, 2, {STRING, 1003, "Fortsetzen"}},
        {"autostart on", {false, true, true, false}, 4, {CHECKED, 1005, "Autostart"}},
        {"sound off", {false, false, false, false}, 5, {STRING, 1015, "Sound bei neuen Meldungen"}},
        {"full reading on", {false, false, true, true}, 6, {CHECKED, 1016, "Ganze Meldung vorlesen"}},
    };
    const auto icon = make_icon();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state_ = c.state;
        right_click(*icon);
        std::vector<MenuAppend> expected = DEFAULT_MENU;
        expected[c.row] = c.entry;
        EXPECT_EQ(shell_.appended, expected);
    }
    EXPECT_EQ(state_reads_, 4);
}

// The Win32 steps in their order: the menu opens at the mouse on the foreground tray window, WM_NULL
// follows, and the menu is destroyed before the chosen command runs.
TEST_F(TrayMenuTest, MenuIsShownAtTheMouseAndDestroyedBeforeTheCommandRuns) {
    shell_.choose = [] { return MENU_TOGGLE_PAUSE; };
    const auto icon = make_icon();
    right_click(*icon);

    const std::string window = std::to_string(HWND_VALUE);
    const std::vector<std::string> expected = {
        "create 20480",
        "append to 20480",
        "cursor",
        "foreground " + window,
        "track 20480 flags=258 at 640,770 owner " + window,
        "post 0 to " + window,
        "destroy 20480",
    };
    EXPECT_EQ(shell_.menu_calls, expected);
    EXPECT_EQ(calls_when_run_, expected);
    EXPECT_EQ(ran_, (std::vector<std::string>{"suppress", "toggle_pause"}));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"TRAY_MENU_OPEN", "TRAY_MENU_COMMAND command=1003",
                                                     "TRAY_ACTION_START command=1003",
                                                     "TRAY_ACTION_DONE command=1003"}));
}

// Every id runs its own command, always after the reminders were silenced.
TEST_F(TrayMenuTest, EachEntryRunsItsCommand) {
    const std::map<std::uint32_t, std::string> commands = {
        {1001, "show_window"},       {1002, "check_now"},
        {1003, "toggle_pause"},      {1004, "set_interval"},
        {1005, "toggle_autostart"},  {1006, "open_list_page"},
        {1007, "show_help"},         {1008, "show_info"},
        {1009, "exit_app"},          {1010, "check_for_updates_now"},
        {1011, "show_log_window"},   {1012, "report_error"},
        {1013, "show_message_archive"}, {1014, "show_versions"},
        {1015, "toggle_sound"},      {1016, "toggle_read_full_message"},
        {1017, "read_current_messages_aloud"}, {1018, "stop_speech"},
        {1019, "show_settings"},
    };
    const auto icon = make_icon();
    // Every entry of the menu has a command, and every command an entry.
    std::vector<std::uint32_t> ids_in_menu;
    for (const TrayMenuItem& item : tray_menu_items({})) {
        if (!item.separator) ids_in_menu.push_back(item.id);
    }
    EXPECT_EQ(ids_in_menu.size(), commands.size());
    for (const std::uint32_t id : ids_in_menu) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(commands.contains(id));
        ran_.clear();
        shell_.choose = [id] { return id; };
        right_click(*icon);
        EXPECT_EQ(ran_, (std::vector<std::string>{"suppress", commands.at(id)}));
    }
}

// Escape or a click elsewhere returns 0: nothing runs, not even the suppression, and an id that no
// entry has runs nothing either.
TEST_F(TrayMenuTest, DismissedMenuRunsNothing) {
    for (const std::uint32_t returned : {0u, 4711u}) {
        SCOPED_TRACE(returned);
        ran_.clear();
        log_.clear();
        shell_.choose = [returned] { return returned; };
        const auto icon = make_icon();
        right_click(*icon);
        EXPECT_TRUE(ran_.empty());
        EXPECT_EQ(log_lines(), (std::vector<std::string>{"TRAY_MENU_OPEN", "TRAY_MENU_COMMAND command=" +
                                                                               std::to_string(returned)}));
        EXPECT_EQ(shell_.menu_calls.back(), "destroy 20480");
    }
}

// A failing command is logged with its id and report and goes on to the UI loop's exception hook;
// the reminders stay silenced, the menu is gone, and the next right click opens it again. Only the
// failure reaches the log file: the other menu lines are tray chatter.
TEST_F(TrayMenuTest, FailingCommandIsLoggedAndTheNextRightClickWorks) {
    VirtualUiLoop ui([this](std::exception_ptr) { ran_.emplace_back("loop exception hook"); });
    TrayController controller(TrayControllerSeams{ui, {}, {}, {}, {}, PID, "s", "x",
                                                  [] { return std::string("t"); },
                                                  [](const RuntimeDocument&) {}, [](std::string_view) {}});
    TrayCommands commands = recording_commands();
    commands.report_error = [this] {
        ran_.emplace_back("report_error");
        throw std::runtime_error("mail program missing");
    };
    controller.attach(std::make_unique<NativeTrayIcon>(std::move(commands),
                                                       std::make_unique<FakeTrayPlatform>(shell_)));
    controller.start_timers();

    shell_.choose = [] { return MENU_REPORT_ERROR; };
    shell_.send(WM_TRAYICON, TRAY_WM_RBUTTONUP);
    ui.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(ran_, (std::vector<std::string>{"suppress", "report_error", "loop exception hook"}));
    EXPECT_EQ(shell_.menu_calls.back(), "destroy 20480");

    const std::vector<std::string> failures = logged_events("TRAY_");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "TRAY_ACTION_FAILED command=1012");
    const std::string log_text = read_bytes(appdata_file(LOG_FILE));
    EXPECT_NE(log_text.find("mail program missing"), std::string::npos) << log_text;

    ran_.clear();
    shell_.choose = [] { return MENU_STOP_SPEECH; };
    shell_.send(WM_TRAYICON, TRAY_WM_RBUTTONUP);
    ui.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(ran_, (std::vector<std::string>{"suppress", "stop_speech"}));
}

// A right click queued behind the exit request finds the window gone and opens nothing.
TEST_F(TrayMenuTest, NoMenuAfterStop) {
    const auto icon = make_icon();
    shell_.send(WM_TRAYICON, TRAY_WM_RBUTTONUP);
    icon->stop();
    icon->drain_actions();
    EXPECT_TRUE(shell_.menu_calls.empty());
    EXPECT_EQ(state_reads_, 0);
}

}  // namespace
}  // namespace quarn
