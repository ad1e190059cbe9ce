#pragma once
// Acknowledge anywhere, for the ntfy form of the push: a tap on "Gelesen" in the phone's
// notification silences the PC, and acknowledging at the PC takes the phone's notification back.
//
// Phone -> PC. Every ntfy message about new or changed notices carries an ntfy "http" action
// button "Gelesen" that POSTs "ack <fingerprint>" (the fingerprint of the list the message is
// about) to a second topic on the same server, with the push's own credentials, and clears the
// notification on the phone. That topic is named after a random secret (PHONE_ACK_SECRET_VALUE in
// the settings key, 64 lower-case hex digits, made once from 32 bytes of the operating system's
// generator), never after the push topic, so someone who guessed or read the push topic cannot
// silence the alerts. The secret is never logged or shown; the error report must mask it like
// PushUrl. While a change is unacknowledged the PC polls that topic about once a minute (ntfy's
// "GET /<topic>/json?poll=1&since=<last message id, or a time>") and reports the acknowledgement
// of the current change.
//
// PC -> phone. The notices message is published with an ntfy "sequence_id" derived from the
// fingerprint; acknowledging at the PC sends "PUT /<push topic>/<sequence id>/clear" (ntfy 2.16 and
// newer), which takes the notification off the phone. An older server answers 404 (or a proxy 405
// or 501); that is logged once and no clear is tried again until the next start.
//
// With the JSON form, or without a usable PushUrl, nothing of this happens: no secret is made, no
// button, no sequence id, no poll, no clear.
//
// The controller's part (UI thread):
//   - before sending a notices message with new or changed notices: watch.prepare(message,
//     fingerprint) (makes the secret when it is first needed, sets the sequence id, adds the
//     button);
//   - when the list changed and the change waits for acknowledgement (the icon blinks, reminders
//     run): watch.watch(fingerprint[, when the change was found]); calling it again for the same
//     fingerprint changes nothing, so it may be called at each start for a change still open;
//   - when the user acknowledged at the PC (main window opened, a menu entry that silences the
//     reminders): watch.stop() and watch.clear_on_phone(fingerprint);
//   - on_acknowledged(fingerprint) comes on the UI thread when the phone acknowledged the change
//     being watched; the watch has stopped by then. The controller acknowledges exactly as opening
//     the main window does (without opening it) and logs "PHONE_ACKNOWLEDGED".
//
// Log lines of the watch: "PHONE_ACK_POLL_FAILED error=..." (once per watched change, the address
// masked as the push's errors are), "PHONE_ACK_SECRET_FAILED error=..." (once per run: no secret,
// so no button), "PUSH_CLEARED status=...", "PUSH_CLEAR_UNSUPPORTED status=... server=..." (once per
// run) and "PUSH_CLEAR_FAILED error=...". None of them ever opens a box.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerting/push.h"
#include "common/ui_loop.h"
#include "monitor/http_post.h"
#include "storage/settings_store.h"

namespace quarn {

// The REG_SZ value of the settings key that holds the secret.
inline constexpr std::string_view PHONE_ACK_SECRET_VALUE = "PushAckSecret";
inline constexpr std::size_t PHONE_ACK_SECRET_BYTES = 32;
// The button's text.
inline constexpr std::string_view PHONE_ACK_LABEL = "Gelesen";
// How often the acknowledgement topic is asked while a change waits.
inline constexpr std::chrono::seconds PHONE_ACK_POLL_INTERVAL{60};
// The first poll of a change asks for acknowledgements from this long before the change was
// found: the server's clock and the PC's may differ a little.
inline constexpr std::chrono::minutes PHONE_ACK_SINCE_SLACK{10};
// The time limit of one poll or clear request, in seconds.
inline constexpr int PHONE_ACK_TIMEOUT_SECONDS = 20;
// Bounds on reading a poll answer (outside input): longer lines are skipped, further
// acknowledgements ignored.
inline constexpr std::size_t PHONE_ACK_MAX_LINE_BYTES = 16 * 1024;
inline constexpr std::size_t PHONE_ACK_MAX_FINGERPRINTS = 64;

// Whether `text` is a list fingerprint as the program makes them: 64 lower-case hex digits.
bool is_list_fingerprint(std::string_view text);

// The stored secret (in lower case) when PHONE_ACK_SECRET_VALUE holds 64 hex digits as REG_SZ; no
// value otherwise.
std::optional<std::string> read_phone_ack_secret(const SettingsStore& store);

// The acknowledgement topic of `secret`: "quarn-ack-" and the first 40 hex digits of
// SHA-256("quarn ack topic\n" + secret), a topic ntfy takes. Depends on the secret alone.
std::string phone_ack_topic(std::string_view secret);

// The ntfy sequence id of the message about the list `fingerprint`: "quarn-" and its first 32 hex
// digits.
std::string phone_ack_sequence_id(std::string_view fingerprint);

// What the button posts: "ack <fingerprint>".
std::string phone_ack_body(std::string_view fingerprint);

// `path` (a topic and what follows it, no leading "/") on the ntfy server of `target`: the
// server's address (PushTarget::server_url) with `path` before its query, and `query` joined to
// that query. Empty when the target has no server address.
std::string ntfy_server_url(const PushTarget& target, std::string_view path, std::string_view query = {});

// The poll of the acknowledgement topic: GET <server><ack topic>/json?poll=1&since=<since>, with
// the target's Authorization header.
HttpPostRequest phone_ack_poll_request(const PushTarget& target, std::string_view ack_topic, std::string_view since);

// The clear of the message about `fingerprint`: PUT <server><push topic>/<sequence id>/clear, with
// the target's Authorization header.
HttpPostRequest push_clear_request(const PushTarget& target, std::string_view fingerprint);

// What a poll answer holds. ntfy answers one JSON object a line ({"id", "time", "event", "topic",
// "message", ...}); only "message" events count ("open", "keepalive", "poll_request" and the clear
// and delete events of newer servers are skipped), and of them only the ones whose text is "ack "
// and a fingerprint (any letter case, blanks around allowed).
struct PhoneAckAnswer {
    // The acknowledged fingerprints, in lower case, in the order they came, each once, at most
    // PHONE_ACK_MAX_FINGERPRINTS.
    std::vector<std::string> fingerprints;
    // The id of the last message event that has an ntfy message id (12 letters and digits): where
    // the next poll goes on. Empty when there was none.
    std::string last_id;
};

// Reads a poll answer. Lines that are not JSON objects, longer than PHONE_ACK_MAX_LINE_BYTES, or
// not UTF-8 are skipped. Never raises; the work is linear in the length of `text`.
PhoneAckAnswer read_phone_ack_answer(std::string_view text);

// Whether the answer to a clear request says that the server has no such request (it predates
// ntfy 2.16): 400, 404, 405 or 501.
bool is_push_clear_unsupported(int status);

// The watch. UI thread only, construction and destruction included. Requests go out on worker
// threads through the poster; their answers come back through the UI loop, so nothing blocks the
// UI thread. The poster and the UI loop must outlive every request started; the watch itself may
// go first (an answer arriving after it is dropped). A null poster does nothing at all.
class PhoneAckWatch {
public:
    using StartThread = std::function<void(std::string name, std::function<void()> work)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using RandomBytes = std::function<std::string(std::size_t count)>;

    // Empty seams mean start_worker_thread, the system clock and secure_random_bytes. The store is
    // written once, when the secret is made.
    PhoneAckWatch(UiLoop& ui, std::shared_ptr<HttpPoster> poster, SettingsStore& store, StartThread start_thread = {},
                  Clock clock = {}, RandomBytes random = {});
    PhoneAckWatch(const PhoneAckWatch&) = delete;
    PhoneAckWatch& operator=(const PhoneAckWatch&) = delete;
    ~PhoneAckWatch();

    // Called on the UI thread with the fingerprint when the phone acknowledged the change being
    // watched. The watch has stopped before the call.
    std::function<void(const std::string& fingerprint)> on_acknowledged;

    // For a notices message about the list `fingerprint`, when PushUrl is a ready ntfy address:
    // sets the message's sequence id and, when a secret exists or can be made now, adds the
    // "Gelesen" button (an "http" action without an address: push_request sends it to the
    // acknowledgement topic with the credentials, so neither is ever stored with the message).
    // Does nothing for another form, no PushUrl, a fingerprint that is not one, or a message that
    // already has the most buttons ntfy shows.
    void prepare(PushMessage& message, std::string_view fingerprint);

    // Starts polling for acknowledgements of `fingerprint` (the first poll after
    // PHONE_ACK_POLL_INTERVAL, then one a PHONE_ACK_POLL_INTERVAL after each answer), or goes on
    // when it is already the one watched. `changed_at`: when the change was found (a change still
    // open from before a restart may have been acknowledged meanwhile); now when not given. Does
    // nothing (and stops watching) unless PushUrl is a ready ntfy address and a secret exists.
    // While watching, the configuration is read again before every poll; an unusable one skips the
    // poll.
    void watch(const std::string& fingerprint,
               std::optional<std::chrono::system_clock::time_point> changed_at = std::nullopt);

    // Ends polling (the change was acknowledged at the PC). A poll under way is left to finish.
    void stop();

    // Takes the notification about `fingerprint` off the phone (a clear request on a worker), when
    // PushUrl is a ready ntfy address and the server has not refused clears since the start.
    void clear_on_phone(const std::string& fingerprint);

    bool watching() const { return !current_.empty(); }
    const std::string& watched() const { return current_; }
    bool poll_scheduled() const { return timer_.has_value(); }
    bool poll_in_flight() const { return poll_in_flight_; }
    bool clear_unsupported() const { return clear_unsupported_; }

    // The outcome of one request, handed from its worker to the UI thread.
    struct Exchange {
        std::optional<int> status;  // no value: no status arrived
        std::string body;           // the answer, on success
        std::string error;          // one line, masked; empty on success
    };

private:
    std::optional<std::string> ensure_secret();
    void schedule_poll();
    void poll();
    void finish_poll(std::uint64_t episode, const Exchange& result);
    void finish_clear(const Exchange& result, const std::string& server);
    void run(std::string name, HttpPostRequest request, const PushTarget& target, std::string hidden,
             std::function<void(const Exchange&)> done);

    UiLoop& ui_;
    std::shared_ptr<HttpPoster> poster_;
    SettingsStore& store_;
    StartThread start_thread_;
    Clock clock_;
    RandomBytes random_;
    std::string current_;            // the fingerprint watched; empty: none
    std::uint64_t episode_ = 0;      // counts the changes watched
    std::int64_t since_seconds_ = 0;  // the first poll's start, seconds since 1970
    std::string last_id_;            // the last message id seen on the acknowledgement topic
    std::optional<TimerId> timer_;
    bool poll_in_flight_ = false;
    bool failure_logged_ = false;    // in this episode
    bool secret_failure_logged_ = false;
    bool clear_unsupported_ = false;
    // Answers posted back check it, on the UI thread, so none reaches a destroyed watch.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quarn
