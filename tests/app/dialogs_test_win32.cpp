// Message boxes, the integer prompt and their owner under Wine. A second thread plays the user:
// it finds the box by its class and title, reads it and clicks, while the test's thread sits in the
// box's modal loop as the program's UI thread would.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs_win32.h"
#include "app/main_window_win32.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "win32/wide.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// Only against hangs: a case that works ends long before.
constexpr auto HANG_GUARD = 20s;

// Allocates one extra character for the terminator GetWindowTextW writes, then trims to the count
// it reports.
std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool is_topmost(HWND window) { return (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// The lambda captures nothing, so it converts to the plain callback EnumThreadWindows needs; the
// counter reaches it through the LPARAM.
int count_thread_windows(DWORD thread) {
    int count = 0;
    ::EnumThreadWindows(
        thread,
        [](HWND, LPARAM counter) {
            ++*reinterpret_cast<int*>(counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

// "#32770" is the system dialog class that message boxes and dialog templates use; the
// 16-character buffer is large enough for that name.
std::vector<HWND> dialogs_of_thread(DWORD thread) {
    std::vector<HWND> found;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM out) {
            wchar_t name[16] = {};
            ::GetClassNameW(window, name, 16);
            if (std::wstring(name) == L"#32770") reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The user, on a thread of its own. `script` runs at once; whatever it leaves open is dismissed
// once it has ended, so a failing case cannot leave the test's thread in a modal loop forever.
class User {
public:
    // Records the calling thread as the UI thread, so a User must be created on the thread that
    // will then sit in the modal call.
    explicit User(std::function<void(User&)> script) : ui_thread_(::GetCurrentThreadId()) {
        thread_ = std::thread([this, script = std::move(script)] {
            try {
                // A script that throws, for example from wait_for, becomes a recorded problem
                // instead of ending the process.
                script(*this);
            } catch (const std::exception& e) {
                problems_.push_back(e.what());
            }
            // After the script, every 100 ms for at most HANG_GUARD, each dialog still open on the
            // UI thread is sent Cancel, No and OK until finish is called, so a failing case still
            // lets the modal call return.
            const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
            while (!ui_returned_ && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(100ms);
                // Checked again after the sleep so that no clicks are sent once the modal call has
                // returned.
                if (ui_returned_) break;
                for (HWND dialog : dialogs_of_thread(ui_thread_)) {
                    // Posting all three command ids lets any kind of box close through whichever
                    // of them it handles.
                    for (int id : {IDCANCEL, IDNO, IDOK}) ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
                }
            }
        });
    }
    User(const User&) = delete;
    User& operator=(const User&) = delete;
    // Joining here keeps the thread from being destroyed while joinable, which would terminate the
    // process, even when a test leaves early.
    ~User() { finish(); }

    // Call when the modal call has returned; then the script's findings may be read.
    const std::vector<std::string>& finish() {
        // Set before the join so that the sweep loop in the thread stops.
        ui_returned_ = true;
        if (thread_.joinable()) thread_.join();
        return problems_;
    }

    // A shown dialog of the UI thread with this title; raises when none comes.
    HWND wait_for(const std::wstring& title) const {
        // Polls every 20 ms for up to 10 s; a match needs the dialog to be visible and its title
        // to be equal to the whole of the given title.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            for (HWND dialog : dialogs_of_thread(ui_thread_)) {
                if (::IsWindowVisible(dialog) && text_of(dialog) == title) return dialog;
            }
            std::this_thread::sleep_for(20ms);
        }
        throw std::runtime_error("no dialog \"" + win32::from_wide(title) + "\"");
    }
    void wait_until_gone(HWND dialog) const {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (::IsWindow(dialog) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        if (::IsWindow(dialog)) throw std::runtime_error("dialog stays open");
    }
    // Posted rather than sent, so the user thread never waits on the UI thread's modal loop; the
    // button handle goes in lParam as for a real click notification.
    static void click(HWND dialog, int id) {
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    }
    // Whether `dialog` shows `text` in one of its labels.
    static bool shows(HWND dialog, const std::wstring& text) {
        // Looks only for a Static child whose whole text equals the given text.
        return ::FindWindowExW(dialog, nullptr, L"Static", text.c_str()) != nullptr;
    }
    // Failures are only collected here and are checked on the test's thread through the list
    // finish returns.
    void expect(bool condition, const std::string& what) {
        if (!condition) problems_.push_back(what);
    }
    DWORD ui_thread() const { return ui_thread_; }

private:
    const DWORD ui_thread_;
    std::atomic<bool> ui_returned_{false};
    std::vector<std::string> problems_;
    std::thread thread_;
};

class DialogsWin32Test : public ::testing::Test {
public:  // the table rows below arrange the fixture through a reference
    // Declared before dialogs_, which reads this window's handle while it is being built.
    Win32MainWindow main_window_{MainWindowCommands{}};
    Win32Dialogs dialogs_{main_window_.hwnd()};

    HWND main() const { return main_window_.hwnd(); }
    static int windows_now() { return count_thread_windows(::GetCurrentThreadId()); }
};

TEST_F(DialogsWin32Test, TheMainWindowOwnsDialogsWhileItIsOnScreen) {
    main_window_.show_window_raised();
    const DialogParent parent = dialogs_._dialog_parent();
    EXPECT_EQ(parent.window(), main());
    EXPECT_FALSE(parent.is_temporary());
}

// All rows run on the same fixture in order, so each arrangement stays in effect for the rows
// after it.
TEST_F(DialogsWin32Test, OtherwiseAHiddenTopmostOwnerIsMadeAndGoesAway) {
    struct Row {
        const char* name;
        std::function<void(DialogsWin32Test&)> arrange;
    };
    const Row rows[] = {
        {"hidden", [](DialogsWin32Test&) {}},
        {"minimised",
         [](DialogsWin32Test& t) {
             t.main_window_.show_window_raised();
             ::ShowWindow(t.main(), SW_MINIMIZE);
         }},
        {"no main window", [](DialogsWin32Test& t) { t.dialogs_.set_main_window(nullptr); }},
        {"main window destroyed", [](DialogsWin32Test& t) { t.main_window_.destroy(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange(*this);
        HWND owner = nullptr;
        {
            // Held inside an inner block so that its end of life can be seen removing the
            // temporary owner.
            const DialogParent parent = dialogs_._dialog_parent();
            owner = parent.window();
            EXPECT_TRUE(parent.is_temporary());
            ASSERT_TRUE(::IsWindow(owner));
            EXPECT_NE(owner, main());
            EXPECT_FALSE(::IsWindowVisible(owner));
            EXPECT_TRUE(is_topmost(owner));
        }
        EXPECT_FALSE(::IsWindow(owner));
    }
}

TEST_F(DialogsWin32Test, WithDialogParentGivesTheResultAndLeavesNoWindowBehind) {
    // One extra window exists only while the callable runs, as the temporary owner is created
    // while the main window is hidden, and it is gone afterwards, also when the callable throws.
    const int before = windows_now();
    int during = 0;
    const int result = dialogs_._with_dialog_parent([&](HWND owner) {
        during = windows_now();
        EXPECT_NE(owner, main());
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(windows_now(), before);

    EXPECT_THROW(dialogs_._with_dialog_parent([](HWND) -> int { throw std::runtime_error("failed"); }),
                 std::runtime_error);
    EXPECT_EQ(windows_now(), before);
}

TEST_F(DialogsWin32Test, AQuestionWhileHiddenComesToTheFrontAndGivesTheAnswer) {
    struct Row {
        const char* name;
        int button;
        bool answer;
    };
    static const Row rows[] = {{"yes", IDYES, true}, {"no", IDNO, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = windows_now();
        // Created on the test's thread just before the modal call below, which is where its script
        // finds and answers the box.
        User user([&](User& u) {
            const HWND box = u.wait_for(L"Beenden");
            // A message box's owner is read with GW_OWNER; the box must not hang off the hidden
            // main window.
            const HWND owner = ::GetWindow(box, GW_OWNER);
            u.expect(owner != nullptr && owner != main(), "owned by a window of its own");
            u.expect(owner != nullptr && !::IsWindowVisible(owner) && is_topmost(owner), "owner hidden and on top");
            u.expect(is_topmost(box), "box on top");
            u.expect(User::shows(box, L"QUARN Rudad Evuro beenden?"), "box shows its text");
            User::click(box, row.button);
        });
        // Blocks in the modal loop until the user thread clicks; IDYES gives true and IDNO false.
        const bool answer = dialogs_.ask_yes_no("Beenden", "QUARN Rudad Evuro beenden?");
        EXPECT_EQ(user.finish(), std::vector<std::string>{});
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(windows_now(), before);
    }
}

TEST_F(DialogsWin32Test, BoxesOverTheShownMainWindowBelongToIt) {
    main_window_.show_window_raised();
    struct Row {
        const char* name;
        // A pointer to member, so one table row picks show_error and the other show_warning.
        void (Win32Dialogs::*show)(const std::string&, const std::string&);
        const wchar_t* title;
        const char* title_utf8;
    };
    static const Row rows[] = {
        {"error", &Win32Dialogs::show_error, L"Registry-Fehler", "Registry-Fehler"},
        {"warning", &Win32Dialogs::show_warning, L"Intervall zu kurz", "Intervall zu kurz"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        User user([&](User& u) {
            const HWND box = u.wait_for(row.title);
            u.expect(::GetWindow(box, GW_OWNER) == main(), "owned by the main window");
            u.expect(!::IsWindowEnabled(main()), "main window disabled while the box is open");
            // The wide text must match the UTF-8 given below after conversion, ü included.
            u.expect(User::shows(box, L"Das Intervall konnte nicht gespeichert werden \u00fc."), "box text");
            User::click(box, IDOK);
        });
        (dialogs_.*row.show)(row.title_utf8, "Das Intervall konnte nicht gespeichert werden \xC3\xBC.");
        EXPECT_EQ(user.finish(), std::vector<std::string>{});
        EXPECT_TRUE(::IsWindowEnabled(main()));
    }
}

TEST_F(DialogsWin32Test, TheIntegerPromptStartsWithTheValueSelectedAndCancelGivesNothing) {
    const int before = windows_now();
    User user([&](User& u) {
        const HWND prompt = u.wait_for(L"Intervall einstellen");
        const HWND edit = ::FindWindowExW(prompt, nullptr, L"Edit", nullptr);
        u.expect(edit != nullptr && text_of(edit) == L"231", "pre-filled with the current value");
        // EM_GETSEL packs the start of the selection in the low word and its end in the high word,
        // so 0 and 3 mean all of "231" is selected.
        const auto selection = static_cast<DWORD>(::SendMessageW(edit, EM_GETSEL, 0, 0));
        u.expect(LOWORD(selection) == 0 && HIWORD(selection) == 3, "value selected");
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        ::GetGUIThreadInfo(u.ui_thread(), &info);
        u.expect(info.hwndFocus == edit, "input has the focus");
        u.expect(User::shows(prompt, L"Pruefintervall in Minuten (mindestens 10):"), "prompt text");
        u.expect(::FindWindowExW(prompt, nullptr, L"Button", L"OK") != nullptr, "OK button");
        u.expect(::FindWindowExW(prompt, nullptr, L"Button", L"Abbrechen") != nullptr, "Cancel button");
        const HWND owner = ::GetWindow(prompt, GW_OWNER);
        u.expect(owner != main() && is_topmost(owner) && is_topmost(prompt), "over everything while hidden");
        User::click(prompt, IDCANCEL);
    });
    const auto value = dialogs_.ask_integer("Intervall einstellen", "Pruefintervall in Minuten (mindestens 10):",
                                            231, 1, MAX_INTERVAL_PROMPT_MINUTES);
    EXPECT_EQ(user.finish(), std::vector<std::string>{});
    EXPECT_EQ(value, std::nullopt);
    EXPECT_EQ(windows_now(), before);
}

TEST_F(DialogsWin32Test, TheIntegerPromptWarnsAboutOtherInputAndAsksAgain) {
    main_window_.show_window_raised();
    User user([&](User& u) {
        const HWND prompt = u.wait_for(L"Intervall einstellen");
        u.expect(::GetWindow(prompt, GW_OWNER) == main(), "owned by the shown main window");
        const HWND edit = ::FindWindowExW(prompt, nullptr, L"Edit", nullptr);
        // "abc" is no number, "0" is below the minimum of 1, "4294967296" is one above the maximum
        // and "" is empty; each must bring the warning while the prompt stays open.
        for (const wchar_t* input : {L"abc", L"0", L"4294967296", L""}) {
            ::SetWindowTextW(edit, input);
            User::click(prompt, IDOK);
            const HWND warning = u.wait_for(L"Ung\u00fcltige Eingabe");
            u.expect(User::shows(warning, L"Bitte eine ganze Zahl von 1 bis 4294967295 eingeben."), "warning text");
            u.expect(::IsWindowVisible(prompt), "prompt stays open");
            User::click(warning, IDOK);
            // Waiting for the warning to close keeps the next wait_for from finding this same
            // warning again.
            u.wait_until_gone(warning);
        }
        ::SetWindowTextW(edit, L"5");
        User::click(prompt, IDOK);
    });
    const auto value = dialogs_.ask_integer("Intervall einstellen", "Pruefintervall in Minuten (mindestens 10):",
                                            231, 1, MAX_INTERVAL_PROMPT_MINUTES);
    EXPECT_EQ(user.finish(), std::vector<std::string>{});
    EXPECT_EQ(value, std::optional<std::int64_t>{5});
}

// Blanks around the number, a leading plus and leading zeros are allowed; a sign without digits,
// fractions, exponents, inner blanks, hex and digits outside ASCII are refused, as is anything
// outside the given range.
TEST(DialogsParseTest, WholeNumbersInTheirRangeOnly) {
    struct Row {
        const char* input;
        std::optional<std::int64_t> expected;
    };
    static const Row rows[] = {
        {"5", 5},
        {"231", 231},
        {" 42\t", 42},
        {"+7", 7},
        {"0010", 10},
        {"4294967295", 4294967295},
        {"1", 1},
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"-99999999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"\xEF\xBC\x95", std::nullopt},  // a full-width five
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(parse_whole_number(row.input, 1, MAX_INTERVAL_PROMPT_MINUTES), row.expected);
    }
    // The ends of the 64-bit range.
    EXPECT_EQ(parse_whole_number("-9223372036854775808", INT64_MIN, 0), INT64_MIN);
    EXPECT_EQ(parse_whole_number("9223372036854775807", 0, INT64_MAX), INT64_MAX);
    EXPECT_EQ(parse_whole_number("9223372036854775808", 0, INT64_MAX), std::nullopt);
}

// Runs over a test data folder, so the log file that open_url writes lands there.
class OpenUrlWin32Test : public testing::DataFolderTest {};

TEST_F(OpenUrlWin32Test, LogsTheAddressAndReturns) {
    // A local address: nothing leaves the machine even if a handler is registered.
    const std::string url = "http://127.0.0.1:9/news-service/aktuelle-meldungen?a=1&b=\"2\"";
    open_url(url);
    const std::string log = testing::read_bytes(appdata_file(LOG_FILE));
    // The address is logged as it is, quotes and ampersands included, on a line ending in CR LF.
    EXPECT_NE(log.find(" OPEN_URL " + url + "\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace quarn
