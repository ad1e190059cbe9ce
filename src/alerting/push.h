#pragma once
// Notices on the phone: the program sends what a check pass found (new, changed and withdrawn
// notices) and the failing-site episode with its recovery to a push receiver, an ntfy server or
// any web hook that takes JSON. Configured by "PushUrl" and "PushFormat" in the settings key, read
// at each use and never written; with no PushUrl nothing is sent.
//
// The address may carry a secret (a topic name, a token in the query), so it only ever appears
// masked to scheme and host (masked_url) in the log, a box, the status line or the error report.

#include <string>
#include <string_view>

#include "monitor/http_post.h"
#include "storage/settings_store.h"

namespace quarn {

// The time limit of one delivery attempt, in seconds.
inline constexpr int PUSH_TIMEOUT_SECONDS = 20;

// "scheme://host[:port]" of an http or https address (the scheme and host in lower case), without
// user information, path, query or fragment; "" when `url` cannot be parsed as such an address.
std::string masked_url(std::string_view url);

struct PushTestResult {
    bool ok = false;
    std::string text;  // the German text for the box
};

// Reads the push configuration, sends one test message synchronously (one attempt, no retries,
// PUSH_TIMEOUT_SECONDS) and logs "PUSH_SENT event=test status=..." or "PUSH_FAILED event=test
// attempt=1 error=...". Returns the box text: "Testnachricht gesendet an {masked}.", "Testnachricht
// konnte nicht gesendet werden: {reason}" or "Kein Push-Ziel eingerichtet (Registry-Wert PushUrl).".
// Blocks: call it where waiting is fine (the --push-test entry before any window exists).
PushTestResult run_push_test(const SettingsStore& store, HttpPoster& poster);

}  // namespace quarn
