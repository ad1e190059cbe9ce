// Program entry: exception logging, the start line, the single-instance lock, the removal of stale
// temporary copies, then the controller until its shutdown. "--push-test" instead sends one test
// message to the configured push receiver and says how it went.

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <memory>
#include <optional>

#include "alerting/push.h"
#include "app/dialogs_win32.h"
#include "app/main_window_win32.h"
#include "app/program_documents.h"
#include "app/quarn_tray_app.h"
#include "app/secondary_windows_win32.h"
#include "app/settings_window_win32.h"
#include "app/single_instance_lock.h"
#include "common/error.h"
#include "monitor/http_post.h"
#include "shell/native_tray_icon.h"
#include "storage/exception_log.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "storage/state.h"
#include "win32/ui_dispatcher.h"

namespace quarn {

// Logs the message and shows it in a modal error box owned by a hidden, topmost window, which is
// destroyed also when the box fails.
void show_error_dialog(const std::string& title, const std::string& message) {
    append_log("ERROR_DIALOG " + title + ": " + message);
    win32::unique_hwnd root = create_dialog_root();
    show_message_box(root.get(), title, message, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

namespace {

std::string runtime_text(const Json& document, const char* key) {
    const auto it = document.find(key);
    if (it == document.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Whether the command line asks for the push test. Any other argument is ignored, as before.
bool push_test_requested() {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (args == nullptr) return false;
    const bool requested = count == 2 && ::lstrcmpiW(args[1], L"--push-test") == 0;
    ::LocalFree(args);
    return requested;
}

// Sends one test message and shows the outcome. It runs beside a running copy (no lock, no
// window of the program's own) and blocks only this short-lived process. Exit code 0 when the
// receiver took the message, 1 otherwise.
int run_push_test_command() {
    RegistrySettingsStore store;
    const std::unique_ptr<HttpPoster> poster = make_system_http_poster();
    const PushTestResult result = run_push_test(store, *poster);
    win32::unique_hwnd root = create_dialog_root();
    show_message_box(root.get(), APP_NAME, result.text,
                     MB_OK | (result.ok ? MB_ICONINFORMATION : MB_ICONERROR) | MB_SETFOREGROUND |
                         MB_TOPMOST);
    return result.ok ? 0 : 1;
}

int run_program() {
    install_exception_logging();
    if (push_test_requested()) return run_push_test_command();
    append_log("START executable=" + path_to_utf8(data_paths().executable));

    std::optional<SingleInstanceLock> lock;
    try {
        lock.emplace(MUTEX_NAME);
    } catch (const Error& error) {
        show_error_dialog(APP_NAME,
                          "Einzelinstanz-Sperre konnte nicht erstellt werden:\n" + error.message());
        return 1;
    }
    // The lock is closed however this function is left.
    struct CloseLock {
        std::optional<SingleInstanceLock>& lock;
        ~CloseLock() { lock->close(); }
    } close_lock{lock};

    if (lock->already_running() && !lock->wait_for_turn(0)) {
        const Json running = load_runtime_state();
        append_log("SECOND_INSTANCE_EXIT running_pid=" + runtime_text(running, "pid") +
                   " started_at=" + runtime_text(running, "started_at"));
        return 0;
    }
    // Only now, with the lock held, can no other instance be writing a temporary copy.
    remove_program_stale_temporary_files();

    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_TAB_CLASSES};
    ::InitCommonControlsEx(&controls);

    // Background threads (a check pass, speech, the statistics request) may still post to the UI
    // loop or read the controller while the process ends; both therefore live until the process
    // itself is gone and are never destroyed.
    auto* ui = new Win32UiLoop([](std::exception_ptr error) { log_tk_callback_exception(std::move(error)); });
    auto* http = make_system_http_client().release();
    auto* store = new RegistrySettingsStore();
    AppSeams seams{.ui = *ui, .http = *http, .settings_store = *store};
    seams.http_poster = make_system_http_poster();
    seams.make_main_view = [](MainWindowCommands commands) -> std::unique_ptr<MainView> {
        return std::make_unique<Win32MainWindow>(std::move(commands));
    };
    seams.make_dialogs = [](MainView& view) -> std::unique_ptr<Dialogs> {
        return std::make_unique<Win32Dialogs>(static_cast<Win32MainWindow&>(view).hwnd());
    };
    seams.make_secondary_windows = [ui](MainView& view, SecondaryWindowCommands commands)
        -> std::unique_ptr<SecondaryWindows> {
        return std::make_unique<Win32SecondaryWindows>(*ui, static_cast<Win32MainWindow&>(view).hwnd(),
                                                       std::move(commands));
    };
    seams.make_settings_window = [](MainView& view, const SettingsForm& form, SettingsWindowCommands commands) {
        return open_settings_window(static_cast<Win32MainWindow&>(view).hwnd(), form, std::move(commands));
    };
    seams.make_autostart = [](SettingsStore& settings) {
        return std::make_unique<Autostart>(system_autostart_places(settings));
    };
    seams.make_tray_icon = [](TrayCommands commands) -> std::unique_ptr<TrayIcon> {
        return std::make_unique<NativeTrayIcon>(std::move(commands), make_win32_tray_platform());
    };
    auto* app = new QuarnTrayApp(std::move(seams));
    app->run();
    return 0;
}

}  // namespace
}  // namespace quarn

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        return quarn::run_program();
    } catch (...) {
        // What escapes the controller's construction or run: logged, and the process ends with 1.
        quarn::log_current_exception("UNHANDLED_EXCEPTION");
        return 1;
    }
}
