#pragma once
// Notices on the phone: the program sends what a check pass found (new, changed and withdrawn
// notices) and the failing-site episode with its recovery to a push receiver, an ntfy server or
// any web hook that takes JSON. Configured by "PushUrl" and "PushFormat" in the settings key, read
// at each use and never written; with no PushUrl nothing is sent and nothing is logged.
//
// The address may carry a secret (a topic name, a token in the query), so it only ever appears
// masked to scheme and host (masked_url) in the log, a box, the status line or the error report.
//
// Threads: the texts and bodies on any thread (no state), run_push_test and push_attempt on any
// thread that may block. The delivery of the messages is alerting/push_delivery.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/http_post.h"
#include "monitor/notice.h"
#include "storage/settings_store.h"

namespace quarn {

// The time limit of one delivery attempt, in seconds.
inline constexpr int PUSH_TIMEOUT_SECONDS = 20;
// Byte limits of the sent texts (ntfy takes at most 4096 bytes of message; the whole ntfy body
// stays below PUSH_NTFY_BODY_LIMIT, escapes included).
inline constexpr std::size_t PUSH_TITLE_MAX_BYTES = 250;
inline constexpr std::size_t PUSH_MESSAGE_MAX_BYTES = 3500;
inline constexpr std::size_t PUSH_NTFY_BODY_LIMIT = 3900;
// What one changed notice tells of its text: at most this many added or removed lines, each cut
// to PUSH_CHANGE_LINE_MAX_BYTES.
inline constexpr std::size_t PUSH_MAX_DETAIL_LINES = 6;
inline constexpr std::size_t PUSH_CHANGE_LINE_MAX_BYTES = 200;
// What a new notice tells of its own text: its first lines, more when it is the only new one.
inline constexpr std::size_t PUSH_NEW_TEXT_MAX_LINES = 12;
inline constexpr std::size_t PUSH_NEW_TEXT_MAX_BYTES = 1200;
inline constexpr std::size_t PUSH_NEW_TEXT_MAX_LINES_EACH = 4;
inline constexpr std::size_t PUSH_NEW_TEXT_MAX_BYTES_EACH = 300;
// ntfy priorities: new and changed notices "high" unless "PushPriority" (1..5) says otherwise;
// everything else ntfy's "default".
inline constexpr int PUSH_NOTICE_PRIORITY = 4;
inline constexpr int PUSH_DEFAULT_PRIORITY = 3;
// ntfy shows at most three action buttons.
inline constexpr std::size_t PUSH_MAX_ACTIONS = 3;
// An ntfy topic: 1 to 64 letters (A-Z, a-z), digits, "-" and "_".
inline constexpr std::size_t PUSH_NTFY_TOPIC_MAX_CHARACTERS = 64;

// "scheme://host[:port]" of an http or https address (the scheme and host in lower case), without
// user information, path, query or fragment; "" when `url` cannot be parsed as such an address.
std::string masked_url(std::string_view url);

// `text` with every trace of `push_url` hidden: the address itself (and `posted_url`, the address
// actually posted to, when given) becomes its masked form; its user information, path and query
// (whole or each part, when at least 6 bytes long, short ones being no secret worth the mangling)
// become "***". For error texts of the transport and answers of the receiver, which may echo the
// address.
std::string mask_push_secrets(std::string_view text, std::string_view push_url,
                              std::string_view posted_url = {});

// mask_push_secrets for an error of `request`, and the credentials of its Authorization header
// hidden as well (a receiver may echo them).
std::string mask_request_secrets(std::string_view text, const HttpPostRequest& request, std::string_view push_url);

// `text` as valid UTF-8 cut to at most `max_bytes` bytes on a code-point boundary, ending in "…"
// when it had to be cut. `max_bytes` below 3 gives a plain cut.
std::string fit_utf8_bytes(std::string_view text, std::size_t max_bytes);

enum class PushFormat { ntfy, json };

// Where and how to send, as read from the settings key.
struct PushTarget {
    std::string url;    // PushUrl, trimmed
    PushFormat format = PushFormat::ntfy;
    std::string topic;  // ntfy only: the last path segment of `url`
    // ntfy only: the server's address that the JSON is posted to (scheme, authority and the path
    // before the topic, ending in "/"; the query of `url` kept). Empty: not worked out yet.
    std::string server_url{};
    // The value of the Authorization header for every request to the receiver ("Basic ...",
    // "Bearer ..."); empty for none. A secret: never logged or shown.
    std::string authorization{};
    // ntfy only: the topic the phone's "Gelesen" button posts to (alerting/phone_ack.h), named
    // after the secret in "PushAckSecret"; empty while there is no secret (then no button is sent).
    std::string ack_topic{};
};

// Whether ntfy takes `topic` as a topic name (1 to 64 of A-Z, a-z, 0-9, "-", "_").
bool is_ntfy_topic(std::string_view topic);

// The push configuration as it stands now. `off`: PushUrl missing or empty. `refused`: set but
// unusable (not an http or https address with a host; an unknown PushFormat; ntfy without a
// topic or with one ntfy refuses; a PushToken with blanks or control characters), with the German
// `reason`, which never quotes the topic or a credential. An ntfy server may live under a path:
// the topic is the last path segment and the server's address the path before it
// ("https://host/ntfy/alerts" posts to "https://host/ntfy/"). "user:password@" in PushUrl becomes
// HTTP Basic authentication, "PushToken" a bearer token (it wins when both are set); either goes
// with every request to the receiver, in both forms. An unknown PushFormat is refused rather than guessed, because
// the two forms go to different addresses (the ntfy form to the server's root) and a guess could
// post the message where the user never pointed it.
struct PushSetup {
    enum class State { off, refused, ready } state = State::off;
    PushTarget target;
    std::string reason;
};
PushSetup read_push_setup(const SettingsStore& store);

// "PushPriority" (1..5, a number or its text) for messages about new and changed notices;
// PUSH_NOTICE_PRIORITY when missing or anything else.
int read_push_priority(const SettingsStore& store);

// What a message is about; its name goes into the log lines and the JSON form's "event".
enum class PushEvent { notices, failing, recovered, test };
std::string_view push_event_name(PushEvent event);

// One notice of a message.
struct PushNotice {
    std::string kind;  // "new", "changed" or "withdrawn"
    NoticeItem item;   // its detail is not sent
    std::vector<std::string> changes;  // what changed, one line each ("Datum: a -> b", "+ line")
};

// An ntfy action button of a message: "view" opens `url`; "http" sends `method` `url` with
// `body` when tapped, `clear` taking the notification away. An "http" action without a `url` is the
// acknowledgement button: it goes to the acknowledgement topic of the target it is sent with
// (PushTarget::ack_topic) with the push's credentials, which are filled in by push_request at send
// time and so never stored with the message.
struct PushAction {
    std::string action;  // "view" or "http"
    std::string label;   // the button's text
    std::string url;     // "http": empty for the acknowledgement topic
    std::string method;  // "http" only; empty means POST
    std::string body;    // "http" only
    bool clear = false;
};

// One message as the receiver gets it, before the body form is chosen. The texts are cut to
// their limits when the body is made.
struct PushMessage {
    PushEvent event = PushEvent::test;
    std::string title;
    std::string message;               // lines separated by "\n"
    std::string click;                 // the address a tap opens; empty for none
    std::vector<std::string> tags;     // ntfy tags (shown there as emoji)
    std::string checked_at;            // "%Y-%m-%d %H:%M:%S"
    std::vector<PushNotice> notices;
    int priority = PUSH_DEFAULT_PRIORITY;  // ntfy priority 1..5
    std::vector<PushAction> actions;   // ntfy action buttons, at most three
    // ntfy only: the message's sequence id ("sequence_id", ntfy 2.16 and newer), by which the PC
    // can later take the notification back (alerting/phone_ack.h); empty for none. Older servers
    // ignore it.
    std::string sequence_id;
};

// The lines that tell how `before` became `after`: each moved field ("Datum: 12.03.2025 ->
// 13.03.2025", "Uhrzeit", "Kategorie", "Titel"), then the detail's removed lines ("- ") and added
// lines ("+ "), at most PUSH_MAX_DETAIL_LINES of them and "… und {n} weitere Zeilen" for the rest;
// "Text geändert" when the text changed in no line of its own (lines only moved about).
std::vector<std::string> notice_change_lines(const NoticeItem& before, const NoticeItem& after);

// The message for a check pass whose list changed: the new and changed notices (`previous` holds,
// for each of `changed`, the stored notice it replaces, no value for a new one) and the withdrawn
// ones. No value when there is nothing of either (a first pass, a mere reordering). The title
// counts what came: "Neue QUARN-Meldung", "2 neue QUARN-Meldungen", "QUARN-Meldung geändert",
// "1 neue, 1 geänderte QUARN-Meldung", "QUARN-Meldung zurückgezogen". A new notice carries the
// start of its text (PUSH_NEW_TEXT_MAX_*). With new or changed notices the message has
// `notice_priority` and a "view" button "Meldung öffnen" to the click address; withdrawals alone
// have ntfy's default priority. `list_url` is the click address for several notices and for
// withdrawals alone.
std::optional<PushMessage> notices_push_message(const std::vector<NoticeItem>& changed,
                                                const std::vector<std::optional<NoticeItem>>& previous,
                                                const std::vector<NoticeItem>& withdrawn,
                                                std::string_view checked_at, std::string_view list_url,
                                                int notice_priority = PUSH_NOTICE_PRIORITY);

// The failing-site episode and its recovery, with the same title and text as the tray's
// notification ("QUARN-Seite nicht erreichbar", "QUARN-Seite wieder erreichbar").
PushMessage site_push_message(PushEvent event, std::string_view title, std::string_view text,
                              std::string_view at, std::string_view list_url);

// The message of "--push-test".
PushMessage test_push_message(std::string_view now);

// The request for `message` in the target's form:
// - ntfy: POST to the server's address (PushTarget::server_url) with {"topic", "title",
//   "message", "priority", "click" (only when there is one), "actions" (only when there are any),
//   "tags", "sequence_id" (only when there is one)}. Each action is {"action", "label", "url",
//   "clear"}, an "http" one with "method" and "body" as well; the acknowledgement button (an
//   "http" action without a url) gets the address of PushTarget::ack_topic on the server and,
//   when the target has credentials, "headers": {"Authorization": ...}; without an
//   acknowledgement topic it is left out. No other action carries the credentials;
// - json: POST to PushUrl itself (without a fragment) with {"event", "title", "message",
//   "checked_at", "notices": [{"kind", "date", "time", "category", "title", "url", "changes"}]}.
// Both UTF-8 JSON, "application/json; charset=utf-8", with the target's Authorization header when
// it has one (never the user information in the address); texts cut to their byte limits on
// code-point boundaries.
HttpPostRequest push_request(const PushMessage& message, const PushTarget& target);

struct PushTestResult {
    bool ok = false;
    std::string text;  // the German text for the box
};

// Reads the push configuration, sends one test message synchronously (one attempt, no retries,
// PUSH_TIMEOUT_SECONDS) and logs "PUSH_SENT event=test status=..." or "PUSH_FAILED event=test
// attempt=1 error=..." ("PUSH_REFUSED event=test reason=..." for an unusable configuration).
// Returns the box text: "Testnachricht gesendet an {masked}.", "Testnachricht konnte nicht
// gesendet werden: {reason}" or "Kein Push-Ziel eingerichtet (Registry-Wert PushUrl).", the first
// two followed by a note that the connection is unencrypted when the address is plain http.
// Blocks: call it where waiting is fine (the --push-test entry before any window exists).
PushTestResult run_push_test(const SettingsStore& store, HttpPoster& poster);

// The outcome of one attempt.
struct PushAnswer {
    std::optional<int> status;  // no value: no status arrived
    std::string error;          // one line, masked; empty on success
};

// One attempt through `poster` (PUSH_TIMEOUT_SECONDS); never raises. Any thread.
PushAnswer push_attempt(HttpPoster& poster, const HttpPostRequest& request, const std::string& push_url);

// Logs "PUSH_REFUSED event=... reason=...".
void log_push_refused(PushEvent event, const std::string& reason);

}  // namespace quarn
