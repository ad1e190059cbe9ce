#pragma once
// What the tray icon tells the user besides blinking: a Windows notification when a check pass finds
// new or changed notices, and the watch going blind — failed check passes in a row, counted per
// episode, announced once when their number reaches the configured threshold (tooltip, log line,
// notification) and once more when a pass succeeds again.
//
// Portable and UI-thread only: the controller feeds the check outcomes in and applies the steps
// that come back to the tray icon and the log.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "monitor/notice.h"

namespace quarn {

// What Windows holds of a notification and a tooltip, in UTF-16 units without the closing NUL
// (szInfoTitle, szInfo and szTip of NOTIFYICONDATAW).
inline constexpr std::size_t NOTIFICATION_TITLE_UNITS = 63;
inline constexpr std::size_t NOTIFICATION_TEXT_UNITS = 255;
inline constexpr std::size_t TRAY_TIP_UNITS = 127;

struct TrayNotification {
    std::string title;
    std::string text;  // lines separated by "\n"
    friend bool operator==(const TrayNotification&, const TrayNotification&) = default;
};

// "Neue QUARN-Meldung" with the notice's title, or "{n} neue QUARN-Meldungen" with the first
// notice's title and "und {n-1} weitere". `notices` is not empty.
TrayNotification new_notices_notification(const std::vector<NoticeItem>& notices);

// The tooltip while the watch is blind.
std::string failing_tray_tip(std::string_view since);

// Failed check passes in a row. The count lives in memory only.
class FailureWatch {
public:
    // What a check outcome asks the controller to do; empty members ask for nothing.
    struct Step {
        std::optional<std::string> log;
        std::optional<std::string> tip;
        std::optional<TrayNotification> notification;
    };

    // A failed pass at `at` ("%Y-%m-%d %H:%M:%S") with its one-line `error`. `threshold` is the
    // number of failures in a row that makes the watch count as blind; 0 or less never does. The
    // first time an episode reaches it, the step carries the log line, the failing tooltip and the
    // notification; every other failure asks for nothing.
    Step failed(std::string_view at, std::string_view error, std::int64_t threshold);
    // A successful pass that checked at `checked_at`: ends the episode. After an announced episode
    // the step carries the recovery's log line, the program's own tooltip and the notification;
    // an episode that never reached the threshold ends silently.
    Step succeeded(std::string_view checked_at);

    std::int64_t failures() const { return failures_; }
    bool announced() const { return announced_; }

private:
    std::int64_t failures_ = 0;
    std::string since_;
    bool announced_ = false;
};

}  // namespace quarn
