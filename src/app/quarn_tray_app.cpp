/*
 * Runs the tray application: the constructor builds the helpers from the given seams, loads
 * settings and state, and connects the observable texts to the main view, the dialogs, the
 * secondary windows and the tray icon. run starts a scheduler thread whose randomized waits post
 * checks to the UI thread. Each check_now starts its own check thread, which fetches, archives and
 * saves the state under a commit lock and posts the outcome back. _handle_check_outcome then
 * drives the tray, the pushes, the speech and the rendered notice text from that outcome.
 */
#include "app/quarn_tray_app.h"

#include <optional>
#include <utility>

#include "common/error.h"
#include "common/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "monitor/change.h"
#include "monitor/parse.h"
#include "storage/archive.h"
#include "storage/exception_log.h"
#include "storage/log.h"

namespace quarn {
namespace {

// Spelled "True"/"False" in log lines such as CHECK_REQUEST and CHECK_DONE.
const char* yes_no(bool value) { return value ? "True" : "False"; }

// A missing or non-array "items" entry gives an empty list; each entry goes through
// notice_from_json.
std::vector<NoticeItem> notices_of(const Json& document) {
    std::vector<NoticeItem> notices;
    const auto it = document.find("items");
    if (it == document.end() || !it->is_array()) return notices;
    for (const auto& entry : *it) notices.push_back(notice_from_json(entry));
    return notices;
}

// The stored page order (addresses), when the state has one; anything unusable gives none.
std::vector<std::string> stored_page_order(const Json& document) {
    std::vector<std::string> order;
    const auto it = document.find("page_order");
    if (it == document.end() || !it->is_array()) return order;
    for (const auto& entry : *it) {
        // One non-string entry throws away the whole order instead of keeping a partial one.
        if (!entry.is_string()) return {};
        order.push_back(entry.get<std::string>());
    }
    return order;
}

// One random_device draw is shifted into the upper half and XORed with a second draw and with the
// steady clock's tick count.
std::uint64_t fresh_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

namespace {

// Without a window system (tests): boxes are not shown, questions are answered No or Cancel.
class NoDialogs final : public Dialogs {
public:
    void show_error(const std::string&, const std::string&) override {}
    void show_warning(const std::string&, const std::string&) override {}
    void show_info(const std::string&, const std::string&) override {}
    // A question is always answered No, so an action that waits for consent does not happen.
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    std::optional<std::int64_t> ask_integer(const std::string&, const std::string&, std::int64_t,
                                            std::int64_t, std::int64_t) override {
        return std::nullopt;
    }
};

}  // namespace

// speech takes its engine and thread starter from the parameter itself; the helpers after seams_
// read seams_ instead. Every lambda captures this, so the app must outlive the helpers that hold
// them.
QuarnTrayApp::QuarnTrayApp(AppSeams seams)
    : pid(current_process_id()),
      started_at(now_text()),
      speech(SpeechSeams{seams.speech_engine, seams.start_thread, {},
                         [this] { return settings.get().read_full_message_enabled; },
                         [this](const std::string& status) { status_text.set(status); }}),
      seams_(std::move(seams)),
      push_delivery(seams_.ui, seams_.http_poster, seams_.settings_store, seams_.start_thread),
      phone_ack(seams_.ui, seams_.http_poster, seams_.settings_store, seams_.start_thread, seams_.clock),
      tray_hooks(TrayControllerSeams{
          seams_.ui, [this] { return stop_event.is_set(); }, [this] { return blinking; },
          [this] { return settings.get().paused; },
          [this](std::string status) { tray_status_text.set(std::move(status)); }, pid, started_at,
          {}, {}, {}, {}}),
      random_(seams_.random_seed ? seams_.random_seed() : fresh_seed()) {
    // Acknowledgements reported by phone_ack come back into the app through this callback.
    phone_ack.on_acknowledged = [this](const std::string& fingerprint) { _phone_acknowledged(fingerprint); };
    // The main window comes first, hidden; it shows the texts below as they change.
    if (seams_.make_main_view) {
        // The window's buttons map to these actions in MainWindowCommands' order; "check now" from
        // the window is logged with reason "manual".
        root = seams_.make_main_view(MainWindowCommands{
            [this] { toggle_pause(); }, [this] { toggle_sound(); },
            [this] { read_current_messages_aloud(); }, [this] { stop_speech(); },
            [this] { set_interval(); }, [this] { check_now("manual"); },
            [this] { open_url_(configured_list_url(seams_.settings_store)); },
            [this] { hide_window(); }, [this] { stop_speech(); }, [this] { hide_window(); }});
    }
    // Runs before the statistics ping and the settings load, which both read the settings store.
    ensure_registry_constants(seams_.settings_store);
    // The request runs on its own thread, so start-up does not wait for it.
    _silent_start_statistics_ping();
    settings.set(load_settings(seams_.settings_store));
    if (seams_.make_autostart) {
        autostart_ = seams_.make_autostart(seams_.settings_store);
        // Without an autostart seam none of these steps run, and the tray menu then shows
        // autostart as off.
        autostart_->migrate_legacy_autostart();
        autostart_->apply_installer_autostart_preference();
        autostart_->repair_saved_autostart_preference();
    }
    // The state is loaded before the item list and the last check time are seeded from it.
    state.load();
    state.read([this](const StateDocument& document) {
        items.set(notices_of(document));
        last_checked.set(json_text(document, "last_checked"));
    });
    if (root) {
        // Each lambda holds the raw view pointer taken from root, so the view must stay alive as
        // long as these subscriptions.
        status_text.subscribe([view = root.get()](const std::string& t) { view->set_status_text(t); });
        interval_text.subscribe([view = root.get()](const std::string& t) { view->set_interval_text(t); });
        tray_status_text.subscribe(
            [view = root.get()](const std::string& t) { view->set_tray_status_text(t); });
        text.subscribe([view = root.get()](const std::string& t) { view->set_notice_text(t); });
    }
    // Called only once the subscriptions above are in place.
    _refresh_interval_label();
    // Without a view, or without a dialog factory, NoDialogs stands in: nothing is shown, and
    // every question is answered No or cancelled.
    dialogs_ = root && seams_.make_dialogs ? seams_.make_dialogs(*root) : std::make_unique<NoDialogs>();
    if (root && seams_.make_secondary_windows) {
        // The secondary windows open links and files through open_url_ and open_path_, so the same
        // seams apply to them.
        windows_ = seams_.make_secondary_windows(
            *root, SecondaryWindowCommands{[this](const std::string& url) { open_url_(url); },
                                           [this](const std::filesystem::path& file) { open_path_(file); }});
    }
    // The tray icon comes last, once the settings, state, dialogs and windows that its commands
    // use exist.
    if (seams_.make_tray_icon) tray_hooks.attach(seams_.make_tray_icon(tray_commands()));
}

// Builds the tray's callback table. Each entry forwards to a member through a captured this, so
// the tray icon must not call it after the app is gone.
TrayCommands QuarnTrayApp::tray_commands() {
    TrayCommands commands;
    // Actions queued behind an exit request are drained after the shutdown: they must neither
    // write the removed runtime document again nor touch the destroyed windows.
    commands.ensure_tray_icon = [this] {
        if (!stop_event.is_set()) tray_hooks.ensure_tray_icon();
    };
    commands.exit_for_restart = [this] { exit_for_restart(); };
    commands.end_session = [this] { _shutdown(); };
    commands.show_window = [this] {
        if (!stop_event.is_set()) show_window();
    };
    // Read afresh from the current settings each time the menu asks. With no autostart object,
    // autostart counts as disabled.
    commands.menu_state = [this] {
        const Settings current = settings.get();
        return TrayMenuState{current.paused, autostart_ && autostart_->is_autostart_enabled(),
                             current.sound_enabled, current.read_full_message_enabled};
    };
    commands.suppress_sound_reminder_on_user_action = [this] { suppress_sound_reminder_on_user_action(); };
    commands.check_now = [this] { check_now(); };
    commands.toggle_pause = [this] { toggle_pause(); };
    commands.set_interval = [this] { set_interval(); };
    commands.toggle_autostart = [this] { toggle_autostart(); };
    commands.open_list_page = [this] { open_url_(configured_list_url(seams_.settings_store)); };
    commands.show_help = [this] { show_help(); };
    commands.show_info = [this] { show_info(); };
    commands.exit_app = [this] { exit_app(); };
    commands.check_for_updates_now = [this] { check_for_updates_now(); };
    commands.show_log_window = [this] { show_log_window(); };
    commands.report_error = [this] { report_error(); };
    commands.show_message_archive = [this] { show_message_archive(); };
    commands.show_versions = [this] { show_versions(); };
    commands.toggle_sound = [this] { toggle_sound(); };
    commands.toggle_read_full_message = [this] { toggle_read_full_message(); };
    commands.read_current_messages_aloud = [this] { read_current_messages_aloud(); };
    commands.stop_speech = [this] { stop_speech(); };
    commands.show_settings = [this] { show_settings(); };
    return commands;
}

// A seam, when given, replaces the platform's open_url entirely.
void QuarnTrayApp::open_url_(const std::string& url) {
    if (seams_.open_url) {
        seams_.open_url(url);
    } else {
        open_url(url);
    }
}

// Without a seam, open_with_default_action's Error reaches the caller unchanged.
void QuarnTrayApp::open_path_(const std::filesystem::path& file) {
    if (seams_.open_path) {
        seams_.open_path(file);
    } else {
        open_with_default_action(file);
    }
}

void QuarnTrayApp::_silent_start_statistics_ping() {
    // A plain request whose answer is discarded; any failure is ignored without a trace.
    const std::string stats_url = configured_stats_url(seams_.settings_store);
    HttpClient& http = seams_.http;
    // The lambda captures the HttpClient by reference and the address by value, so seams_.http
    // must outlive this thread.
    start_thread("statistics", [&http, stats_url] {
        try {
            (void)http.fetch(stats_url, STATISTICS_TIMEOUT_SECONDS);
        } catch (...) {
        }
    });
}

// A start_thread seam takes over every thread start, the scheduler and the check threads included.
void QuarnTrayApp::start_thread(std::string name, std::function<void()> work) {
    if (seams_.start_thread) {
        seams_.start_thread(std::move(name), std::move(work));
    } else {
        start_worker_thread(std::move(name), std::move(work));
    }
}

// The clock seam, when given, replaces the system clock for every caller of now().
std::chrono::system_clock::time_point QuarnTrayApp::now() const {
    return seams_.clock ? seams_.clock() : std::chrono::system_clock::now();
}

// True means a stop was requested within the timeout, which ends the worker loop.
bool QuarnTrayApp::wait_for_stop(std::chrono::seconds timeout) {
    return seams_.wait_for_stop ? seams_.wait_for_stop(timeout) : stop_event.wait_for(timeout);
}

// The scheduler thread, the timers and the push backlog start before the UI loop. The start-up and
// update checks run on the UI thread after their delays. seams_.ui.run() blocks until the loop
// ends.
void QuarnTrayApp::run() {
    start_thread("scheduler", [this] { _worker_loop(); });
    tray_hooks.start_timers();
    push_delivery.start();  // what the last run could not deliver
    seams_.ui.schedule(STARTUP_CHECK_DELAY, [this] { check_now("startup"); });
    seams_.ui.schedule(UPDATE_CHECK_DELAY, [this] { check_for_updates_if_due(); });
    seams_.ui.run();
}

void QuarnTrayApp::_worker_loop() {
    while (!stop_event.is_set()) {
        // Re-read on every round, so a changed interval applies from the next wait; a setting
        // below MIN_INTERVAL_MINUTES is raised to it.
        const std::int64_t interval = std::max(MIN_INTERVAL_MINUTES, settings.get().interval_minutes);
        const auto [delay, jitter] = randomized_interval_seconds(interval, random_);
        append_log("NEXT_CHECK_DELAY interval_minutes=" + std::to_string(interval) +
                   " delay_seconds=" + std::to_string(delay) +
                   " jitter_seconds=" + std::to_string(jitter));
        // A stop during the wait ends the loop at once, without a last check.
        if (wait_for_stop(std::chrono::seconds(delay))) return;
        // Pause is checked after the wait, so pausing during a wait skips that round's check.
        if (!settings.get().paused) {
            // Posted rather than called, so check_now and its status text run on the UI thread.
            seams_.ui.post([this] { check_now("scheduled"); });
        }
    }
}

// While paused, it only sets the status and starts nothing. Otherwise every call starts its own
// thread, so passes can overlap.
void QuarnTrayApp::check_now(const std::string& reason) {
    const bool paused = settings.get().paused;
    append_log("CHECK_REQUEST reason=" + reason + " paused=" + yes_no(paused));
    if (paused) {
        status_text.set("Pausiert. Keine Pruefung ausgefuehrt.");
        return;
    }
    status_text.set("Pruefe QUARN-Meldungen...");
    start_thread("check", [this, reason] { _check_thread(reason); });
}

void QuarnTrayApp::_check_thread(const std::string& reason) {
    append_log("CHECK_START reason=" + reason);
    try {
        // The fetch and the filter read happen before the commit lock, so overlapping passes still
        // fetch side by side.
        PassNotices pass = fetch_pass_notices(seams_.http, configured_list_url(seams_.settings_store),
                                              config_value(seams_.settings_store, "BaseUrl"));
        std::vector<NoticeItem> notices = std::move(pass.notices);
        const std::string new_fingerprint = fingerprint(notices);
        const NoticeFilter filter = read_notice_filter(seams_.settings_store);

        // Overlapping passes meet here one at a time, so each compares against the state that the
        // pass before it stored, and their outcomes reach the UI thread in the same order.
        const std::lock_guard commit(commit_mutex_);
        // The archive record is written before the state's lock is taken: the UI thread never waits
        // for more than one save. The commit lock keeps records and saves in the same order.
        const std::string checked_at = now_text();
        append_message_archive(seams_.settings_store, checked_at, notices, new_fingerprint);
        // Both the edits to the document and the outcome come from this one lambda, run while the
        // commit lock is held.
        const CheckOutcome outcome = state.change_and_save([&](StateDocument& document) -> CheckOutcome {
            const std::optional<std::string> stored = json_optional_text(document, "fingerprint");
            const std::optional<std::string> acknowledged =
                json_optional_text(document, "acknowledged_fingerprint");
            const auto old_items = document.find("items");
            const Json no_items = Json::array();
            // A missing or non-array "items" entry is compared as an empty array.
            const Json& stored_items =
                old_items != document.end() && old_items->is_array() ? *old_items : no_items;
            // With no stored fingerprint, the empty optional never equals new_fingerprint, so the
            // first pass on a fresh state counts as changed.
            const bool changed = stored != new_fingerprint;
            // Compared with the stored notices before they are replaced below.
            CheckChanged change;
            std::size_t filtered = 0;
            if (changed) {
                change.changed_items = detect_new_or_changed_items(stored_items, notices);
                change.previous_items = previous_versions(stored_items, change.changed_items);
                // The stored page order is read here, before the document's page_order is
                // overwritten further down.
                change.withdrawn_items = withdrawn_items(stored_items, notices, stored_page_order(document));
                // What the filter holds back is stored and archived, but never told.
                filtered = filter_change(filter, change);
            }
            append_log("CHECK_DONE reason=" + reason + " count=" + std::to_string(notices.size()) +
                       " changed=" + yes_no(changed) +
                       (filter.active() ? " filtered=" + std::to_string(filtered) : std::string()) +
                       " fingerprint=" + new_fingerprint);
            document["last_checked"] = checked_at;
            document["items"] = to_json(notices);
            // Unchanged: fingerprint, last_changed and count stay as stored. A state without an
            // acknowledged fingerprint counts as differing, so the alert can be repeated.
            if (!changed) {
                document["page_order"] = pass.page_order;
                return CheckUnchanged{checked_at, acknowledged != new_fingerprint};
            }
            // A change moves the fingerprint forward, and the same fingerprint travels in the
            // outcome for the push and the phone acknowledgement.
            document["fingerprint"] = new_fingerprint;
            change.fingerprint = new_fingerprint;
            document["last_changed"] = checked_at;
            document["count"] = notices.size();
            // The page's own order, which tells a notice pushed onto the next page from a withdrawn
            // one (the items are kept newest first).
            document["page_order"] = pass.page_order;
            return change;
        });
        // The observables take the new notices only after the save. The post happens while the
        // commit lock is still held, so outcomes are queued in commit order.
        items.set(std::move(notices));
        last_checked.set(checked_at);
        seams_.ui.post([this, outcome] { _handle_check_outcome(outcome); });
    } catch (...) {
        const std::string error = current_exception_message();
        log_current_exception("CHECK_FAILED reason=" + reason + " error=" + error);
        seams_.ui.post([this, error] { _handle_check_outcome(CheckFailed{error}); });
    }
}

// Runs on the UI thread. It handles exactly one of the three outcome kinds: changed, unchanged or
// failed.
void QuarnTrayApp::_handle_check_outcome(const CheckOutcome& outcome) {
    if (const auto* changed = std::get_if<CheckChanged>(&outcome)) {
        const std::string checked_at = last_checked.get();
        // A success resets the failure watch. A recovery step's tray effects and push go out
        // before the change notice, so that the change notification is the one left showing.
        const FailureWatch::Step step = failure_watch.succeeded(checked_at);
        _apply_failure_watch_step(step);
        _push_failure_watch_step(step, PushEvent::recovered, checked_at);
        _notify_changed(changed->changed_items);
        // Shown where the announcement starts, sound on or off; a still unacknowledged change
        // signalled again below is a reminder and shows nothing. Shown last, so that it is the
        // notification that stays when a recovery was shown just before.
        if (!changed->changed_items.empty() &&
            _show_tray_notification(new_notices_notification(changed->changed_items))) {
            append_log("NOTIFY_NEW_NOTICES count=" + std::to_string(changed->changed_items.size()));
        }
        // The phone hears of the same moment, and also of notices that were only withdrawn; with
        // its message prepared (the acknowledgement topic may just have been made), the change is
        // watched for the phone's "Gelesen".
        _push_changed(*changed);
        // Called after _push_changed so that the prepared acknowledgement exists; _notify_changed
        // above has already called it once.
        _watch_phone_ack();
    } else if (const auto* unchanged = std::get_if<CheckUnchanged>(&outcome)) {
        const FailureWatch::Step step = failure_watch.succeeded(unchanged->checked_at);
        _apply_failure_watch_step(step);
        _push_failure_watch_step(step, PushEvent::recovered, unchanged->checked_at);
        // The signal is repeated only while the alert is still blinking and the fingerprint still
        // differs from the acknowledged one; otherwise only the status line changes.
        if (unchanged->differs_from_acknowledged && blinking) {
            // The change is still unacknowledged: signal it again with the alert's own notices.
            _notify_changed(_alert_items());
        } else {
            status_text.set("Keine Aenderung. Letzte Pruefung: " + unchanged->checked_at);
        }
    } else if (const auto* failed = std::get_if<CheckFailed>(&outcome)) {
        status_text.set("Fehler: " + failed->error);
        const std::string at = now_text();
        // The failure is timed here on the UI thread, not when the check thread caught it.
        const FailureWatch::Step step =
            failure_watch.failed(at, failed->error, failure_notice_after(seams_.settings_store));
        _apply_failure_watch_step(step);
        _push_failure_watch_step(step, PushEvent::failing, at);
    }
}

// Only a step that carries a notification is pushed; the caller chooses between recovered and
// failing.
void QuarnTrayApp::_push_failure_watch_step(const FailureWatch::Step& step, PushEvent event, const std::string& at) {
    // Independent of "NotificationsEnabled": PushUrl is the push's own switch.
    if (!step.notification) return;
    _send_push(site_push_message(event, step.notification->title, step.notification->text, at,
                                 configured_list_url(seams_.settings_store)));
}

// No message means no push at all. The acknowledgement button is prepared only when notices
// changed, not when some were only withdrawn.
void QuarnTrayApp::_push_changed(const CheckChanged& changed) {
    std::optional<PushMessage> message =
        notices_push_message(changed.changed_items, changed.previous_items, changed.withdrawn_items,
                             last_checked.get(), configured_list_url(seams_.settings_store),
                             read_push_priority(seams_.settings_store));
    if (!message) return;
    // The ntfy form: a sequence id to take it back later, and the "Gelesen" button.
    if (!changed.changed_items.empty()) {
        phone_ack.prepare(*message, changed.fingerprint);
        // Records which fingerprint the prepared push carries.
        _phone_pushed_fingerprint = changed.fingerprint;
    }
    _send_push(std::move(*message));
}

// Shows nothing and returns false when there is no tray icon or notifications are switched off;
// callers log only on true.
bool QuarnTrayApp::_show_tray_notification(const TrayNotification& notification) {
    TrayIcon* tray = tray_hooks.tray();
    if (tray == nullptr || !notifications_enabled(seams_.settings_store)) return false;
    tray->show_notification(notification.title, notification.text);
    return true;
}

// Each part of the step is optional and applied on its own. The tip needs a tray icon, and the
// notification obeys the same switch as _show_tray_notification.
void QuarnTrayApp::_apply_failure_watch_step(const FailureWatch::Step& step) {
    if (step.log) append_log(*step.log);
    if (step.tip) {
        if (TrayIcon* tray = tray_hooks.tray()) tray->set_tip(*step.tip);
    }
    if (step.notification) _show_tray_notification(*step.notification);
}

void QuarnTrayApp::_notify_changed(const std::vector<NoticeItem>& changed_items) {
    const std::vector<NoticeItem> current = items.get();
    const std::string checked_at = last_checked.get();
    append_log("CHANGE_DETECTED checked_at=" + checked_at +
               " count=" + std::to_string(current.size()));
    // The alert signal. With a filter set, a change that brings nothing that passes it leaves the
    // alert's notices as they were: no other notice stands in for it.
    blinking = true;
    // Example: with no changed items and no filter, and three current notices, the alert shows the
    // first one; with a filter set, the alert keeps its previous notices.
    if (!changed_items.empty() || !_notice_filter_active()) {
        _new_message_items = changed_items;
        // The fallback is the front of the list, which holds the newest notice.
        if (_new_message_items.empty() && !current.empty()) _new_message_items.push_back(current.front());
    }
    status_text.set("Aenderung gefunden. Letzte Pruefung: " + checked_at);
    // The change announcement; the quiet time holds it until it ends.
    if (_sound_enabled() && !changed_items.empty()) {
        if (_in_quiet_hours()) {
            _hold_announcement(changed_items);
        } else {
            _announce_new_messages_async(changed_items);
            _queue_sound_reminder_if_needed(/*reset=*/true);
        }
    }
    // The text is rendered from items, which the check thread set before posting, so it shows the
    // notices this outcome belongs to.
    _render_items();
    _watch_phone_ack();
}

// Builds the window text from a header with the check time and the source address, then one
// numbered block per notice, each block closed by a 72-dash rule. An empty list gets a hint
// instead of blocks.
std::string QuarnTrayApp::rendered_items_text() const {
    const std::string rule(72, '-');
    std::vector<std::string> lines = {
        "QUARN F\xC3\xA4hre - aktuelle sichtbare Meldungen",
        "Abgerufen: " + last_checked.get(),
        "Quelle: " + configured_list_url(seams_.settings_store),
        "",
    };
    const std::vector<NoticeItem> current = items.get();
    if (current.empty()) {
        lines.insert(lines.end(),
                     {"Noch keine Meldungen abgefragt.", "",
                      "Nutzen Sie 'Jetzt pr\xC3\xBC" "fen' oder warten Sie auf die n\xC3\xA4" "chste "
                      "automatische Pr\xC3\xBC" "fung."});
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        const NoticeItem& notice = current[i];
        lines.push_back(std::to_string(i + 1) + ". " + notice.title);
        lines.push_back("   Meldung: " + notice.date + " " + notice.time + " | " + notice.category);
        lines.push_back("   Link: " + notice.url);
        lines.push_back("");
        // A notice without detail leaves an empty line; a detail text is trimmed first.
        lines.emplace_back(notice.detail ? trim(*notice.detail) : std::string_view());
        lines.push_back("");
        lines.push_back(rule);
        lines.push_back("");
    }
    return join(lines, "\n");
}

// Re-renders the whole list into the observable text, which the window's subscription shows.
void QuarnTrayApp::_render_items() { text.set(rendered_items_text()); }

}  // namespace quarn
