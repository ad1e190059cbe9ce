// The tray icon against the real shell (run under Wine with an X display): registration, the hidden
// window, the messages the shell or another process posts to it, refusals and the clean-up.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/native_tray_icon.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "win32/wide.h"

namespace quarn {
namespace {

constexpr const wchar_t* APP_TITLE = L"QUARN Rudad Evuro Lite";

HWND window_of(const NativeTrayIcon& icon) { return reinterpret_cast<HWND>(icon.hwnd()); }

// A Shell_NotifyIconW call of our own on the icon's window and id, as a shell restart or a second
// look at the shell's list would make it.
BOOL notify_directly(DWORD request, HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = NOTIFYICONDATAW_BASE_SIZE;
    data.hWnd = window;
    data.uID = TRAY_ICON_ID;
    return Shell_NotifyIconW(request, &data);
}

// Dispatches what was posted to this thread's windows, as the UI loop would.
void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

class NativeTrayIconWin32Test : public ::testing::Test {
protected:
    std::unique_ptr<NativeTrayIcon> make_icon(TrayCommands commands = {}) {
        return std::make_unique<NativeTrayIcon>(std::move(commands), make_win32_tray_platform());
    }

    // The messages of the log entries that contain `text`, without their time stamps.
    std::vector<std::string> logged(const std::string& text) const {
        std::vector<std::string> found;
        const std::string content = testing::read_bytes(folders_.data_dir() / path_from_utf8(LOG_FILE));
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string line = content.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            constexpr std::size_t STAMP = 20;  // "YYYY-mm-dd HH:MM:SS "
            if (line.find(text) != std::string::npos) found.push_back(line.size() > STAMP ? line.substr(STAMP) : line);
            start = end + 1;
        }
        return found;
    }

    testing::TestFolders folders_;
};

TEST_F(NativeTrayIconWin32Test, RegistersOnAHiddenTopLevelWindowAndCleansUp) {
    auto icon = make_icon();
    const HWND window = window_of(*icon);
    const std::wstring class_name = L"QUARNDavodeTrayLiteWindow" + std::to_wstring(GetCurrentProcessId());

    EXPECT_TRUE(icon->is_registered());
    EXPECT_EQ(icon->last_error(), 0u);
    // Visible exactly when the shell confirms a position (Wine's answer is E_NOTIMPL).
    using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
    const auto get_rect = reinterpret_cast<GetRect>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"shell32.dll"), "Shell_NotifyIconGetRect")));
    NOTIFYICONIDENTIFIER identifier{};
    identifier.cbSize = sizeof identifier;
    identifier.hWnd = window;
    identifier.uID = TRAY_ICON_ID;
    RECT rect{};
    EXPECT_EQ(icon->is_visible(), get_rect != nullptr && get_rect(&identifier, &rect) == S_OK);

    // The window: the per-process class, the program's name, never shown, top-level so that the
    // shell's broadcasts reach it, and findable by another process.
    ASSERT_TRUE(IsWindow(window));
    wchar_t text[256] = {};
    ASSERT_GT(GetClassNameW(window, text, 256), 0);
    EXPECT_EQ(std::wstring(text), class_name);
    ASSERT_GT(GetWindowTextW(window, text, 256), 0);
    EXPECT_EQ(std::wstring(text), APP_TITLE);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(FindWindowW(class_name.c_str(), APP_TITLE), window);

    // The pictures come from the written files, at the system's icon size, not from the stock.
    const TrayIconHandles icons = icon->icons();
    const std::vector<IconHandle> handles{icons.normal, icons.paused, icons.alert_a, icons.alert_b};
    for (const IconHandle handle : handles) {
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(std::count(handles.begin(), handles.end(), handle), 1);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(handle), &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    for (const LPCWSTR stock : {IDI_APPLICATION, IDI_INFORMATION, IDI_WARNING, IDI_ERROR}) {
        const auto stock_handle = reinterpret_cast<IconHandle>(LoadIconW(nullptr, stock));
        EXPECT_EQ(std::count(handles.begin(), handles.end(), stock_handle), 0);
    }
    EXPECT_EQ(icon->icon(), icons.normal);

    // The shell has the icon: it takes a change of it.
    EXPECT_TRUE(notify_directly(NIM_MODIFY, window));

    icon->stop();
    EXPECT_EQ(icon->hwnd(), 0u);
    EXPECT_FALSE(icon->is_registered());
    EXPECT_EQ(icon->last_error(), 0u) << "the NIM_DELETE was refused";
    EXPECT_FALSE(IsWindow(window));
    WNDCLASSW unused{};
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), class_name.c_str(), &unused)) << "class still registered";
    EXPECT_TRUE(logged("SHELL_NOTIFYICON").empty());
    EXPECT_TRUE(logged("LOAD_IMAGE_FAILED").empty());
}

// What the shell or another process posts to the window becomes actions in arrival order; mouse
// moves and button presses become nothing. The drain then runs them in that order; the right click
// opens the real popup menu, in which the keys already queued move down to the second entry and
// choose it, as a user would.
TEST_F(NativeTrayIconWin32Test, PostedMessagesQueueActionsInOrder) {
    std::vector<std::string> ran;
    TrayCommands commands;
    commands.show_window = [&] { ran.emplace_back("show_window"); };
    commands.exit_for_restart = [&] { ran.emplace_back("exit_for_restart"); };
    commands.suppress_sound_reminder_on_user_action = [&] { ran.emplace_back("suppress"); };
    commands.check_now = [&] { ran.emplace_back("check_now"); };
    auto icon = make_icon(commands);
    const HWND window = window_of(*icon);

    ASSERT_TRUE(PostMessageW(window, 1044, 0, WM_MOUSEMOVE));
    ASSERT_TRUE(PostMessageW(window, 1044, 0, WM_LBUTTONDOWN));
    ASSERT_TRUE(PostMessageW(window, 1044, 0, WM_LBUTTONUP));
    ASSERT_TRUE(PostMessageW(window, 1044, 0, WM_RBUTTONDOWN));
    ASSERT_TRUE(PostMessageW(window, 1044, 0, WM_RBUTTONUP));
    ASSERT_TRUE(PostMessageW(window, 1044, 0, WM_LBUTTONDBLCLK));
    ASSERT_TRUE(PostMessageW(window, WM_APP + 42, 0, 0));
    pump_messages();
    EXPECT_EQ(icon->pending_actions(),
              (std::vector<std::string>{"show_window", "show_menu", "show_window", "exit_for_restart"}));

    for (const WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) ASSERT_TRUE(PostMessageW(window, WM_KEYDOWN, key, 1));
    icon->drain_actions();
    EXPECT_EQ(ran, (std::vector<std::string>{"show_window", "suppress", "check_now", "show_window",
                                             "exit_for_restart"}));
    EXPECT_TRUE(icon->pending_actions().empty());
    icon->stop();
}

// At log-off Windows sends both messages to every top-level window. The end runs inside
// WM_ENDSESSION and may destroy the very window that is handling it.
TEST_F(NativeTrayIconWin32Test, TheEndOfTheSessionStopsTheIconInsideTheMessage) {
    NativeTrayIcon* tray = nullptr;
    int ended = 0;
    TrayCommands commands;
    commands.end_session = [&] {
        ++ended;
        tray->stop();
    };
    auto icon = make_icon(commands);
    tray = icon.get();
    const HWND window = window_of(*icon);
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);  // another program refused
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(icon->hwnd(), 0u);
    EXPECT_TRUE(icon->pending_actions().empty());
    EXPECT_EQ(logged("SESSION_END"), (std::vector<std::string>{"SESSION_END_QUERY", "SESSION_END"}));
}

// A notification goes to the shell with the whole structure, a changed tooltip with the short one;
// the shell takes both, and a click on the notification reads as a click on the icon.
TEST_F(NativeTrayIconWin32Test, NotificationAndTooltipAreTakenByTheShell) {
    auto icon = make_icon();
    ASSERT_TRUE(icon->is_registered());
    EXPECT_TRUE(icon->show_notification("2 neue QUARN-Meldungen", "Sturm\nund 1 weitere"));
    icon->set_tip("QUARN Rudad Evuro Lite - Pr\xC3\xBC" "fung fehlgeschlagen seit 2026-12-15 06:00:00");
    EXPECT_TRUE(icon->is_registered());
    EXPECT_EQ(icon->last_error(), 0u);
    EXPECT_TRUE(logged("SHELL_NOTIFYICON").empty());

    ASSERT_TRUE(PostMessageW(window_of(*icon), 1044, 0, NIN_BALLOONUSERCLICK));
    pump_messages();
    EXPECT_EQ(icon->pending_actions(), std::vector<std::string>{"show_window"});
    icon->stop();
    EXPECT_FALSE(icon->show_notification("x", "y")) << "shown without an icon";
}

// A restarted shell knows no icon and says "TaskbarCreated": the drain adds the icon anew.
TEST_F(NativeTrayIconWin32Test, TaskbarCreatedAddsTheIconAgain) {
    NativeTrayIcon* tray = nullptr;
    TrayCommands commands;
    commands.ensure_tray_icon = [&] { tray->ensure_icon(); };
    auto icon = make_icon(commands);
    tray = icon.get();
    const HWND window = window_of(*icon);
    ASSERT_EQ(icon->taskbar_created_message(), RegisterWindowMessageW(L"TaskbarCreated"));

    ASSERT_TRUE(notify_directly(NIM_DELETE, window));  // what a shell restart does to the icon
    ASSERT_TRUE(PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));
    pump_messages();
    EXPECT_EQ(icon->pending_actions(), std::vector<std::string>{"taskbar_created"});
    icon->drain_actions();

    EXPECT_TRUE(icon->is_registered());
    EXPECT_EQ(icon->last_error(), 0u);
    EXPECT_TRUE(notify_directly(NIM_MODIFY, window)) << "the shell does not know the icon";
    EXPECT_TRUE(logged("SHELL_NOTIFYICON").empty());
    icon->stop();
}

// A shell that keeps refusing writes one line per distinct refusal, and one line when it takes the
// icon again. A shell that lost the icon refuses the next NIM_MODIFY, and the call after it adds.
TEST_F(NativeTrayIconWin32Test, RefusalsAreLoggedOnceAndTheRecoveryAfter) {
    NativeTrayIcon* tray = nullptr;
    TrayCommands commands;
    commands.ensure_tray_icon = [&] { tray->ensure_icon(); };
    auto icon = make_icon(commands);
    tray = icon.get();
    const HWND window = window_of(*icon);

    ASSERT_TRUE(notify_directly(NIM_DELETE, window));
    EXPECT_FALSE(icon->ensure_icon());
    EXPECT_FALSE(icon->is_registered());
    const std::string modify_error = std::to_string(icon->last_error());
    icon->ensure_icon();  // the NIM_ADD after the refused NIM_MODIFY
    EXPECT_TRUE(icon->is_registered());
    EXPECT_EQ(icon->last_error(), 0u);

    // "TaskbarCreated" from a shell that did not lose the icon: it refuses the NIM_ADD as a
    // duplicate, and the quiet NIM_MODIFY after it finds the icon still there.
    ASSERT_TRUE(PostMessageW(window, icon->taskbar_created_message(), 0, 0));
    pump_messages();
    icon->drain_actions();
    EXPECT_TRUE(icon->is_registered());
    EXPECT_EQ(icon->last_error(), 0u);
    const auto lines = logged("SHELL_NOTIFYICON");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "SHELL_NOTIFYICON_FAILED message=1 error=" + modify_error + " cbSize=296");
    EXPECT_EQ(lines[1], "SHELL_NOTIFYICON_RECOVERED message=0");
    EXPECT_EQ(lines[2].rfind("SHELL_NOTIFYICON_FAILED message=0 error=", 0), 0u);
    EXPECT_EQ(lines[3], "SHELL_NOTIFYICON_RECOVERED message=1");
    icon->stop();
}

}  // namespace
}  // namespace quarn
