// The main window under Wine: real controls, real layout, real keys through the message loop.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_win32.h"
#include "win32/wide.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// The labels of the top bar from left to right, then the bottom bar.
const std::wstring PAUSE = L"Pausieren";
const std::wstring SOUND = L"Sound";
const std::wstring READ_ALOUD = L"Vorlesen";
const std::wstring STOP_READING = L"Vorlesen stoppen";
const std::wstring INTERVAL = L"Intervall";
const std::wstring CHECK_NOW = L"Jetzt pr\u00fcfen";
const std::wstring OPEN_PAGE = L"QUARN-Seite \u00f6ffnen";
const std::wstring HIDE = L"Fenster ausblenden";

// GetWindowTextLengthW can report more than GetWindowTextW copies, so the buffer gets one extra
// slot for the terminator and is then cut to the count actually copied. For example, a length of 5
// gives a 6-slot buffer, and the copy of 5 characters resizes it to 5.
std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Runs the thread's messages as the UI loop does, until `done` or the time is up.
template <class Done>
void pump_until(Done done, std::chrono::milliseconds limit = 5s) {
    // The deadline is fixed once, so messages handled inside the loop cannot extend the wait; a
    // condition that is already true returns without pumping anything.
    const auto end = std::chrono::steady_clock::now() + limit;
    MSG message;
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        // Sleeping only while not done returns at once when the last batch of messages made the
        // condition true; the 5 ms pause keeps the wait from spinning on an empty queue.
        if (!done()) std::this_thread::sleep_for(5ms);
    }
}

// Drains the queue without waiting; messages posted by handlers during the drain are also handled,
// because the loop runs until PeekMessageW finds nothing.
void pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Each test gets a fresh window whose commands only record their names, so a test checks which
// commands ran, and in what order, through calls_.
class MainWindowWin32Test : public ::testing::Test {
protected:
    // calls_ and reported_ are declared before window_, so they exist before the window's
    // callbacks can touch them and are destroyed only after window_ is gone.
    std::vector<std::string> calls_;
    std::vector<std::string> reported_;
    // The error callback rethrows the exception_ptr to reach the message; only exceptions derived
    // from std::exception are caught and recorded.
    Win32MainWindow window_{commands(), [this](std::exception_ptr error) {
                                try {
                                    std::rethrow_exception(error);
                                } catch (const std::exception& e) {
                                    reported_.push_back(e.what());
                                }
                            }};

    // Called while window_ is being initialised; each closure copies its name and appends it to
    // calls_, which is already constructed by then.
    MainWindowCommands commands() {
        auto record = [this](std::string name) { return [this, name] { calls_.push_back(name); }; };
        MainWindowCommands c;
        c.on_pause = record("pause");
        c.on_sound = record("sound");
        c.on_read_aloud = record("read_aloud");
        c.on_stop_reading = record("stop_reading");
        c.on_interval = record("interval");
        c.on_check_now = record("check_now");
        c.on_open_page = record("open_page");
        c.on_hide = record("hide");
        c.on_escape = record("escape");
        c.on_close_button = record("close");
        return c;
    }

    HWND main() const { return window_.hwnd(); }
    // Converts a length given at 96 dpi to the window's dpi, rounding as MulDiv does; at 144 dpi,
    // px(10) = 10*144/96 = 15 and px(4) = 6.
    int px(int pixels) const { return ::MulDiv(pixels, static_cast<int>(window_.dpi()), 96); }

    // FindWindowExW returns the first direct child whose class and whole text match exactly; on no
    // match the EXPECT records a failure and nullptr is returned, so the test goes on.
    HWND child(const wchar_t* window_class, const std::wstring& text) const {
        const HWND found = ::FindWindowExW(main(), nullptr, window_class, text.c_str());
        EXPECT_NE(found, nullptr) << "no child \"" << win32::from_wide(text) << "\"";
        return found;
    }
    HWND button(const std::wstring& label) const { return child(L"Button", label); }
    // Takes the first Edit child; the tests rely on the notice area being the only one.
    HWND notice() const {
        const HWND found = ::FindWindowExW(main(), nullptr, L"Edit", nullptr);
        EXPECT_NE(found, nullptr);
        return found;
    }

    // A child's rectangle in the main window's client coordinates.
    RECT rect_of(HWND control) const {
        RECT r{};
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, main(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    SIZE client_size() const {
        RECT r{};
        ::GetClientRect(main(), &r);
        return {r.right, r.bottom};
    }
    // AdjustWindowRectEx grows the wanted client rectangle by the frame of the current styles
    // (FALSE: no menu), so the outer size set here leaves a client area of exactly width by
    // height.
    void resize_client(int width, int height) {
        RECT r{0, 0, width, height};
        ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(main(), GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongPtrW(main(), GWL_EXSTYLE)));
        ::SetWindowPos(main(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        pump();
    }
    // WM_GETFONT yields the font handle the control was given, and GetObjectW copies its LOGFONTW
    // description.
    LOGFONTW font_of(HWND control) const {
        LOGFONTW font{};
        const auto handle = reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0));
        EXPECT_NE(handle, nullptr);
        ::GetObjectW(handle, sizeof(font), &font);
        return font;
    }
};

// Construction alone must not show the window; the client size is 760 by 640 at 96 dpi, scaled by
// px.
TEST_F(MainWindowWin32Test, StartsHiddenWithTheProgramsTitleAndItsClientSize) {
    ASSERT_NE(main(), nullptr);
    EXPECT_FALSE(::IsWindowVisible(main()));
    EXPECT_FALSE(window_.is_viewable());
    EXPECT_EQ(text_of(main()), L"QUARN Rudad Evuro Lite");
    const SIZE size = client_size();
    EXPECT_EQ(size.cx, px(760));
    EXPECT_EQ(size.cy, px(640));
}

TEST_F(MainWindowWin32Test, LayoutFollowsTheRowsAndStaysRightWhenResized) {
    // The line texts are set first because the Static children are later found by their exact
    // text.
    window_.set_interval_text("Intervall: 231 Minuten +/- 1/8 (aktiv)");
    window_.set_tray_status_text("Tray-Symbol: wird initialisiert...");
    window_.set_status_text("Bereit");
    struct Row {
        const char* name;
        int width;   // 0: as created
        int height;
    };
    // The rows run in order on the same window, so "smaller" shrinks from the "larger" size and
    // each layout is checked after a real resize.
    static const Row rows[] = {{"as created", 0, 0}, {"larger", 940, 700}, {"smaller", 700, 420}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row keeps the created size and skips the size assertions.
        if (row.width != 0) resize_client(row.width, row.height);
        const SIZE size = client_size();
        if (row.width != 0) {
            ASSERT_EQ(size.cx, row.width);
            ASSERT_EQ(size.cy, row.height);
        }

        // Top bar: six buttons in order, 4 px apart, the last one 10 px from the right edge.
        const std::wstring order[] = {PAUSE, SOUND, READ_ALOUD, STOP_READING, INTERVAL, CHECK_NOW};
        std::vector<RECT> top;
        for (const auto& label : order) top.push_back(rect_of(button(label)));
        for (std::size_t i = 1; i < top.size(); ++i) {
            EXPECT_EQ(top[i].left - top[i - 1].right, px(4)) << "gap before button " << i;
            EXPECT_EQ(top[i].top, top[0].top);
            EXPECT_EQ(top[i].bottom, top[0].bottom);
        }
        EXPECT_EQ(top.back().right, size.cx - px(10));
        EXPECT_GE(top[0].top, px(8));

        const RECT title = rect_of(child(L"Static", L"QUARN Rudad Evuro Lite"));
        EXPECT_EQ(title.left, px(10));
        EXPECT_LE(title.right, top[0].left);
        // The top bar ends at whichever is lower, the title or the buttons, and the first line
        // starts 8 px below that.
        const int top_bar_bottom = std::max(title.bottom, top[0].bottom);

        // The three lines, full width, one below the other.
        const RECT interval = rect_of(child(L"Static", L"Intervall: 231 Minuten +/- 1/8 (aktiv)"));
        const RECT tray = rect_of(child(L"Static", L"Tray-Symbol: wird initialisiert..."));
        const RECT status = rect_of(child(L"Static", L"Bereit"));
        EXPECT_EQ(interval.top, top_bar_bottom + px(8));
        EXPECT_EQ(tray.top, interval.bottom);
        EXPECT_EQ(status.top, tray.bottom);
        for (const RECT& line : {interval, tray, status}) {
            EXPECT_EQ(line.left, px(10));
            EXPECT_EQ(line.right, size.cx - px(10));
        }

        // Bottom bar at the edges.
        const RECT open = rect_of(button(OPEN_PAGE));
        const RECT hide = rect_of(button(HIDE));
        EXPECT_EQ(open.left, px(10));
        EXPECT_EQ(hide.right, size.cx - px(10));
        EXPECT_EQ(open.bottom, size.cy - px(8));
        EXPECT_EQ(hide.bottom, size.cy - px(8));
        EXPECT_EQ(open.top, hide.top);

        // The notices fill what is left: 6 px below the status line's own 6 px, 6 px above the
        // bottom bar's 8 px.
        const RECT text = rect_of(notice());
        EXPECT_EQ(text.left, px(10));
        EXPECT_EQ(text.right, size.cx - px(10));
        // At 96 dpi this is status.bottom + 12 for the top and open.top - 14 for the bottom.
        EXPECT_EQ(text.top, status.bottom + px(6) + px(6));
        EXPECT_EQ(text.bottom, open.top - px(8) - px(6));
    }
}

TEST_F(MainWindowWin32Test, FontsAreTheGivenFacesAndSizes) {
    const LOGFONTW title = font_of(child(L"Static", L"QUARN Rudad Evuro Lite"));
    EXPECT_STREQ(title.lfFaceName, L"Segoe UI");
    // A negative lfHeight gives the character height; 14 pt at 96 dpi is MulDiv(14, 96, 72) = 19,
    // so -19 is expected.
    EXPECT_EQ(title.lfHeight, -::MulDiv(14, static_cast<int>(window_.dpi()), 72));
    EXPECT_EQ(title.lfWeight, FW_BOLD);
    const LOGFONTW text = font_of(notice());
    EXPECT_STREQ(text.lfFaceName, L"Segoe UI");
    EXPECT_EQ(text.lfHeight, -::MulDiv(10, static_cast<int>(window_.dpi()), 72));
    EXPECT_EQ(text.lfWeight, FW_NORMAL);
}

TEST_F(MainWindowWin32Test, EachButtonRunsItsCommand) {
    struct Row {
        const std::wstring* label;
        const char* command;
    };
    // The labels are held by pointer to the shared constants, so the row table copies no strings.
    const Row rows[] = {{&PAUSE, "pause"},         {&SOUND, "sound"},         {&READ_ALOUD, "read_aloud"},
                        {&STOP_READING, "stop_reading"}, {&INTERVAL, "interval"}, {&CHECK_NOW, "check_now"},
                        {&OPEN_PAGE, "open_page"}, {&HIDE, "hide"}};
    // Hidden, as the window is when a script clicks it from outside.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        calls_.clear();
        ::SendMessageW(button(*row.label), BM_CLICK, 0, 0);
        EXPECT_EQ(calls_, std::vector<std::string>{row.command});
    }
}

// A separate window with its own commands and reporter: the throw must reach the reporter instead
// of escaping SendMessageW, and a later click must still run its command.
TEST_F(MainWindowWin32Test, ACommandThatThrowsIsReportedAndTheWindowStaysUsable) {
    MainWindowCommands throwing;
    throwing.on_check_now = [] { throw std::runtime_error("check failed"); };
    int sounds = 0;
    throwing.on_sound = [&sounds] { ++sounds; };
    std::vector<std::string> reported;
    Win32MainWindow window(throwing, [&reported](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(e.what());
        }
    });
    ::SendMessageW(::FindWindowExW(window.hwnd(), nullptr, L"Button", CHECK_NOW.c_str()), BM_CLICK, 0, 0);
    ::SendMessageW(::FindWindowExW(window.hwnd(), nullptr, L"Button", SOUND.c_str()), BM_CLICK, 0, 0);
    EXPECT_EQ(reported, std::vector<std::string>{"check failed"});
    EXPECT_EQ(sounds, 1);
}

// Both routes to closing must run only the close command, leaving the window alive and still
// viewable.
TEST_F(MainWindowWin32Test, TheCloseButtonOnlyRunsItsCommand) {
    window_.show_window_raised();
    struct Row {
        const char* name;
        UINT message;
        WPARAM wparam;
    };
    static const Row rows[] = {{"WM_CLOSE", WM_CLOSE, 0}, {"SC_CLOSE", WM_SYSCOMMAND, SC_CLOSE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls_.clear();
        ::SendMessageW(main(), row.message, row.wparam, 0);
        pump();
        EXPECT_EQ(calls_, std::vector<std::string>{"close"});
        EXPECT_TRUE(::IsWindow(main()));
        EXPECT_TRUE(window_.is_viewable());
    }
}

TEST_F(MainWindowWin32Test, EscapeRunsItsCommandWhereverTheFocusIs) {
    window_.show_window_raised();
    pump();
    struct Row {
        const char* name;
        HWND target;
    };
    const Row rows[] = {{"notice text", notice()}, {"a button", button(CHECK_NOW)}, {"bottom bar", button(HIDE)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls_.clear();
        ::SetFocus(row.target);
        ASSERT_EQ(::GetFocus(), row.target);
        // The key as the keyboard delivers it: queued to the focused control, through the same
        // translate-and-dispatch loop the program runs.
        ::PostMessageW(row.target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        ::PostMessageW(row.target, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
        // Waits for the first command, then drains what is left, so a second call from the key-up
        // would also show in calls_ and fail the exact comparison.
        pump_until([this] { return !calls_.empty(); });
        pump();
        EXPECT_EQ(calls_, std::vector<std::string>{"escape"});
    }
}

TEST_F(MainWindowWin32Test, EscapeFromTheKeyboardReachesItsCommand) {
    window_.show_window_raised();
    pump();
    ::SetFocus(notice());
    // keys[1] copies the key-down event and only adds the key-up flag, so both name the same key.
    INPUT keys[2]{};
    keys[0].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = VK_ESCAPE;
    keys[1] = keys[0];
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // Synthetic input goes to the foreground window, so the test is skipped when the window is not
    // foreground or fewer than both events were injected.
    if (::GetForegroundWindow() != main() || ::SendInput(2, keys, sizeof(INPUT)) != 2) {
        GTEST_SKIP() << "no synthetic keyboard input on this display";
    }
    pump_until([this] { return !calls_.empty(); });
    EXPECT_EQ(calls_, std::vector<std::string>{"escape"});
}

TEST_F(MainWindowWin32Test, NoticeTextIsReadOnlyAndWordWrappedWithoutScrollBars) {
    const HWND text = notice();
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(text, GWL_STYLE));
    EXPECT_NE(style & ES_MULTILINE, 0U);
    EXPECT_NE(style & ES_READONLY, 0U);
    EXPECT_EQ(style & ES_AUTOHSCROLL, 0U);
    EXPECT_EQ(style & (WS_HSCROLL | WS_VSCROLL), 0U);

    // A long line breaks at the right edge.
    std::string line;
    // 60 copies of "Meldung " make 480 characters on one line, too many for one row at this width.
    for (int i = 0; i < 60; ++i) line += "Meldung ";
    window_.set_notice_text(line);
    EXPECT_GT(::SendMessageW(text, EM_GETLINECOUNT, 0, 0), 1);

    // Typing changes nothing.
    window_.show_window_raised();
    ::SetFocus(text);
    ::PostMessageW(text, WM_CHAR, L'x', 1);
    pump();
    EXPECT_EQ(text_of(text).find(L'x'), std::wstring::npos);
}

TEST_F(MainWindowWin32Test, NoticeTextGetsCrLfLineBreaks) {
    struct Row {
        const char* given;
        const wchar_t* shown;
    };
    // LF becomes CRLF, an existing CRLF stays single, and UTF-8 input arrives as the matching wide
    // characters.
    static const Row rows[] = {
        {"", L""},
        {"a\nb", L"a\r\nb"},
        {"\n\nQUARN F\xC3\xA4hre\n", L"\r\n\r\nQUARN F\u00e4hre\r\n"},
        {"already\r\nCR LF", L"already\r\nCR LF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        window_.set_notice_text(row.given);
        EXPECT_EQ(text_of(notice()), row.shown);
    }
}

TEST_F(MainWindowWin32Test, NewNoticeTextShowsItsStartWithNothingSelected) {
    window_.show_window_raised();
    std::string long_text;
    for (int i = 1; i <= 300; ++i) long_text += std::to_string(i) + ". Meldung\n";
    window_.set_notice_text(long_text);
    const HWND text = notice();
    ::SendMessageW(text, EM_LINESCROLL, 0, 200);
    ::SendMessageW(text, EM_SETSEL, 10, 40);
    ASSERT_GT(::SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

    window_.set_notice_text(long_text + "Ende");
    EXPECT_EQ(::SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    // The 99 start values make a reply that leaves them untouched fail the checks.
    DWORD start = 99;
    DWORD end = 99;
    ::SendMessageW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0U);
    EXPECT_EQ(end, 0U);
    // Beyond the edit control's default limit of about 32,000 characters.
    std::string huge;
    while (huge.size() < 50000) huge += std::string(48, 'x') + "\n";
    window_.set_notice_text(huge);
    EXPECT_EQ(::GetWindowTextLengthW(text), static_cast<int>(huge.size() + huge.size() / 49));
}

TEST_F(MainWindowWin32Test, StatusLinesShowTheirTextsAsGiven) {
    // "&" must not turn into an underlined prefix; umlauts come through.
    const std::string given = "Fehler: A & B \xE2\x80\x93 pr\xC3\xBC" "fen";
    const std::wstring shown = L"Fehler: A & B \u2013 pr\u00fcfen";
    struct Row {
        const char* name;
        // A pointer to the setter lets one loop cover all three lines.
        void (Win32MainWindow::*set)(const std::string&);
    };
    static const Row rows[] = {{"interval", &Win32MainWindow::set_interval_text},
                               {"tray status", &Win32MainWindow::set_tray_status_text},
                               {"status", &Win32MainWindow::set_status_text}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        (window_.*row.set)(given);
        // After each row the line is set back to "", so the next row's search cannot find the
        // label left behind by the previous one.
        const HWND label = child(L"Static", shown);
        ASSERT_NE(label, nullptr);
        EXPECT_NE(::GetWindowLongPtrW(label, GWL_STYLE) & SS_NOPREFIX, 0);
        (window_.*row.set)("");
    }
}

TEST_F(MainWindowWin32Test, ShowRestoresRaisesAndFocusesAndHideHides) {
    struct Row {
        const char* name;
        int show_before;  // -1: stays hidden
    };
    static const Row rows[] = {{"hidden", -1}, {"minimised", SW_MINIMIZE}, {"maximised", SW_MAXIMIZE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window_.hide();
        if (row.show_before != -1) {
            ::ShowWindow(main(), row.show_before);
            pump();
        }
        // ShowWindow with SW_MAXIMIZE also shows the window, so only the other rows are hidden at
        // this point.
        if (row.show_before != SW_MAXIMIZE) {
            EXPECT_FALSE(window_.is_viewable());
        }

        window_.show_window_raised();
        pump();
        EXPECT_TRUE(window_.is_viewable());
        EXPECT_FALSE(::IsIconic(main()));
        EXPECT_FALSE(::IsZoomed(main()));
        EXPECT_EQ(::GetForegroundWindow(), main());
        const HWND focus = ::GetFocus();
        // Focus may rest on the main window itself or on any of its children.
        EXPECT_TRUE(focus == main() || ::IsChild(main(), focus));

        window_.hide();
        EXPECT_FALSE(::IsWindowVisible(main()));
        EXPECT_FALSE(window_.is_viewable());
    }
}

TEST_F(MainWindowWin32Test, DpiChangeScalesFontsAndLayout) {
    // WM_DPICHANGED carries the new x and y dpi in wParam and a suggested outer rectangle in
    // lParam.
    const RECT suggested{50, 50, 50 + 1140, 50 + 1000};
    ::SendMessageW(main(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    ASSERT_EQ(window_.dpi(), 144U);
    EXPECT_EQ(font_of(notice()).lfHeight, -::MulDiv(10, 144, 72));
    EXPECT_EQ(font_of(child(L"Static", L"QUARN Rudad Evuro Lite")).lfHeight, -::MulDiv(14, 144, 72));
    const RECT check = rect_of(button(CHECK_NOW));
    const RECT interval = rect_of(button(INTERVAL));
    // Literal pixels at 144 dpi: the 4 px gap scales to 6 and the 10 px margin to 15.
    EXPECT_EQ(check.left - interval.right, 6);
    EXPECT_EQ(check.right, client_size().cx - 15);
}

// After destroy, every call, including a second destroy, must return without failing, and hwnd()
// reports nullptr.
TEST_F(MainWindowWin32Test, DestroyIsFinalAndSafeTwice) {
    const HWND before = main();
    window_.destroy();
    EXPECT_FALSE(::IsWindow(before));
    EXPECT_EQ(window_.hwnd(), nullptr);
    EXPECT_FALSE(window_.is_viewable());
    window_.set_status_text("nach dem Ende");
    window_.set_notice_text("nach dem Ende");
    window_.show_window_raised();
    window_.hide();
    window_.destroy();
}

// Not a check: holds the window open for a look or a screenshot.
//   app_tests.exe --gtest_also_run_disabled_tests --gtest_filter=*HoldOpen*  (QUARN_HOLD_SECONDS=20)
TEST_F(MainWindowWin32Test, DISABLED_HoldOpenForALook) {
    window_.set_interval_text("Intervall: 231 Minuten +/- 1/8 (aktiv)");
    window_.set_tray_status_text("Tray-Symbol: sichtbar");
    window_.set_status_text("Keine Aenderung. Letzte Pruefung: 2026-05-25 10:15:00");
    std::string text =
        "QUARN F\xC3\xA4hre - aktuelle sichtbare Meldungen\nAbgerufen: 2026-05-25 10:15:00\n"
        "Quelle: https://www.example.invalid/news-service/aktuelle-meldungen\n\n";
    for (int n = 1; n <= 3; ++n) {
        text += std::to_string(n) +
                ". Fahrplan\xC3\xA4nderung wegen Niedrigwasser\n   Meldung: 25.05.2026 08:00 | Fahrplan\n"
                "   Link: https://www.example.invalid/news-service/meldung-" +
                std::to_string(n) +
                "\n\nWegen des niedrigen Wasserstands f\xC3\xA4hrt die F\xC3\xA4hre heute nur zu jeder vollen "
                "Stunde. Bitte planen Sie mehr Zeit ein; Fahrzeuge \xC3\xBC" "ber 3,5 t werden nicht "
                "bef\xC3\xB6rdert.\n\n" +
                std::string(72, '-') + "\n\n";
    }
    window_.set_notice_text(text);
    window_.show_window_raised();
    // QUARN_HOLD_SECONDS is read with atoi; when it is unset, the window stays open for 20
    // seconds.
    const char* seconds = std::getenv("QUARN_HOLD_SECONDS");
    // The condition is never true, so messages are pumped for the whole time and the window stays
    // responsive.
    pump_until([] { return false; }, std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 20));
}

}  // namespace
}  // namespace quarn
