// The "Einstellungen" window under Wine: real controls on the test's thread, its messages pumped as
// the UI loop does, keys posted to the focused control as the keyboard delivers them, and message
// boxes answered from a second thread. Behind the window stands the form model over a real
// registry key (or a memory store that can fail): what is typed reaches the registry and comes
// back, bad input is refused with its field's message on its tab and writes nothing, a failed
// write keeps the input, every page fits the work area at 96 and 144 DPI with nothing clipped or
// overlapping, and the keyboard goes through the controls in the order they are seen.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_window_win32.h"
#include "storage/data_folder_fixture.h"
#include "win32/gui.h"
#include "win32/wide.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using namespace quarn::testing;

const std::string BASE = "http://127.0.0.1:9";
const std::string LIST_URL = BASE + "/news-service/aktuelle-meldungen";
const std::string PUSH_URL = "https://ntfy.example/geheimes-thema-4711";

// Runs what is queued now, and what that queues in turn.
void pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

std::string text_of(HWND window) { return win32::from_wide(win32::window_text(window)); }

std::string class_of(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return win32::from_wide(name);
}

RECT rect_in(HWND parent, HWND child) {
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The first visible message box of this process, or null.
HWND find_box() {
    struct Search {
        HWND found = nullptr;
    } search;
    ::EnumWindows(
        [](HWND window, LPARAM out) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(window, &pid);
            if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(window) || class_of(window) != "#32770") return TRUE;
            reinterpret_cast<Search*>(out)->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Answers the next message box from a thread of its own (the box's modal loop holds the test's
// thread) with `button`, after noting its title and text.
class BoxAnswer {
public:
    explicit BoxAnswer(int button) {
        thread_ = std::thread([this, button] {
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < end) {
                if (const HWND box = find_box()) {
                    title = text_of(box);
                    if (const HWND label = ::GetDlgItem(box, 0xFFFF)) text = text_of(label);
                    std::this_thread::sleep_for(50ms);
                    ::PostMessageW(::GetDlgItem(box, button), BM_CLICK, 0, 0);
                    answered = true;
                    return;
                }
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~BoxAnswer() {
        if (thread_.joinable()) thread_.join();
    }
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    std::string title;
    std::string text;
    std::atomic<bool> answered = false;

private:
    std::thread thread_;
};

// The controller's part, as far as the window needs it: the form model over `store`.
class Backend {
public:
    explicit Backend(SettingsStore& store) : store_(store) {}

    SettingsWindowCommands commands() {
        SettingsWindowCommands c;
        c.apply = [this](const SettingsForm& form) {
            calls.push_back("apply");
            const SettingsApplyResult result = apply_settings_writes(store_, settings_form_writes(store_, form));
            if (result.ok) settings = settings_from_form(settings, form);
            return result;
        };
        c.current_form = [this] { return read_settings_form(store_, settings); };
        c.check_page = [this](const SettingsForm& form) { calls.push_back("check_page " + form.list_url); };
        c.send_test_message = [this](const SettingsForm& form) {
            calls.push_back("send_test_message " + effective_push_url(form));
        };
        c.export_to = [this](const std::filesystem::path& file, bool secrets) {
            calls.push_back(std::string("export ") + (secrets ? "with" : "without") + " secrets");
            return export_settings_file(file, store_, secrets, "2026-05-25 08:00:00");
        };
        c.read_import = [this](const std::filesystem::path& file) { return import_settings_file(file, store_, settings); };
        c.apply_import = [this](const SettingsImport& found) {
            calls.push_back("apply_import");
            const SettingsApplyResult result = apply_settings_writes(store_, found.writes);
            if (result.ok) settings = found.settings;
            return result;
        };
        return c;
    }

    Settings settings;
    std::vector<std::string> calls;

private:
    SettingsStore& store_;
};

class SettingsWindowWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = "Software\\QUARN-Test-Settings-" + std::to_string(::GetCurrentProcessId());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::to_wide(key_).c_str());
        registry_ = std::make_unique<RegistrySettingsStore>(key_);
        registry_->reg_set("ListUrl", LIST_URL);
        registry_->reg_set("BaseUrl", BASE);
        registry_->reg_set("PushUrl", PUSH_URL);
        registry_->reg_set("PushToken", "tk_0815");
        registry_->reg_set("FilterInclude", "Harnsand\r\nOldemoor");
        registry_->reg_set("QuietHoursStart", "22:00");
        registry_->reg_set("QuietHoursEnd", "06:30");
    }
    void TearDown() override {
        if (window_ && window_->is_open()) ::DestroyWindow(hwnd_);
        pump();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::to_wide(key_).c_str());
    }

    void open(SettingsStore& store, SettingsWindowOptions options = {}) {
        backend_ = std::make_unique<Backend>(store);
        options.on_exception = [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reported_.push_back(e.what());
            }
        };
        window_ = open_settings_window(nullptr, read_settings_form(store, backend_->settings), backend_->commands(),
                                       std::move(options));
        hwnd_ = ::FindWindowW(SETTINGS_WINDOW_CLASS, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        pump();
    }

    HWND item(int id) const { return ::GetDlgItem(hwnd_, id); }
    HWND field(SettingsField f) const { return item(settings_field_id(f)); }
    std::string field_text(SettingsField f) const { return text_of(field(f)); }
    void type(SettingsField f, const std::string& text) {
        ::SetWindowTextW(field(f), win32::to_wide(text).c_str());
    }
    void click(int id) {
        ::SendMessageW(item(id), BM_CLICK, 0, 0);
        pump();
    }
    int page() const { return static_cast<int>(::SendMessageW(item(SETTINGS_TABS_ID), TCM_GETCURSEL, 0, 0)); }
    void show_page(int index) {
        ::SendMessageW(item(SETTINGS_TABS_ID), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
        pump();
    }
    // A key as the keyboard delivers it to the control with the focus, with Ctrl and Shift held
    // as given.
    void key(WPARAM vk, bool control = false, bool shift = false) {
        BYTE state[256] = {};
        ::GetKeyboardState(state);
        state[VK_CONTROL] = control ? 0x80 : 0;
        state[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(state);
        const HWND target = ::GetFocus();
        ::PostMessageW(target, WM_KEYDOWN, vk, 0x00000001);
        ::PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
        pump();
        state[VK_CONTROL] = 0;
        state[VK_SHIFT] = 0;
        ::SetKeyboardState(state);
    }
    void alt(wchar_t letter) {
        ::PostMessageW(::GetFocus(), WM_SYSCHAR, letter, 0x20000001);
        pump();
    }

    // The visible controls of the window, the tab control first.
    std::vector<HWND> visible_controls() const {
        std::vector<HWND> found;
        for (HWND c = ::GetWindow(hwnd_, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
            if (::IsWindowVisible(c)) found.push_back(c);
        }
        return found;
    }

    std::string key_;
    std::unique_ptr<RegistrySettingsStore> registry_;
    std::unique_ptr<Backend> backend_;
    std::shared_ptr<SettingsWindow> window_;
    HWND hwnd_ = nullptr;
    std::vector<std::string> reported_;
};

// Filled from the registry (the push address masked, the token hidden), edited on several tabs,
// written with "Übernehmen" (the window stays, the new push address masked again), then with "OK"
// (the window closes); a new window shows what was written.
TEST_F(SettingsWindowWin32Test, FieldsReachTheRegistryAndComeBack) {
    open(*registry_);
    EXPECT_EQ(text_of(hwnd_), "QUARN Rudad Evuro Lite - Einstellungen");
    EXPECT_EQ(field_text(SettingsField::list_url), LIST_URL);
    EXPECT_EQ(field_text(SettingsField::push_url), "https://ntfy.example");
    EXPECT_NE(::GetWindowLongPtrW(field(SettingsField::push_url), GWL_STYLE) & ES_READONLY, 0);
    EXPECT_NE(::GetWindowLongPtrW(field(SettingsField::push_token), GWL_STYLE) & ES_PASSWORD, 0);
    EXPECT_EQ(field_text(SettingsField::filter_include), "Harnsand\r\nOldemoor");
    EXPECT_EQ(field_text(SettingsField::quiet_hours_start), "22:00");
    EXPECT_EQ(::GetFocus(), field(SettingsField::list_url));

    type(SettingsField::filter_exclude, "Sturm\r\nNebel");
    type(SettingsField::quiet_hours_end, "07:15");
    ::SendMessageW(field(SettingsField::push_priority), CB_SETCURSEL, 4, 0);
    ::SendMessageW(field(SettingsField::notifications_enabled), BM_SETCHECK, BST_UNCHECKED, 0);
    show_page(1);
    click(SETTINGS_CHANGE_PUSH_URL_ID);
    EXPECT_EQ(field_text(SettingsField::push_url), "");
    EXPECT_EQ(::GetWindowLongPtrW(field(SettingsField::push_url), GWL_STYLE) & ES_READONLY, 0);
    EXPECT_EQ(::GetFocus(), field(SettingsField::push_url));
    type(SettingsField::push_url, "https://ntfy.example/neues-thema");
    click(SETTINGS_APPLY_ID);

    EXPECT_TRUE(window_->is_open());
    EXPECT_EQ(registry_->reg_get("FilterExclude"), RegistryData(std::string("Sturm\r\nNebel")));
    EXPECT_EQ(registry_->reg_get("QuietHoursEnd"), RegistryData(std::string("07:15")));
    EXPECT_EQ(registry_->reg_get("PushPriority"), RegistryData(std::int64_t{5}));
    EXPECT_EQ(registry_->reg_get("NotificationsEnabled"), RegistryData(std::int64_t{0}));
    EXPECT_EQ(registry_->reg_get("PushUrl"), RegistryData(std::string("https://ntfy.example/neues-thema")));
    EXPECT_EQ(registry_->reg_get("PushToken"), RegistryData(std::string("tk_0815")));
    EXPECT_EQ(field_text(SettingsField::push_url), "https://ntfy.example");
    EXPECT_NE(::GetWindowLongPtrW(field(SettingsField::push_url), GWL_STYLE) & ES_READONLY, 0);

    type(SettingsField::list_url, BASE + "/andere-liste");
    click(IDOK);
    EXPECT_FALSE(window_->is_open());
    EXPECT_FALSE(::IsWindow(hwnd_));
    EXPECT_EQ(registry_->reg_get("ListUrl"), RegistryData(BASE + "/andere-liste"));
    EXPECT_EQ(backend_->calls, (std::vector<std::string>{"apply", "apply"}));

    open(*registry_);
    EXPECT_EQ(field_text(SettingsField::list_url), BASE + "/andere-liste");
    EXPECT_EQ(field_text(SettingsField::filter_exclude), "Sturm\r\nNebel");
    EXPECT_EQ(field_text(SettingsField::quiet_hours_end), "07:15");
    EXPECT_EQ(::SendMessageW(field(SettingsField::push_priority), CB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(::SendMessageW(field(SettingsField::notifications_enabled), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(reported_.empty());
}

// A bad value in any field is refused with the box that names it, on the field's tab with the
// focus in it; nothing at all is written, also not the good values beside it.
TEST_F(SettingsWindowWin32Test, BadInputIsRefusedOnItsTabAndNothingIsWritten) {
    struct Case {
        SettingsField field;
        const char* text;
        int page;
        const char* message_start;
    };
    const Case cases[] = {
        {SettingsField::list_url, "ftp://127.0.0.1/liste", 0, "Listen-Seite: "},
        {SettingsField::failure_notice_after, "viele", 2, "Fehlversuche bis zur Meldung: "},
        {SettingsField::quiet_hours_end, "25:00", 4, "Ruhezeit bis: "},
        {SettingsField::push_token, "mit Leerzeichen", 1, "Token: "},
    };
    open(*registry_);
    const RegistrySnapshot before = registry_->registry_snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message_start);
        show_page(5);
        type(SettingsField::filter_exclude, "Sturm");
        type(c.field, c.text);
        BoxAnswer answer(IDOK);
        click(IDOK);
        answer.wait();
        pump();
        EXPECT_EQ(answer.title, "Ung\xC3\xBCltige Eingabe");
        EXPECT_TRUE(answer.text.starts_with(c.message_start)) << answer.text;
        EXPECT_TRUE(window_->is_open());
        EXPECT_EQ(page(), c.page);
        EXPECT_EQ(::GetFocus(), field(c.field));
        EXPECT_TRUE(::IsWindowVisible(field(c.field)));
        EXPECT_EQ(field_text(c.field), c.text);
        EXPECT_EQ(registry_->registry_snapshot(), before);
        // Put right again for the next case.
        const SettingsForm stored = read_settings_form(*registry_, backend_->settings);
        type(c.field, c.field == SettingsField::list_url               ? stored.list_url
                      : c.field == SettingsField::failure_notice_after ? stored.failure_notice_after
                      : c.field == SettingsField::quiet_hours_end      ? stored.quiet_hours_end
                                                                       : stored.push_token);
    }
    EXPECT_TRUE(backend_->calls.empty());
}

// A registry write that fails: the "Registry-Fehler" box, and the window stays with every input.
TEST_F(SettingsWindowWin32Test, FailedWriteKeepsTheWindowOpenWithTheInput) {
    MemorySettingsStore store;
    store.reg_set("ListUrl", LIST_URL);
    store.reg_set("BaseUrl", BASE);
    open(store);
    type(SettingsField::list_url, BASE + "/andere-liste");
    type(SettingsField::filter_include, "Harnsand");
    store.fail_writes_to("FilterInclude");
    BoxAnswer answer(IDOK);
    click(IDOK);
    answer.wait();
    pump();
    EXPECT_EQ(answer.title, "Registry-Fehler");
    EXPECT_FALSE(answer.text.empty());
    EXPECT_TRUE(window_->is_open());
    EXPECT_EQ(field_text(SettingsField::list_url), BASE + "/andere-liste");
    EXPECT_EQ(field_text(SettingsField::filter_include), "Harnsand");
    EXPECT_EQ(store.reg_get("ListUrl"), RegistryData(LIST_URL));
    EXPECT_FALSE(store.reg_get("FilterInclude").has_value());
}

// Every page at 96 and at 144 DPI: the window lies within the work area, every visible control
// within the client area (a page's controls within the tab's page), no two overlap, and no text is
// cut: labels and notes are as tall as their wrapped text, buttons and check boxes as wide as
// their label.
TEST_F(SettingsWindowWin32Test, EveryPageFitsTheWorkAreaAt96And144Dpi) {
    open(*registry_);
    const auto check_layout = [this](unsigned dpi) {
        RECT window{};
        ::GetWindowRect(hwnd_, &window);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
        EXPECT_GE(window.left, monitor.rcWork.left);
        EXPECT_GE(window.top, monitor.rcWork.top);
        EXPECT_LE(window.right, monitor.rcWork.right);
        EXPECT_LE(window.bottom, monitor.rcWork.bottom);
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        const HWND tabs = item(SETTINGS_TABS_ID);
        RECT page_area = rect_in(hwnd_, tabs);
        ::SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page_area));
        HDC dc = ::GetDC(hwnd_);
        for (int p = 0; p < 6; ++p) {
            show_page(p);
            SCOPED_TRACE("page " + std::to_string(p) + " at " + std::to_string(dpi) + " DPI");
            const std::vector<HWND> controls = visible_controls();
            for (const HWND c : controls) {
                const RECT r = rect_in(hwnd_, c);
                const std::string what = class_of(c) + " \"" + text_of(c) + "\"";
                EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) << what;
                const auto font = reinterpret_cast<HGDIOBJ>(::SendMessageW(c, WM_GETFONT, 0, 0));
                LOGFONTW logical{};
                ::GetObjectW(font, sizeof(logical), &logical);
                EXPECT_EQ(logical.lfHeight, -::MulDiv(9, static_cast<int>(dpi), 72)) << what;
                const bool on_page = c != tabs && ::GetDlgCtrlID(c) != IDOK && ::GetDlgCtrlID(c) != IDCANCEL &&
                                     ::GetDlgCtrlID(c) != SETTINGS_APPLY_ID;
                if (on_page) {
                    EXPECT_TRUE(r.left >= page_area.left && r.top >= page_area.top && r.right <= page_area.right &&
                                r.bottom <= page_area.bottom)
                        << what;
                }
                std::wstring text = win32::window_text(c);
                std::erase(text, L'&');
                const std::string kind = class_of(c);
                if (kind == "Static" && !text.empty()) {
                    const int needed = win32::wrapped_text_height(dc, font, text, r.right - r.left);
                    EXPECT_GE(r.bottom - r.top, needed) << what;
                } else if (kind == "Button") {
                    const int box = (::GetWindowLongPtrW(c, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX
                                        ? win32::scaled(16, dpi)
                                        : 0;
                    EXPECT_GE(r.right - r.left, win32::text_extent(dc, font, text).cx + box) << what;
                }
                for (const HWND other : controls) {
                    if (other == c || other == tabs || c == tabs) continue;
                    RECT overlap{};
                    const RECT o = rect_in(hwnd_, other);
                    EXPECT_FALSE(::IntersectRect(&overlap, &r, &o)) << what << " overlaps " << class_of(other) << " \""
                                                                     << text_of(other) << "\"";
                }
            }
        }
        ::ReleaseDC(hwnd_, dc);
    };
    check_layout(96);
    RECT now{};
    ::GetWindowRect(hwnd_, &now);
    const RECT suggested{now.left, now.top, now.left + (now.right - now.left) * 3 / 2,
                         now.top + (now.bottom - now.top) * 3 / 2};
    ::SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    pump();
    check_layout(144);
    EXPECT_TRUE(reported_.empty());
}

// Tab runs through each page's controls in the order they are seen (top to bottom, left to right),
// from the tab strip to "Übernehmen" and round again; Ctrl+Tab and Ctrl+Shift+Tab switch the pages;
// Alt with a label's letter goes to its field; Enter is "OK" except in the filter lists; Escape is
// "Abbrechen".
TEST_F(SettingsWindowWin32Test, KeyboardFollowsTheVisualOrder) {
    open(*registry_);
    const HWND tabs = item(SETTINGS_TABS_ID);
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        show_page(p);
        ::SetFocus(tabs);
        std::vector<HWND> visited;
        for (int i = 0; i < 40 && (visited.empty() || ::GetFocus() != tabs); ++i) {
            key(VK_TAB);
            visited.push_back(::GetFocus());
        }
        ASSERT_FALSE(visited.empty());
        EXPECT_EQ(visited.back(), tabs) << "Tab comes round to the tab strip";
        visited.pop_back();
        std::size_t stops = 0;
        for (const HWND c : visible_controls()) stops += c != tabs && (::GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP) != 0;
        EXPECT_EQ(visited.size(), stops);
        ASSERT_GE(visited.size(), 4u);
        EXPECT_EQ(::GetDlgCtrlID(visited[visited.size() - 3]), IDOK);
        EXPECT_EQ(::GetDlgCtrlID(visited[visited.size() - 2]), IDCANCEL);
        EXPECT_EQ(::GetDlgCtrlID(visited[visited.size() - 1]), SETTINGS_APPLY_ID);
        for (std::size_t i = 1; i < visited.size(); ++i) {
            const RECT a = rect_in(hwnd_, visited[i - 1]);
            const RECT b = rect_in(hwnd_, visited[i]);
            const bool same_row = b.top < a.bottom && a.top < b.bottom;
            EXPECT_TRUE(same_row ? b.left >= a.right : b.top >= a.bottom)
                << text_of(visited[i - 1]) << " before " << text_of(visited[i]);
        }
        // Shift+Tab goes back the same way.
        key(VK_TAB, false, /*shift=*/true);
        EXPECT_EQ(::GetFocus(), visited.back());
    }

    show_page(0);
    ::SetFocus(field(SettingsField::list_url));
    key(VK_TAB, /*control=*/true);
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(::IsWindowVisible(field(SettingsField::push_token)));
    EXPECT_FALSE(::IsWindowVisible(field(SettingsField::list_url)));
    key(VK_TAB, true, /*shift=*/true);
    key(VK_TAB, true, true);
    EXPECT_EQ(page(), 5);
    key(VK_NEXT, true);
    EXPECT_EQ(page(), 0);

    alt(L'f');
    EXPECT_EQ(::GetFocus(), field(SettingsField::base_url));
    show_page(3);
    ::SetFocus(tabs);
    alt(L'i');
    EXPECT_EQ(::GetFocus(), field(SettingsField::filter_exclude));
    show_page(2);
    alt(L's');
    EXPECT_EQ(::SendMessageW(field(SettingsField::sound_enabled), BM_GETCHECK, 0, 0), BST_UNCHECKED);

    // Enter in a filter list is a new line; elsewhere it is "OK".
    show_page(3);
    ::SetFocus(field(SettingsField::filter_include));
    ::SendMessageW(field(SettingsField::filter_include), EM_SETSEL, 0, -1);
    ::PostMessageW(field(SettingsField::filter_include), WM_CHAR, L'x', 1);
    key(VK_RETURN);
    ::PostMessageW(field(SettingsField::filter_include), WM_CHAR, L'y', 1);
    pump();
    EXPECT_EQ(field_text(SettingsField::filter_include), "x\r\ny");
    EXPECT_TRUE(window_->is_open());
    ::SetFocus(tabs);
    key(VK_RETURN);
    EXPECT_FALSE(window_->is_open());
    EXPECT_EQ(backend_->calls, std::vector<std::string>{"apply"});
    EXPECT_EQ(registry_->reg_get("FilterInclude"), RegistryData(std::string("x\r\ny")));
    EXPECT_EQ(backend_->settings.sound_enabled, false);

    open(*registry_);
    type(SettingsField::filter_include, "nicht gespeichert");
    key(VK_ESCAPE);
    EXPECT_FALSE(window_->is_open());
    EXPECT_EQ(backend_->calls, std::vector<std::string>{});
    EXPECT_EQ(registry_->reg_get("FilterInclude"), RegistryData(std::string("x\r\ny")));
}

// "Ändern" starts from an empty box; saving it empty deletes the stored push address only when the
// user agrees, and No keeps the window with the address stored.
TEST_F(SettingsWindowWin32Test, EmptiedPushAddressIsDeletedOnlyWhenConfirmed) {
    open(*registry_);
    show_page(1);
    click(SETTINGS_CHANGE_PUSH_URL_ID);
    {
        BoxAnswer answer(IDNO);
        click(IDOK);
        answer.wait();
        pump();
        EXPECT_EQ(answer.title, "Push-Adresse");
        EXPECT_TRUE(window_->is_open());
        EXPECT_EQ(::GetFocus(), field(SettingsField::push_url));
        EXPECT_EQ(registry_->reg_get("PushUrl"), RegistryData(PUSH_URL));
        EXPECT_TRUE(backend_->calls.empty());
    }
    BoxAnswer answer(IDYES);
    click(IDOK);
    answer.wait();
    pump();
    EXPECT_FALSE(window_->is_open());
    EXPECT_FALSE(registry_->reg_get("PushUrl").has_value());
}

// "Seite prüfen" and "Testnachricht senden" hand the unsaved form to the controller and wait for
// its answer with their button disabled; the answer shows beside the button, which works again.
TEST_F(SettingsWindowWin32Test, TestButtonsWaitForTheirAnswer) {
    open(*registry_);
    type(SettingsField::list_url, BASE + "/ungespeichert");
    click(SETTINGS_CHECK_PAGE_ID);
    EXPECT_EQ(backend_->calls, std::vector<std::string>{"check_page " + BASE + "/ungespeichert"});
    EXPECT_FALSE(::IsWindowEnabled(item(SETTINGS_CHECK_PAGE_ID)));
    EXPECT_EQ(text_of(item(SETTINGS_PAGE_RESULT_ID)), "Seite wird gepr\xC3\xBC" "ft\xE2\x80\xA6");
    window_->show_page_check({true, "12 Meldungen gefunden."});
    pump();
    EXPECT_EQ(text_of(item(SETTINGS_PAGE_RESULT_ID)), "12 Meldungen gefunden.");
    EXPECT_TRUE(::IsWindowEnabled(item(SETTINGS_CHECK_PAGE_ID)));

    show_page(1);
    click(SETTINGS_CHANGE_PUSH_URL_ID);
    type(SettingsField::push_url, BASE + "/quarn-alarm");
    click(SETTINGS_PUSH_TEST_ID);
    EXPECT_EQ(backend_->calls.back(), "send_test_message " + BASE + "/quarn-alarm");
    EXPECT_FALSE(::IsWindowEnabled(item(SETTINGS_PUSH_TEST_ID)));
    window_->show_push_test({false, "Testnachricht konnte nicht gesendet werden: HTTP-Status 403"});
    pump();
    EXPECT_EQ(text_of(item(SETTINGS_PUSH_RESULT_ID)), "Testnachricht konnte nicht gesendet werden: HTTP-Status 403");
    EXPECT_TRUE(::IsWindowEnabled(item(SETTINGS_PUSH_TEST_ID)));
    // Nothing of it was saved.
    EXPECT_EQ(registry_->reg_get("PushUrl"), RegistryData(PUSH_URL));

    // The menu's switches show at once.
    window_->show_speech_switches(false, true);
    EXPECT_EQ(::SendMessageW(field(SettingsField::sound_enabled), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(::SendMessageW(field(SettingsField::read_full_message_enabled), BM_GETCHECK, 0, 0), BST_CHECKED);
}

// "Exportieren…" writes the file the user picked (the secrets only when ticked); "Importieren…"
// lists what would change and applies it only on OK, then shows the imported values.
TEST_F(SettingsWindowWin32Test, ExportAndImportThroughTheFileDialogs) {
    TestFolders folders;
    const std::filesystem::path file = folders.root() / "einstellungen.json";
    SettingsWindowOptions options;
    options.choose_file = [file](HWND, bool) { return std::optional(file); };
    open(*registry_, options);
    show_page(5);
    click(SETTINGS_EXPORT_ID);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(read_bytes(file).find("geheimes-thema"), std::string::npos);
    EXPECT_TRUE(text_of(item(SETTINGS_TRANSFER_RESULT_ID)).starts_with("Gesichert in ")) << text_of(item(SETTINGS_TRANSFER_RESULT_ID));

    registry_->reg_set("FilterInclude", "Wangerland");
    {
        BoxAnswer answer(IDCANCEL);
        click(SETTINGS_IMPORT_ID);
        answer.wait();
        pump();
        EXPECT_EQ(answer.title, "Importieren");
        EXPECT_NE(answer.text.find("FilterInclude"), std::string::npos) << answer.text;
        EXPECT_EQ(registry_->reg_get("FilterInclude"), RegistryData(std::string("Wangerland")));
    }
    {
        BoxAnswer answer(IDOK);
        click(SETTINGS_IMPORT_ID);
        answer.wait();
        pump();
    }
    EXPECT_EQ(registry_->reg_get("FilterInclude"), RegistryData(std::string("Harnsand\r\nOldemoor")));
    EXPECT_EQ(field_text(SettingsField::filter_include), "Harnsand\r\nOldemoor");
    EXPECT_EQ(registry_->reg_get("PushUrl"), RegistryData(PUSH_URL));
    EXPECT_EQ(backend_->calls,
              (std::vector<std::string>{"export without secrets", "apply_import"}));

    write_bytes(file, "kein JSON");
    BoxAnswer refused(IDOK);
    click(SETTINGS_IMPORT_ID);
    refused.wait();
    pump();
    EXPECT_EQ(refused.title, "Importieren");
    EXPECT_FALSE(refused.text.empty());
    EXPECT_TRUE(window_->is_open());
}

}  // namespace
}  // namespace quarn
