#pragma once
// The controller: owns the UI thread's work, the in-memory settings and state, the current notices,
// and the check cycle (scheduler thread, check requests, check passes and their outcomes).
//
// Threads: everything runs on the UI thread except `_worker_loop` (the scheduler thread) and
// `_check_thread` (one thread per accepted check request). Those two reach the UI thread only by
// posting to the UI loop. `settings`, `items` and `last_checked` are replaced whole under their own
// locks; `state` serializes every change together with its save.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "common/app_info.h"
#include "common/time_text.h"
#include "app/main_view.h"
#include "app/secondary_windows.h"
#include "app/settings_view.h"
#include "app/shared_value.h"
#include "alerting/phone_ack.h"
#include "alerting/push_delivery.h"
#include "alerting/speech.h"
#include "alerting/tray_notices.h"
#include "common/ui_loop.h"
#include "monitor/fetch.h"
#include "monitor/http_post.h"
#include "monitor/notice.h"
#include "shell/autostart.h"
#include "shell/native_tray_icon.h"
#include "shell/tray_controller.h"
#include "storage/config.h"
#include "storage/settings_store.h"
#include "storage/state_store.h"
#include "update/setup_download.h"
#include "update/update_discovery.h"

namespace quarn {

inline constexpr int STATISTICS_TIMEOUT_SECONDS = 5;
// The automatic update check, after the start.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_DELAY{5000};

// The progress window's status during a download: "Download: 50% (1.5 MB von 3.0 MB)" with a known
// total (the percentage rounded half to even), "Download: 1.5 MB geladen" without.
std::string update_progress_text(std::uint64_t received, std::uint64_t total);

// What the controller reaches the system through. Tests pass fakes here.
struct AppSeams {
    UiLoop& ui;
    HttpClient& http;
    SettingsStore& settings_store;
    // Starts a detached background thread; empty means start_worker_thread (which logs
    // "THREAD_EXCEPTION" for whatever escapes).
    std::function<void(std::string name, std::function<void()> work)> start_thread{};
    // The scheduler's wait: waits for the stop event at most the given time, true when it was set.
    // Empty means the real stop event's wait.
    std::function<bool(std::chrono::seconds)> wait_for_stop{};
    // Seed of the jitter's generator; empty means a seed drawn at start.
    std::function<std::uint64_t()> random_seed{};
    // The local clock that reminder series are measured with; empty means the system clock.
    std::function<std::chrono::system_clock::time_point()> clock{};
    // The local time of day that the quiet time is judged by; empty means local_now().
    std::function<LocalTime()> local_time{};
    // The speech engine; empty means SAPI.
    std::shared_ptr<SpeechEngine> speech_engine{};
    // Builds the main window with the controller's commands; empty means no window (tests).
    std::function<std::unique_ptr<MainView>(MainWindowCommands)> make_main_view{};
    // Builds the message boxes over the main window; empty means boxes that answer No or Cancel.
    std::function<std::unique_ptr<Dialogs>(MainView&)> make_dialogs{};
    // Builds the tray icon with the controller's tray commands; empty means no tray icon.
    std::function<std::unique_ptr<TrayIcon>(TrayCommands)> make_tray_icon{};
    // Hands a web address to the system; empty means open_url.
    std::function<void(const std::string&)> open_url{};
    // Builds the autostart places over the settings store; empty means none (tests): the start-up
    // steps are skipped, the menu shows no check mark and switching fails.
    std::function<std::unique_ptr<Autostart>(SettingsStore&)> make_autostart{};
    // Builds the information windows over the main window; empty means none (tests): the commands
    // do their work and report it, but show nothing.
    std::function<std::unique_ptr<SecondaryWindows>(MainView&, SecondaryWindowCommands)> make_secondary_windows{};
    // Opens a file with its default action; empty means open_with_default_action.
    std::function<void(const std::filesystem::path&)> open_path{};
    // The running program; empty means data_paths().executable.
    std::filesystem::path executable{};
    // Downloads and starts the setup program; empty means make_system_setup_downloader().
    std::shared_ptr<SetupDownloader> setup_downloader{};
    // Posts the push messages ("PushUrl"); empty means none are ever sent.
    std::shared_ptr<HttpPoster> http_poster{};
    // Builds the "Einstellungen" window over the main window, filled with `form`; empty means none
    // (tests): the menu entry then shows nothing.
    std::function<std::shared_ptr<SettingsWindow>(MainView&, const SettingsForm& form, SettingsWindowCommands)>
        make_settings_window{};
};

// The running process's id.
std::uint32_t current_process_id();

inline constexpr double SOUND_REMINDER_INITIAL_SECONDS = 30.0;
inline constexpr double SOUND_REMINDER_MULTIPLIER = 1.5;
inline constexpr double SOUND_REMINDER_MAX_SECONDS = 10800;

// "30.0", "101.2": the nearest tenth of the exact binary value, ties to the even tenth.
std::string format_tenths(double seconds);

class QuarnTrayApp {
public:
    explicit QuarnTrayApp(AppSeams seams);
    QuarnTrayApp(const QuarnTrayApp&) = delete;
    QuarnTrayApp& operator=(const QuarnTrayApp&) = delete;
    virtual ~QuarnTrayApp() = default;

    // Starts the scheduler thread and the timers, then runs the UI loop until the shutdown.
    void run();

    // Commands of the main window and the tray menu (UI thread).
    void show_window();
    void hide_window();
    void toggle_pause();
    void toggle_sound();
    void toggle_read_full_message();
    void set_interval();
    void stop_speech();
    void read_current_messages_aloud();
    void exit_app();
    void exit_for_restart();
    // The tray menu's "Autostart": switches to the opposite of what is in place now.
    void toggle_autostart();
    // The information windows and the error report (app/info_commands.cpp).
    void show_help();
    void show_info();
    void show_versions();
    void show_log_window();
    void show_message_archive();
    void report_error();
    // "Einstellungen…" (app/settings_commands.cpp): opens the window, or brings the open one to
    // the front.
    void show_settings();
    SettingsWindowCommands _settings_window_commands();
    // Writes `writes` and whatever of `next` differs from the controller's settings, all or
    // nothing; once written, `next` is the controller's (the tray menu reads it) and the speech
    // follows a changed sound switch.
    SettingsApplyResult _apply_settings(SettingsWrites writes, const Settings& next);
    // The two test buttons' work, on a worker thread; the outcome reaches the window that asked.
    void _check_settings_page(const SettingsForm& form);
    void _send_settings_test_message(const SettingsForm& form);
    // Tells an open settings window what the tray menu just switched.
    void _show_speech_switches_in_settings();
    // "Protokoll loeschen" in a log viewer.
    void _clear_log(TextWindow& window);
    // The running executable, absolute, links resolved.
    std::filesystem::path current_executable_path() const;
    // Self-update (app/update_commands.cpp). UI thread, except the two thread bodies.
    void check_for_updates_if_due();
    void check_for_updates_now();
    void check_for_updates(bool manual);
    void _update_check_thread(bool manual);
    void _show_update_available(const UpdateInfo& info);
    // Opens an address that came from the network only as a web address; anything else is
    // refused with a message box and a log line.
    void _open_network_url(const std::string& url);
    void _confirm_update_install(const UpdateInfo& info);
    void _show_no_update_available(const std::string& version);
    void _show_update_failed(const std::string& error);
    void install_update(const UpdateInfo& info);
    void _update_download_thread(const UpdateInfo& info, std::shared_ptr<ProgressWindow> window);
    void _finish_update_install(const std::shared_ptr<ProgressWindow>& window);
    void _fail_update_install(const std::shared_ptr<ProgressWindow>& window, const std::string& error);
    void _show_update_install_failed(const std::string& error);
    // True from an accepted "Jetzt installieren" until its download has finished or failed.
    bool update_install_running() const { return _update_install_running; }
    void _refresh_interval_label();
    // Ends the program in order; only the first call does anything.
    void _shutdown();

    // UI thread. Logs the request; refused while paused, otherwise starts a check pass.
    void check_now(const std::string& reason = "manual");

    // The scheduler thread's body; returns when the stop event is set.
    void _worker_loop();
    // One check pass; posts exactly one outcome to the UI thread.
    void _check_thread(const std::string& reason);
    // UI thread: what a posted outcome does.
    void _handle_check_outcome(const CheckOutcome& outcome);
    // UI thread: raises the alert for a changed list.
    void _notify_changed(const std::vector<NoticeItem>& changed_items);
    // UI thread: rewrites the notice text.
    void _render_items();
    // UI thread: the tray's notices. A notification is shown only with a tray icon and while
    // "NotificationsEnabled" allows it; true when it was handed to the icon.
    bool _show_tray_notification(const TrayNotification& notification);
    void _apply_failure_watch_step(const FailureWatch::Step& step);
    // UI thread: the push messages, sent at the moments of the tray's notices. A failure watch
    // step that carries a notification sends it as `event` (failing or recovered); a changed
    // list sends its new, changed and withdrawn notices.
    void _push_failure_watch_step(const FailureWatch::Step& step, PushEvent event, const std::string& at);
    void _push_changed(const CheckChanged& changed);

    // The alert and its reminder series (UI thread).
    bool _sound_enabled() const;
    bool _has_unacknowledged_change() const;
    void _cancel_sound_reminder();
    void suppress_sound_reminder_on_user_action();
    void _queue_sound_reminder_if_needed(bool reset = false);
    void _sound_reminder_tick();
    // The alert's own notices: the new-message items, else the first current notice alone.
    std::vector<NoticeItem> _alert_items() const;
    // Opening the main window acknowledges the change: reminders silenced, blinking off, the
    // current fingerprint stored as the acknowledged one.
    void _acknowledge_change();
    // Acknowledge anywhere (app/alert_state.cpp): while the change waits, the phone's "Gelesen"
    // is polled for; the PC's acknowledgement takes the phone's notification back (once a change,
    // and only of a change whose message this run sent).
    void _watch_phone_ack();
    void _clear_phone_notification();
    void _phone_acknowledged(const std::string& fingerprint);
    std::string _phone_cleared_fingerprint;
    std::string _phone_pushed_fingerprint;  // of the last notices message sent in this run

    // True when "FilterInclude" or "FilterExclude" holds an entry (read now).
    bool _notice_filter_active() const;

    // The quiet time (app/quiet_time.cpp; UI thread): while it lasts, the alert's announcements
    // and reminders are held instead of spoken, and with "QuietHoursHoldPush" the push messages
    // too; its end speaks one announcement of what was held and restarts the reminder series.
    bool _in_quiet_hours() const;
    void _hold_announcement(const std::vector<NoticeItem>& notices);
    void _hold_reminder();
    // Sends a push message now, or holds it while the quiet time holds push messages.
    void _send_push(PushMessage message);
    void _quiet_hours_end_tick();
    // Hands the held push messages to the delivery at once (the program is ending).
    void _release_held_pushes();

    // The notice text as the main window shows it.
    std::string rendered_items_text() const;

    const std::uint32_t pid;
    const std::string started_at;
    Shared<Settings> settings;
    StateStore state;
    Shared<std::vector<NoticeItem>> items;
    Shared<std::string> last_checked;
    StopEvent stop_event;
    ObservableText status_text{"Bereit"};
    ObservableText interval_text;
    ObservableText tray_status_text{"Tray-Symbol: wird initialisiert..."};
    ObservableText text;  // the rendered notices
    // Speech of announcements; declared before seams_ because it is built from the seams first.
    SpeechAnnouncer speech;

    // Alert fields (UI thread).
    bool blinking = false;
    std::vector<NoticeItem> _new_message_items;
    std::optional<TimerId> _sound_reminder_job;
    double _sound_reminder_delay_seconds = SOUND_REMINDER_INITIAL_SECONDS;
    std::optional<std::chrono::system_clock::time_point> _sound_reminder_started_at;
    bool _sound_reminder_suppressed = false;
    // Failed check passes in a row (UI thread).
    FailureWatch failure_watch;
    // What the quiet time holds until it ends (UI thread).
    struct QuietHold {
        bool speech = false;              // an announcement or a reminder fell into it
        std::vector<NoticeItem> notices;  // the notices those announcements were about
        std::vector<PushMessage> pushes;  // with "QuietHoursHoldPush", in the order sent
        std::optional<TimerId> end_job;   // looks at the end again
    } _quiet_hold;

protected:
    // Speaks the announcement for `items` without waiting for it (tests replace it to listen).
    virtual void _announce_new_messages_async(const std::vector<NoticeItem>& items);

    AppSeams seams_;
    // The push messages on their way (UI thread); built from the seams.
    PushDelivery push_delivery;
    // "Gelesen" on the phone and the notification taken back from it (UI thread; ntfy only).
    PhoneAckWatch phone_ack;
    std::unique_ptr<MainView> root;  // the main window
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Autostart> autostart_;  // null without autostart places
    std::unique_ptr<SecondaryWindows> windows_;  // null without a window system
    std::shared_ptr<SettingsWindow> settings_window_;  // the last one opened; null before
    bool _update_install_running = false;       // UI thread

public:
    // The tray icon and its timers, runtime record and stop.
    TrayController tray_hooks;

private:
    void _silent_start_statistics_ping();
    TrayCommands tray_commands();
    SetupDownloader& setup_downloader();
    void open_url_(const std::string& url);
    void open_path_(const std::filesystem::path& file);
    std::string autostart_diagnostics_text_() const;
    void start_thread(std::string name, std::function<void()> work);
    bool wait_for_stop(std::chrono::seconds timeout);
    std::chrono::system_clock::time_point now() const;
    LocalTime local_now_() const;
    void _arm_quiet_hours_end();

    std::mt19937_64 random_;
    // Overlapping passes fetch in parallel but compare, archive, save and post one at a time.
    std::mutex commit_mutex_;
};

}  // namespace quarn
