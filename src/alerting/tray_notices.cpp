/*
 * Builds the texts the tray shows for new notices and for failing checks, and tracks failed check
 * passes in a row. FailureWatch carries one episode across calls: failed() notes when the first
 * failure happened, counts each one and announces once at the threshold. succeeded() reports a
 * recovery only after an announced episode, then resets the count, the start time and the
 * announced flag. Every text is fitted to the UTF-16 size Windows holds, with control characters
 * turned into spaces first.
 */
#include "alerting/tray_notices.h"

#include "common/app_info.h"
#include "common/text.h"

namespace quarn {
namespace {

// `first` cut so that "{first}\n{second}" fits the notification's text; `second` is short and ours.
std::string two_lines(std::string_view first, std::string_view second) {
    // For "und 2 weitere" (13 units) the line break makes 14, so the first title keeps at most 255
    // - 14 = 241 units.
    const std::size_t second_units = second.size() + 1;  // ASCII, plus the line break
    return fit_utf16(control_characters_to_spaces(first), NOTIFICATION_TEXT_UNITS - second_units) + "\n" + std::string(second);
}

}  // namespace

TrayNotification new_notices_notification(const std::vector<NoticeItem>& notices) {
    const std::string first = notices.empty() ? std::string() : notices.front().title;
    if (notices.size() <= 1) {
        return {"Neue QUARN-Meldung", fit_utf16(control_characters_to_spaces(first), NOTIFICATION_TEXT_UNITS)};
    }
    return {std::to_string(notices.size()) + " neue QUARN-Meldungen",
            two_lines(first, "und " + std::to_string(notices.size() - 1) + " weitere")};
}

std::string failing_tray_tip(std::string_view since) {
    return fit_utf16(std::string(APP_NAME) + " - Pr\xC3\xBC" "fung fehlgeschlagen seit " + std::string(since),
                     TRAY_TIP_UNITS);
}

FailureWatch::Step FailureWatch::failed(std::string_view at, std::string_view error, std::int64_t threshold) {
    // Only the first failure of an episode sets the start time; later failures leave it as it is.
    if (failures_ == 0) since_ = std::string(at);
    ++failures_;
    Step step;
    // With threshold 3, only the third failure in a row yields a filled step; once announced,
    // every later failure returns an empty one.
    if (announced_ || threshold <= 0 || failures_ < threshold) return step;
    announced_ = true;
    const std::string count = std::to_string(failures_);
    step.log = "CHECK_FAILING since=" + since_ + " count=" + count;
    step.tip = failing_tray_tip(since_);
    // The error is the program's own one-line message; it is cut, never the sentence before it.
    const std::string sentence = "Seit " + since_ + " sind " + count + " Pr\xC3\xBC" "fungen fehlgeschlagen.";
    step.notification = TrayNotification{
        "QUARN-Seite nicht erreichbar",
        fit_utf16(sentence + "\n" + control_characters_to_spaces(error), NOTIFICATION_TEXT_UNITS)};
    return step;
}

FailureWatch::Step FailureWatch::succeeded(std::string_view checked_at) {
    Step step;
    if (announced_) {
        step.log = "CHECK_RECOVERED failures=" + std::to_string(failures_);
        step.tip = std::string(APP_NAME);
        step.notification = TrayNotification{"QUARN-Seite wieder erreichbar",
                                              "Letzte Pr\xC3\xBC" "fung: " + std::string(checked_at)};
    }
    failures_ = 0;
    since_.clear();
    announced_ = false;
    return step;
}

}  // namespace quarn
