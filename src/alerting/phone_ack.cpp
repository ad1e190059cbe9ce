/*
 * Builds the ntfy requests for phone acknowledgements and push clears, reads poll answers, and
 * runs PhoneAckWatch, which polls while one change is open. watch() records the fingerprint and a
 * start time, then schedule_poll() sets a UI timer whose callback calls poll(). poll() hands a
 * request to run(), whose worker calls exchange() and posts the result back to the UI thread,
 * where finish_poll() either stops and reports the acknowledgement or schedules the next poll.
 * episode_ and alive_ keep late answers from acting on a change that is no longer watched or on a
 * destroyed watch. At most one poll is timed or in flight at once.
 */
#include "alerting/phone_ack.h"

#include <algorithm>
#include <utility>

#include "common/error.h"
#include "common/json.h"
#include "common/secure_random.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/utf8.h"
#include "storage/exception_log.h"
#include "storage/log.h"

namespace quarn {
namespace {

constexpr std::string_view TOPIC_PREFIX = "quarn-ack-";
constexpr std::size_t TOPIC_HASH_DIGITS = 40;
constexpr std::string_view SEQUENCE_PREFIX = "quarn-";
constexpr std::size_t SEQUENCE_DIGITS = 32;
constexpr std::string_view ACK_PREFIX = "ack ";
// An ntfy message id: 12 letters and digits. Anything else in "since=" is read by the server as a
// time or a duration, or refused.
constexpr std::size_t NTFY_MESSAGE_ID_LENGTH = 12;
constexpr std::size_t ERROR_MAX_BYTES = 500;
constexpr std::size_t ANSWER_QUOTE_MAX_BYTES = 200;
// Credentials shorter than this are not hunted down in error texts (as in the push's own).

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts digits of either letter case; callers that need one spelling pass the result through
// lower().
bool is_hex_of_length(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), is_hex_digit);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Checked before a message id is kept as the poll cursor, so an id the server would read as a time
// or duration never reaches "since=".
bool is_ntfy_message_id(std::string_view id) {
    return id.size() == NTFY_MESSAGE_ID_LENGTH && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// The byte cap is applied last, so it limits the text as it is finally logged.
std::string one_line(std::string_view text, std::size_t max_bytes) {
    return fit_utf8_bytes(compact_whitespace(control_characters_to_spaces(utf8_sanitize(text))), max_bytes);
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) return;
    // The search resumes after the inserted replacement, so a replacement that contains the needle
    // cannot be matched again; with needle "ab" and replacement "***", "xabab" becomes "x******".
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + replacement.size())) {
        text.replace(pos, needle.size(), replacement);
    }
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point when) {
    // duration_cast truncates toward zero, so sub-second parts of the time are dropped.
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Re-reads the push setup on every call, so a setting changed since the watch started is seen at
// the next use.
std::optional<PushTarget> ready_ntfy_target(const SettingsStore& store) {
    PushSetup setup = read_push_setup(store);
    if (setup.state != PushSetup::State::ready || setup.target.format != PushFormat::ntfy ||
        setup.target.server_url.empty()) {
        return std::nullopt;
    }
    return std::move(setup.target);
}

void add_authorization(HttpPostRequest& request, const PushTarget& target) {
    if (!target.authorization.empty()) request.headers.emplace_back("Authorization", target.authorization);
}

// One request; never raises. Any thread. An error text hides the push address, the credentials
// and `hidden` (the acknowledgement topic), should the transport or the server echo them.
PhoneAckWatch::Exchange exchange(HttpPoster& poster, const HttpPostRequest& request, const std::string& push_url,
                                 const std::string& hidden) {
    PhoneAckWatch::Exchange result;
    try {
        // Only a status from 200 to 299 counts as success; its body is passed on unmasked, since
        // only error texts are logged.
        HttpPostResponse response = poster.post(request, PHONE_ACK_TIMEOUT_SECONDS);
        result.status = response.status;
        if (response.status >= 200 && response.status <= 299) {
            result.body = std::move(response.body);
            return result;
        }
        result.error = "HTTP-Status " + std::to_string(response.status);
        const std::string quoted = one_line(response.body, ANSWER_QUOTE_MAX_BYTES);
        if (!quoted.empty()) result.error += ": " + quoted;
    } catch (...) {
        result.error = current_exception_message();
        if (result.error.empty()) result.error = "Unbekannter Fehler";
    }
    // Masking runs on the full error before it is shortened, so a secret that straddles the byte
    // cap is still replaced. For a clear request `hidden` is empty and replace_all returns at
    // once.
    std::string error = mask_request_secrets(result.error, request, push_url);
    replace_all(error, hidden, "***");
    result.error = one_line(error, ERROR_MAX_BYTES);
    return result;
}

}  // namespace

bool is_list_fingerprint(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> read_phone_ack_secret(const SettingsStore& store) {
    const auto value = store.reg_query(PHONE_ACK_SECRET_VALUE);
    // A value of another registry type, or text of the wrong length or with non-hex characters,
    // gives no secret instead of a failure.
    if (!value || value->type != REG_TYPE_SZ) return std::nullopt;
    const auto* text = std::get_if<std::string>(&value->data);
    if (text == nullptr || !is_hex_of_length(*text, PHONE_ACK_SECRET_BYTES * 2)) return std::nullopt;
    // Lowering means an upper-case stored value yields the same topic as the lower-case form
    // ensure_secret writes.
    return lower(*text);
}

std::string phone_ack_topic(std::string_view secret) {
    // Only the hash of the secret appears in the topic, so the topic, which travels in URLs, does
    // not reveal the secret itself.
    return std::string(TOPIC_PREFIX) + sha256_hex("quarn ack topic\n" + std::string(secret)).substr(0, TOPIC_HASH_DIGITS);
}

std::string phone_ack_sequence_id(std::string_view fingerprint) {
    // The fingerprint is lowered here as well, so one fingerprint always gives one sequence id
    // whatever its case.
    return std::string(SEQUENCE_PREFIX) + lower(fingerprint.substr(0, SEQUENCE_DIGITS));
}

std::string phone_ack_body(std::string_view fingerprint) { return std::string(ACK_PREFIX) + std::string(fingerprint); }

std::string ntfy_server_url(const PushTarget& target, std::string_view path, std::string_view query) {
    const std::string_view server = target.server_url;
    if (server.empty()) return {};
    const std::size_t question = server.find('?');
    std::string url(server.substr(0, question));
    url += path;
    std::string joined(question == std::string_view::npos ? std::string_view() : server.substr(question + 1));
    if (!query.empty()) joined += (joined.empty() ? "" : "&") + std::string(query);
    if (!joined.empty()) url += "?" + joined;
    return url;
}

HttpPostRequest phone_ack_poll_request(const PushTarget& target, std::string_view ack_topic, std::string_view since) {
    HttpPostRequest request;
    request.method = "GET";
    request.url = ntfy_server_url(target, std::string(ack_topic) + "/json", "poll=1&since=" + std::string(since));
    add_authorization(request, target);
    return request;
}

HttpPostRequest push_clear_request(const PushTarget& target, std::string_view fingerprint) {
    HttpPostRequest request;
    request.method = "PUT";
    request.url = ntfy_server_url(target, target.topic + "/" + phone_ack_sequence_id(fingerprint) + "/clear");
    add_authorization(request, target);
    return request;
}

PhoneAckAnswer read_phone_ack_answer(std::string_view text) {
    PhoneAckAnswer answer;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        // The length check comes before trimming and parsing, so an oversized line costs no JSON
        // work.
        if (raw.size() > PHONE_ACK_MAX_LINE_BYTES) continue;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() != '{') continue;
        const std::optional<Json> event = parse_json(line);
        if (!event || !event->is_object() || json_text(*event, "event") != "message") continue;
        const std::string id = json_text(*event, "id");
        // The cursor moves on every message event with a valid id, acknowledgement or not, so the
        // next poll does not fetch the same messages again.
        if (is_ntfy_message_id(id)) answer.last_id = id;
        const std::string message = json_text(*event, "message");
        const std::string_view body = trim(message);
        if (!body.starts_with(ACK_PREFIX)) continue;
        const std::string_view named = trim(body.substr(ACK_PREFIX.size()));
        if (!is_hex_of_length(named, 64)) continue;
        const std::string fingerprint = lower(named);
        // The linear search stays cheap because the list never holds more than
        // PHONE_ACK_MAX_FINGERPRINTS entries; later acknowledgements past that bound are dropped.
        if (answer.fingerprints.size() < PHONE_ACK_MAX_FINGERPRINTS &&
            std::find(answer.fingerprints.begin(), answer.fingerprints.end(), fingerprint) == answer.fingerprints.end()) {
            answer.fingerprints.push_back(fingerprint);
        }
    }
    return answer;
}

bool is_push_clear_unsupported(int status) { return status == 400 || status == 404 || status == 405 || status == 501; }

// --- The watch -----------------------------------------------------------------------------------

PhoneAckWatch::PhoneAckWatch(UiLoop& ui, std::shared_ptr<HttpPoster> poster, SettingsStore& store,
                             StartThread start_thread, Clock clock, RandomBytes random)
    : ui_(ui),
      poster_(std::move(poster)),
      store_(store),
      start_thread_(std::move(start_thread)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      random_(random ? std::move(random) : RandomBytes([](std::size_t n) { return secure_random_bytes(n); })) {}

PhoneAckWatch::~PhoneAckWatch() {
    // The timer's callback captures `this`, so it must not fire after destruction; answers already
    // on worker threads are caught by alive_ instead.
    if (timer_) ui_.cancel(*timer_);
}

std::optional<std::string> PhoneAckWatch::ensure_secret() {
    if (auto stored = read_phone_ack_secret(store_)) return stored;
    std::string error;
    try {
        const std::string bytes = random_(PHONE_ACK_SECRET_BYTES);
        // A short result is turned into an exception, so it shares the catch path and log line
        // with a failing generator.
        if (bytes.size() != PHONE_ACK_SECRET_BYTES) throw Error("RandomError", "too few random bytes");
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string secret;
        // Each byte becomes two lower-case hex digits, high nibble first (0xA7 gives "a7"), so 32
        // bytes give the 64 digits read_phone_ack_secret requires.
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            secret += DIGITS[byte >> 4];
            secret += DIGITS[byte & 0x0F];
        }
        if (store_.reg_set(PHONE_ACK_SECRET_VALUE, secret, REG_TYPE_SZ)) return secret;
        error = "Registry-Wert " + std::string(PHONE_ACK_SECRET_VALUE) + " konnte nicht geschrieben werden";
    } catch (...) {
        error = one_line(current_exception_message(), ERROR_MAX_BYTES);
    }
    // Only the first failure of the run is logged; later calls still retry generating and writing.
    if (!secret_failure_logged_) {
        secret_failure_logged_ = true;
        append_log("PHONE_ACK_SECRET_FAILED error=" + error);
    }
    return std::nullopt;
}

void PhoneAckWatch::prepare(PushMessage& message, std::string_view fingerprint) {
    if (!poster_ || !is_list_fingerprint(fingerprint) || !ready_ntfy_target(store_)) return;
    // The sequence id is set before the checks for free buttons and a secret, so a clear from the
    // PC can still remove the notification when no button could be added.
    message.sequence_id = phone_ack_sequence_id(fingerprint);
    if (message.actions.size() >= PUSH_MAX_ACTIONS || !ensure_secret()) return;
    // No address: push_request sends it to the acknowledgement topic of the configuration it sends
    // with, together with the credentials, neither of which may be kept in the queue document.
    message.actions.push_back(
        PushAction{"http", std::string(PHONE_ACK_LABEL), "", "POST", phone_ack_body(fingerprint), true});
}

void PhoneAckWatch::watch(const std::string& fingerprint, std::optional<std::chrono::system_clock::time_point> changed_at) {
    if (!poster_ || !is_list_fingerprint(fingerprint) || !ready_ntfy_target(store_) || !read_phone_ack_secret(store_)) {
        stop();
        return;
    }
    // A repeated call for the same fingerprint keeps the start time and the logged-failure flag;
    // only schedule_poll runs again, and it does nothing while a poll is timed or in flight.
    // last_id_ is not reset here, so a new change goes on from the cursor already reached.
    if (fingerprint != current_) {
        ++episode_;
        current_ = fingerprint;
        failure_logged_ = false;
        const auto now = clock_();
        // A change time in the future is clamped to now; the slack then goes back ten minutes,
        // e.g. a change found at 1000000 seconds polls from 999400, never below 0.
        const auto from = changed_at ? std::min(*changed_at, now) : now;
        since_seconds_ = std::max<std::int64_t>(0, unix_seconds(from - PHONE_ACK_SINCE_SLACK));
    }
    schedule_poll();
}

void PhoneAckWatch::stop() {
    current_.clear();
    // Bumping the episode keeps a poll already under way from logging a failure for the change
    // that ended.
    ++episode_;
    if (timer_) {
        ui_.cancel(*timer_);
        timer_.reset();
    }
}

void PhoneAckWatch::schedule_poll() {
    // A poll under way schedules the next when its answer comes.
    if (current_.empty() || timer_ || poll_in_flight_) return;
    timer_ = ui_.schedule(PHONE_ACK_POLL_INTERVAL, [this] {
        // The timer is reset before poll() runs, so the schedule_poll() that follows from it is
        // not blocked by a stale id.
        timer_.reset();
        poll();
    });
}

void PhoneAckWatch::poll() {
    if (current_.empty()) return;
    const std::optional<PushTarget> target = ready_ntfy_target(store_);
    const std::optional<std::string> secret = read_phone_ack_secret(store_);
    if (!target || !secret) {
        // Switched off or broken meanwhile: ask again later, quietly.
        schedule_poll();
        return;
    }
    const std::string topic = phone_ack_topic(*secret);
    // The numeric time is used only until the first cursor is known; after that the message id
    // carries on from the last answer.
    const std::string since = last_id_.empty() ? std::to_string(since_seconds_) : last_id_;
    poll_in_flight_ = true;
    const std::uint64_t episode = episode_;
    run("phone-ack", phone_ack_poll_request(*target, topic, since), *target, topic,
        [this, episode](const Exchange& result) { finish_poll(episode, result); });
}

void PhoneAckWatch::finish_poll(std::uint64_t episode, const Exchange& result) {
    // Cleared first, so the schedule_poll calls below can set the next timer.
    poll_in_flight_ = false;
    if (!result.error.empty()) {
        // A failure of an earlier change's poll does not use up this change's one log line.
        if (episode == episode_ && !current_.empty() && !failure_logged_) {
            failure_logged_ = true;
            append_log("PHONE_ACK_POLL_FAILED error=" + result.error);
        }
        schedule_poll();
        return;
    }
    const PhoneAckAnswer answer = read_phone_ack_answer(result.body);
    // The cursor is kept even when the answer belongs to an earlier episode, because the server
    // has already handed those messages out.
    if (!answer.last_id.empty()) last_id_ = answer.last_id;
    // Whatever poll brought it: the cursor has moved past it, and an acknowledgement names its
    // change, so one for the change watched now counts even from a poll of an earlier one.
    if (!current_.empty() &&
        std::find(answer.fingerprints.begin(), answer.fingerprints.end(), current_) != answer.fingerprints.end()) {
        const std::string fingerprint = current_;
        // stop() comes before the callback, so the controller sees the watch stopped and may start
        // watching another change from inside on_acknowledged.
        stop();
        if (on_acknowledged) on_acknowledged(fingerprint);
        return;
    }
    schedule_poll();
}

void PhoneAckWatch::clear_on_phone(const std::string& fingerprint) {
    if (!poster_ || clear_unsupported_ || !is_list_fingerprint(fingerprint)) return;
    const std::optional<PushTarget> target = ready_ntfy_target(store_);
    if (!target) return;
    // The server's address is masked for the log line now, on the UI thread; no acknowledgement
    // topic is involved, so nothing extra is hidden.
    run("push-clear", push_clear_request(*target, fingerprint), *target, "",
        [this, server = masked_url(target->url)](const Exchange& result) { finish_clear(result, server); });
}

void PhoneAckWatch::finish_clear(const Exchange& result, const std::string& server) {
    if (result.error.empty()) {
        // A successful exchange always carries a status, so the fallback 0 is not expected here.
        append_log("PUSH_CLEARED status=" + std::to_string(result.status.value_or(0)));
    } else if (result.status && is_push_clear_unsupported(*result.status)) {
        // An older server: it will not learn clears before the next start, so none is tried.
        if (!clear_unsupported_) {
            clear_unsupported_ = true;
            append_log("PUSH_CLEAR_UNSUPPORTED status=" + std::to_string(*result.status) + " server=" + server);
        }
    } else {
        append_log("PUSH_CLEAR_FAILED error=" + result.error);
    }
}

void PhoneAckWatch::run(std::string name, HttpPostRequest request, const PushTarget& target, std::string hidden,
                        std::function<void(const Exchange&)> done) {
    // Only a weak reference travels to the worker; the posted task checks it on the UI thread,
    // where the watch is destroyed, so the check and destruction cannot overlap.
    const std::weak_ptr<bool> alive = alive_;
    const auto hand_back = [alive, done, &ui = ui_](Exchange result) {
        ui.post([alive, done, result = std::move(result)] {
            if (!alive.expired()) done(result);
        });
    };
    // The worker holds its own share of the poster and copies of the request and addresses, so it
    // needs nothing from the watch while it runs.
    auto work = [hand_back, poster = poster_, request = std::move(request), url = target.url,
                 hidden = std::move(hidden)] { hand_back(exchange(*poster, request, url, hidden)); };
    try {
        if (start_thread_) {
            start_thread_(std::move(name), std::move(work));
        } else {
            start_worker_thread(std::move(name), std::move(work));
        }
    } catch (...) {
        // No thread: this request failed without reaching the network.
        hand_back(Exchange{std::nullopt, "", "Kein Thread f\xC3\xBCr die Anfrage: " + one_line(current_exception_message(), ERROR_MAX_BYTES)});
    }
}

}  // namespace quarn
