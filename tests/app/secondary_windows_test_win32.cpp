// The information windows under Wine, opened through Win32SecondaryWindows with recording commands
// and run in the real UI loop: whether each kind stays on top for its first 600 ms and then stacks
// like any window (the log viewer never on top), and whether a click on a link row or a button
// reaches its command. A second thread plays the user while the test's thread runs the loop, as the
// program's UI thread does.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_win32.h"
#include "app/secondary_windows_win32.h"
#include "storage/paths.h"
#include "win32/handles.h"
#include "win32/ui_dispatcher.h"
#include "win32/wide.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr wchar_t INFO_WINDOW_CLASS[] = L"QUARNDavodeTrayLiteInfoWindow";
// Only against hangs: a case that works ends long before.
constexpr auto HANG_GUARD = 30s;
constexpr auto WAIT = 10s;
// The timer that ends the first 600 ms never runs early; a little slack for the clocks' grain.
constexpr auto ON_TOP_AT_LEAST = 550ms;

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool is_topmost(HWND window) { return (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

std::string what(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

// What the windows' commands were asked to do, in order; written on the UI thread, read by the user.
class Calls {
public:
    void add(std::string call) {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }
    // Waits until there are `count` calls (or the time is up) and returns them.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, WAIT, [&] { return calls_.size() >= count; });
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// The user, on a thread of its own, with the window the test opened. Problems are collected and
// read once the loop has returned.
class User {
public:
    User(HWND window, Clock::time_point opened) : window_(window), opened_(opened) {}

    HWND window() const { return window_; }
    void expect(bool condition, const std::string& what) {
        if (!condition) problems_.push_back(what);
    }
    const std::vector<std::string>& problems() const { return problems_; }

    HWND child(const wchar_t* window_class, const std::wstring& text) {
        const HWND found = ::FindWindowExW(window_, nullptr, window_class, text.c_str());
        if (found == nullptr) throw std::runtime_error("no " + win32::from_wide(window_class) + " \"" + win32::from_wide(text) + "\"");
        return found;
    }
    // A press of the left mouse button on a link row's address.
    void click_link(const std::wstring& address) {
        const HWND link = child(L"Static", address);
        ::PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        ::PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    }
    void click_button(const std::wstring& label) { ::PostMessageW(child(L"Button", label), BM_CLICK, 0, 0); }

    // How long after the opening the window stopped being on top; checked every 10 ms for `limit`.
    // No value when it was still on top at the end.
    std::optional<std::chrono::milliseconds> on_top_until(std::chrono::milliseconds limit) const {
        const auto end = opened_ + limit;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            if (!is_topmost(window_)) return std::chrono::duration_cast<std::chrono::milliseconds>(now - opened_);
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    // Whether the window was on top at any check in the first `span` after the opening.
    bool ever_on_top_within(std::chrono::milliseconds span) const {
        const auto end = opened_ + span;
        while (Clock::now() < end) {
            if (is_topmost(window_)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return is_topmost(window_);
    }
    void wait_until_gone() const {
        const auto end = Clock::now() + WAIT;
        while (::IsWindow(window_) && Clock::now() < end) std::this_thread::sleep_for(10ms);
        if (::IsWindow(window_)) throw std::runtime_error("the window stays open");
    }

private:
    HWND window_;
    Clock::time_point opened_;
    std::vector<std::string> problems_;
};

class SecondaryWindowsWin32Test : public ::testing::Test {
protected:
    Calls calls_;
    std::vector<std::string> reported_;  // UI thread only
    const UiExceptionHandler report_ = [this](std::exception_ptr error) { reported_.push_back(what(error)); };
    Win32UiLoop loop_{report_};
    Win32MainWindow main_window_{MainWindowCommands{}, report_};
    Win32SecondaryWindows windows_{loop_, main_window_.hwnd(), commands(), report_};

    SecondaryWindowCommands commands() {
        SecondaryWindowCommands c;
        c.open_url = [this](const std::string& url) { calls_.add("url " + url); };
        c.open_path = [this](const std::filesystem::path& path) {
            calls_.add("path " + path_to_utf8(path));
            // As when no program is associated with the page: the click's failure goes to the hook.
            throw std::runtime_error("ShellExecuteW: keine Zuordnung");
        };
        return c;
    }

    // The one information window of this thread titled `title`, or null.
    static HWND find_window(const std::wstring& title) {
        struct Search {
            std::wstring title;
            HWND found = nullptr;
        } search{title};
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND window, LPARAM out) {
                auto* s = reinterpret_cast<Search*>(out);
                wchar_t name[64] = {};
                ::GetClassNameW(window, name, 64);
                if (std::wstring(name) == INFO_WINDOW_CLASS && text_of(window) == s->title) s->found = window;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // Opens a window through `open`, checks what holds before the loop first runs, then runs the
    // real loop while `script` plays the user; the loop ends when the script has. Returns the
    // script's problems.
    std::vector<std::string> play(const std::wstring& title, const std::function<void()>& open,
                                  bool on_top_at_opening, const std::function<void(User&)>& script) {
        const Clock::time_point opened = Clock::now();
        open();
        const HWND window = find_window(title);
        if (window == nullptr) return {"no window \"" + win32::from_wide(title) + "\""};
        // Another program's window below the new one, as on a desktop in use. Without it the window
        // would sit straight above its owner, and Wine then keeps a released owned window on top:
        // it turns HWND_NOTOPMOST into "just above the owner", which is where the window already is.
        const win32::unique_hwnd other(::CreateWindowExW(0, L"Static", L"anderes Programm",
                                                         WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr,
                                                         nullptr, ::GetModuleHandleW(nullptr), nullptr));
        if (!other) return {"no window of another program"};
        ::SetWindowPos(other.get(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        EXPECT_TRUE(::IsWindowVisible(window));
        EXPECT_EQ(::GetWindow(window, GW_OWNER), main_window_.hwnd());
        // Nothing can have cleared the flag yet: the loop has not run.
        EXPECT_EQ(is_topmost(window), on_top_at_opening);

        User user(window, opened);
        const TimerId guard = loop_.schedule(std::chrono::duration_cast<std::chrono::milliseconds>(HANG_GUARD),
                                             [this] { loop_.quit(); });
        std::thread player([&] {
            try {
                script(user);
            } catch (const std::exception& e) {
                user.expect(false, e.what());
            }
            loop_.post([this] { loop_.quit(); });
        });
        loop_.run();
        player.join();
        loop_.cancel(guard);
        return user.problems();
    }

    // The part every window that comes to the front shares.
    static void expect_on_top_for_600_ms(User& u) {
        const auto until = u.on_top_until(10s);
        u.expect(until.has_value(), "still on top after 10 s");
        if (until) {
            u.expect(*until >= ON_TOP_AT_LEAST,
                     "on top only for " + std::to_string(until->count()) + " ms");
        }
    }
};

TEST_F(SecondaryWindowsWin32Test, LinkWindowIsOnTopForItsFirst600MsAndItsLinksOpenTheirAddresses) {
    struct Row {
        const char* name;
        LinkWindowContent content;
    };
    const Row rows[] = {
        {"help, with details",
         {"Hilfe", "Kurzhilfe.",
          {{"Ausf\xC3\xBChrliche Hilfe", "http://127.0.0.1:9/hilfe"},
           {"Versionsliste", "http://127.0.0.1:9/versionen"},
           {"QUARN-Meldungsseite", "http://127.0.0.1:9/news-service/aktuelle-meldungen"}},
          "Das Intervall muss mindestens 10 Minuten betragen."}},
        {"info, without details",
         {"Info", "QUARN Rudad Evuro Lite\nVersion: 2026.05.25.5",
          {{"Versionsliste", "http://127.0.0.1:9/versionen?a=1&b=2"},
           {"Lizenztext", "http://127.0.0.1:9/lizenz"}},
          ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = calls_.wait_for(0).size();
        const auto problems = play(
            win32::to_wide(row.content.title), [&] { windows_.show_link_window(row.content); }, true,
            [&](User& u) {
                expect_on_top_for_600_ms(u);
                std::vector<std::string> expected = calls_.wait_for(0);
                for (const LinkRow& link : row.content.links) {
                    u.click_link(win32::to_wide(link.url));
                    expected.push_back("url " + link.url);
                    u.expect(calls_.wait_for(expected.size()) == expected, "link \"" + link.label + "\"");
                }
                u.expect(::IsWindow(u.window()), "a link leaves the window open");
                u.click_button(L"Schliessen");
                u.wait_until_gone();
            });
        EXPECT_EQ(problems, std::vector<std::string>{});
        EXPECT_EQ(calls_.wait_for(0).size(), before + row.content.links.size());
    }
    EXPECT_EQ(reported_, std::vector<std::string>{});
}

TEST_F(SecondaryWindowsWin32Test, VersionListIsOnTopForItsFirst600MsAndBothWaysOnlineOpenTheAddress) {
    const std::string url = "http://127.0.0.1:9/versionen";
    std::shared_ptr<TextWindow> handle;
    const auto problems = play(
        L"QUARN Rudad Evuro Lite - Versionsliste",
        [&] { handle = windows_.show_versions_window(url, "Versionsliste wird geladen...\n\n" + url); }, true,
        [&](User& u) {
            expect_on_top_for_600_ms(u);
            u.click_link(win32::to_wide(url));
            u.expect(calls_.wait_for(1) == std::vector<std::string>{"url " + url}, "the link row");
            u.click_button(L"Online \u00f6ffnen");
            u.expect(calls_.wait_for(2) == std::vector<std::string>{"url " + url, "url " + url}, "\"Online \xC3\xB6" "ffnen\"");
            u.expect(::IsWindow(u.window()), "opening the page leaves the window open");
            u.click_button(L"Schliessen");
            u.wait_until_gone();
        });
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->is_open());
    handle->set_content("zu spaet");  // the download may end after the window has gone
    EXPECT_EQ(reported_, std::vector<std::string>{});
}

TEST_F(SecondaryWindowsWin32Test, LogViewerIsNeverOnTopAndClearingReachesItsCommandWithTheWindow) {
    std::shared_ptr<TextWindow> handle;
    std::atomic<int> cleared{0};
    TextWindow* cleared_window = nullptr;  // UI thread only
    const auto problems = play(
        L"QUARN Rudad Evuro Lite - Protokoll",
        [&] {
            handle = windows_.show_log_window("2026-05-25 07:04:09 START executable=x\n", [&](TextWindow& window) {
                cleared_window = &window;
                window.set_content("2026-05-25 07:05:00 LOG_CLEARED\n");
                ++cleared;
            });
        },
        false,
        [&](User& u) {
            // Long past the moment the other kinds leave the top.
            u.expect(!u.ever_on_top_within(1500ms), "the log viewer was on top");
            u.click_button(L"Protokoll loeschen");
            const auto end = Clock::now() + WAIT;
            while (cleared == 0 && Clock::now() < end) std::this_thread::sleep_for(10ms);
            u.expect(cleared == 1, "\"Protokoll loeschen\" reached its command once");
            const HWND area = ::FindWindowExW(u.window(), nullptr, L"Edit", nullptr);
            u.expect(area != nullptr && text_of(area) == L"2026-05-25 07:05:00 LOG_CLEARED\r\n",
                     "the window shows the new content");
            u.expect(!is_topmost(u.window()), "not on top after clearing");
            u.click_button(L"Schliessen");
            u.wait_until_gone();
        });
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(cleared_window, handle.get());
    EXPECT_EQ(calls_.wait_for(0), std::vector<std::string>{});
    EXPECT_EQ(reported_, std::vector<std::string>{});
}

TEST_F(SecondaryWindowsWin32Test, ArchiveViewerIsOnTopForItsFirst600MsAndBothWaysOpenThePage) {
    const std::filesystem::path page =
        path_from_utf8("C:\\Users\\Test\\AppData\\Local\\QUARNDavodeTrayLite\\quarn-faehre-tray-lite-meldungsarchiv.html");
    const std::string shown = path_to_utf8(page);
    const auto problems = play(
        L"QUARN Rudad Evuro Lite - Meldungsarchiv",
        [&] { windows_.show_archive_window(page, "Noch keine archivierten Meldungen."); }, true,
        [&](User& u) {
            expect_on_top_for_600_ms(u);
            u.click_link(win32::to_wide(shown));
            u.expect(calls_.wait_for(1) == std::vector<std::string>{"path " + shown}, "the link row");
            u.click_button(L"HTML-Ansicht \u00f6ffnen");
            u.expect(calls_.wait_for(2) == std::vector<std::string>{"path " + shown, "path " + shown},
                     "\"HTML-Ansicht \xC3\xB6" "ffnen\"");
            // Both failed (no program for the page); the window stays for another try.
            u.expect(::IsWindow(u.window()), "a failed opening leaves the window open");
            u.click_button(L"Schliessen");
            u.wait_until_gone();
        });
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(reported_, (std::vector<std::string>{"ShellExecuteW: keine Zuordnung", "ShellExecuteW: keine Zuordnung"}));
}

TEST_F(SecondaryWindowsWin32Test, UpdateOfferIsOnTopForItsFirst600MsAndEachButtonReachesItsCommand) {
    UpdateOffer offer;
    offer.body = "Eine neue Version ist verfuegbar: 2026.06.01.1";
    offer.links = {{"Webseite", "http://127.0.0.1:9/"}, {"Setup", "http://127.0.0.1:9/QUARNDavodeSetup.exe"}};
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> window_open_at_install{true};
    const auto problems = play(
        L"Update verfuegbar",
        [&] {
            windows_.show_update_offer(
                offer, [&] { window_open_at_install = ::IsWindow(window.load()) != FALSE; calls_.add("install"); },
                [&] { calls_.add("website"); }, [&](std::size_t index) { calls_.add("link " + std::to_string(index)); });
        },
        true,
        [&](User& u) {
            window = u.window();
            expect_on_top_for_600_ms(u);
            // The rows say which address was clicked; the controller decides how it is opened.
            std::vector<std::string> expected;
            for (std::size_t i = offer.links.size(); i-- > 0;) {
                u.click_link(win32::to_wide(offer.links[i].url));
                expected.push_back("link " + std::to_string(i));
                u.expect(calls_.wait_for(expected.size()) == expected, "link \"" + offer.links[i].label + "\"");
            }
            u.click_button(L"Webseite oeffnen");
            expected.push_back("website");
            u.expect(calls_.wait_for(expected.size()) == expected, "\"Webseite oeffnen\"");
            u.expect(::IsWindow(u.window()), "\"Webseite oeffnen\" leaves the offer open");
            u.click_button(L"Jetzt installieren");
            expected.push_back("install");
            u.expect(calls_.wait_for(expected.size()) == expected, "\"Jetzt installieren\"");
            u.wait_until_gone();
        });
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_FALSE(window_open_at_install) << "the offer closes before the installation starts";
    EXPECT_EQ(reported_, std::vector<std::string>{});
}

TEST_F(SecondaryWindowsWin32Test, ProgressWindowIsOnTopForItsFirst600MsAndOnlyTheInstallationClosesIt) {
    std::shared_ptr<ProgressWindow> progress;
    const auto problems = play(
        L"Update herunterladen",
        [&] { progress = windows_.show_progress_window("Update wird heruntergeladen", "http://127.0.0.1:9/setup.exe"); },
        true,
        [&](User& u) {
            expect_on_top_for_600_ms(u);
            ::PostMessageW(u.window(), WM_CLOSE, 0, 0);  // the frame's close button
            std::this_thread::sleep_for(300ms);
            u.expect(::IsWindow(u.window()), "the progress window closed by the user");
            loop_.post([&] { progress->close(); });
            u.wait_until_gone();
        });
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->is_open());
    EXPECT_EQ(reported_, std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn
