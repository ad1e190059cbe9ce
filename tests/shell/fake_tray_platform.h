/*
 * FakeTrayPlatform answers every TrayPlatform call from a FakeShell that the test owns and that it
 * keeps by reference, so the shell must outlive it. Each call adds its arguments to one of the
 * shell's vectors and returns an answer the test set beforehand. notify_icon takes its answers
 * from a queue. create_window keeps the window procedure so that FakeShell::send can later drive
 * it the way the system would. The menu steps also write one text line each into menu_calls, which
 * gives tests one ordered log to compare against; send only works once create_window has stored a
 * procedure.
 */
#pragma once
// A fake of the Win32 steps under the tray icon: records what it was asked and answers as told.
// Shared by the tray icon's and the popup menu's tests.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/native_tray_icon.h"

namespace quarn::testing {

// process_id returns this on every call.
constexpr std::uint32_t PID = 4242;
constexpr WindowHandle HWND_VALUE = 0x1a2b3c;
// register_window_message returns this for any name, unless the test changes
// taskbar_created_message.
constexpr std::uint32_t TASKBAR_CREATED = 0xC123;
constexpr std::int32_t E_NOTIMPL_VALUE = static_cast<std::int32_t>(0x80004001u);
constexpr const char* TITLE = "QUARN Rudad Evuro Lite";

// What the fake shell was asked and what it answers.
struct FakeShell {
    struct NotifyCall {
        std::uint32_t request;
        NotifyIconData data;
    };

    // Answers.
    bool rect_exported = true;
    std::int32_t rect_result = TRAY_S_OK;
    // notify_icon takes one answer from the front per call; once the queue runs dry, every further
    // call succeeds with code 0.
    std::deque<TrayCallResult> notify_results;  // empty: success
    TrayCallResult class_result{true, 0};
    // create_window always returns this, and is_window compares against its hwnd, so changing it
    // also changes which handle counts as a live window.
    WindowCreation window_result{HWND_VALUE, 0};
    std::uint32_t taskbar_created_message = TASKBAR_CREATED;
    // Empty: every file loads, as handles 100, 101, ... in load order.
    std::function<IconLoadResult(const std::filesystem::path&)> load_file;

    // Calls.
    std::vector<std::string> registered_message_names;
    std::vector<std::filesystem::path> loaded_files;
    std::vector<std::uint32_t> stock_ids;
    std::vector<std::string> registered_classes;
    std::vector<std::pair<std::string, std::string>> created_windows;  // class, title
    // Stored by create_window. Calling send before that invokes an empty std::function, which
    // throws std::bad_function_call.
    TrayWindowProcedure procedure;
    std::vector<WindowHandle> destroyed_windows;
    std::vector<std::string> unregistered_classes;
    std::vector<NotifyCall> notify_calls;
    std::vector<NotifyIconIdentifier> rect_queries;

    // The popup menu. Every menu step is recorded in `menu_calls` in call order; `choose` plays the
    // user inside TrackPopupMenu's modal loop and gives the chosen id (empty: dismissed, 0).
    struct MenuAppend {
        std::uint32_t flags;
        std::uint32_t id;
        std::string label;
        friend bool operator==(const MenuAppend&, const MenuAppend&) = default;
    };
    std::function<std::uint32_t()> choose;
    // get_cursor_pos returns this, so a test can move it to check where the menu is tracked.
    CursorPosition cursor{640, 770};
    // Every create_popup_menu returns this same handle, since nothing advances it; the log prints
    // it in decimal, e.g. "create 20480".
    MenuHandle next_menu = 0x5000;
    std::vector<std::string> menu_calls;
    std::vector<MenuAppend> appended;  // of the last menu

    // Only the request codes of notify_calls, in call order, so a test can assert a sequence
    // without comparing the icon data.
    std::vector<std::uint32_t> requests() const {
        std::vector<std::uint32_t> sent;
        for (const auto& call : notify_calls) sent.push_back(call.request);
        return sent;
    }
    // Sends a message to the tray window as the system would.
    bool send(std::uint32_t message, std::intptr_t lparam = 0, std::uintptr_t wparam = 0) const {
        // The procedure takes wparam before lparam, so the two arguments are swapped into its
        // order here.
        return procedure(message, wparam, lparam);
    }
};

class FakeTrayPlatform final : public TrayPlatform {
public:
    explicit FakeTrayPlatform(FakeShell& shell) : shell_(shell) {}

    std::uint32_t process_id() override { return PID; }
    bool can_query_rect() override { return shell_.rect_exported; }
    std::uint32_t register_window_message(std::string_view name) override {
        shell_.registered_message_names.emplace_back(name);
        return shell_.taskbar_created_message;
    }
    IconLoadResult load_icon_file(const std::filesystem::path& path) override {
        // The default handle is computed before the path is recorded, so the first file gets 100 +
        // 0 = 100 and the second 101. Paths are recorded even when load_file supplies the answer.
        const IconLoadResult result =
            shell_.load_file ? shell_.load_file(path) : IconLoadResult{100 + shell_.loaded_files.size(), 0};
        shell_.loaded_files.push_back(path);
        return result;
    }
    IconHandle load_stock_icon(std::uint32_t stock_id) override {
        shell_.stock_ids.push_back(stock_id);
        return stock_id;  // a stock picture's handle is its id here, which keeps the tables readable
    }
    TrayCallResult register_window_class(const std::string& class_name) override {
        shell_.registered_classes.push_back(class_name);
        return shell_.class_result;
    }
    WindowCreation create_window(const std::string& class_name, const std::string& title,
                                 TrayWindowProcedure procedure) override {
        shell_.created_windows.emplace_back(class_name, title);
        shell_.procedure = std::move(procedure);
        return shell_.window_result;
    }
    bool is_window(WindowHandle hwnd) override {
        // True only for the created handle, and only until destroy_window has been called with any
        // handle.
        return hwnd == shell_.window_result.hwnd && shell_.destroyed_windows.empty();
    }
    void destroy_window(WindowHandle hwnd) override { shell_.destroyed_windows.push_back(hwnd); }
    void unregister_window_class(const std::string& class_name) override {
        shell_.unregistered_classes.push_back(class_name);
    }
    TrayCallResult notify_icon(std::uint32_t request, const NotifyIconData& data) override {
        shell_.notify_calls.push_back({request, data});
        // An empty queue means success with code 0.
        if (shell_.notify_results.empty()) return {true, 0};
        const TrayCallResult result = shell_.notify_results.front();
        shell_.notify_results.pop_front();
        return result;
    }
    std::int32_t get_icon_rect(const NotifyIconIdentifier& identifier) override {
        shell_.rect_queries.push_back(identifier);
        return shell_.rect_result;
    }
    MenuHandle create_popup_menu() override {
        // Clearing here makes `appended` hold only the items of the newest menu, and it lets
        // append_menu log its line once per menu.
        shell_.appended.clear();
        shell_.menu_calls.push_back("create " + std::to_string(shell_.next_menu));
        return shell_.next_menu;
    }
    void append_menu(MenuHandle menu, std::uint32_t flags, std::uint32_t id, std::string_view label) override {
        // Only the first append after create_popup_menu is logged. Later items go only into
        // `appended`, so the log keeps one append line per menu.
        if (shell_.appended.empty()) shell_.menu_calls.push_back("append to " + std::to_string(menu));
        shell_.appended.push_back({flags, id, std::string(label)});
    }
    CursorPosition get_cursor_pos() override {
        shell_.menu_calls.emplace_back("cursor");
        return shell_.cursor;
    }
    void set_foreground_window(WindowHandle hwnd) override {
        shell_.menu_calls.push_back("foreground " + std::to_string(hwnd));
    }
    std::uint32_t track_popup_menu(MenuHandle menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                                   WindowHandle owner) override {
        shell_.menu_calls.push_back("track " + std::to_string(menu) + " flags=" + std::to_string(flags) + " at " +
                                    std::to_string(x) + "," + std::to_string(y) + " owner " + std::to_string(owner));
        // With no chooser set, the menu counts as dismissed and 0 is returned.
        return shell_.choose ? shell_.choose() : 0;
    }
    void post_message(WindowHandle hwnd, std::uint32_t message) override {
        shell_.menu_calls.push_back("post " + std::to_string(message) + " to " + std::to_string(hwnd));
    }
    void destroy_menu(MenuHandle menu) override { shell_.menu_calls.push_back("destroy " + std::to_string(menu)); }

private:
    FakeShell& shell_;
};

}  // namespace quarn::testing
