/*
 * Exercises the log writer. Entries get a time stamp on their first line and every line ends in CR
 * LF. Tray chatter is dropped, and network text is reduced to single fields or lines. The file
 * rotates once past its size limit, and clearing empties it in place. The LogTest fixture reads
 * the primary log file back and splits it into messages without their stamps, so tests compare
 * plain message lists. Threaded tests check that concurrent append_log calls keep each entry's
 * lines together and in each thread's order, also while clear_log_in_place runs.
 */
#include "storage/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "common/time_text.h"
#include "data_folder_fixture.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::files_below;
using testing::read_bytes;
using testing::write_bytes;

// The message of a line that starts with "YYYY-mm-dd HH:MM:SS ", or no value. (By hand: std::regex
// recurses per character and overflows the stack on a 1 MiB line.)
std::optional<std::string> stamped_message(std::string_view line) {
    // 'd' stands for any ASCII digit and every other pattern character must match exactly, so a
    // line shorter than the 20-byte pattern has no stamp.
    constexpr std::string_view PATTERN = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < PATTERN.size()) return std::nullopt;
    for (std::size_t i = 0; i < PATTERN.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (PATTERN[i] == 'd' ? !digit : line[i] != PATTERN[i]) return std::nullopt;
    }
    // The message is everything after the stamp and its trailing space.
    return std::string(line.substr(PATTERN.size()));
}

// Returns false for any LF not preceded by a CR, including an LF at the very start of the text.
bool every_line_feed_after_cr(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

class LogTest : public DataFolderTest {
protected:
    std::filesystem::path log_file() const { return folders_.data_dir() / path_from_utf8(LOG_FILE); }
    std::string log_text() const { return read_bytes(log_file()); }
    // The log's lines with their time stamps checked and removed; lines without one are kept whole.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        const std::string text = log_text();
        // Every entry ends in CR LF, so a log that is not empty must end with one.
        EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t end = text.find("\r\n", pos);
            // On a last line without CR LF, end is npos, and substr then takes the rest of the
            // text.
            const std::string line = text.substr(pos, end - pos);
            // Lines without a stamp are continuation lines of a multi-line entry; the leading "| "
            // lets tests tell them apart from messages.
            out.push_back(stamped_message(line).value_or("| " + line));
            pos = end == std::string::npos ? text.size() : end + 2;
        }
        return out;
    }
    void make_log_of_size(std::uintmax_t size) const {
        // size minus 2 filler bytes plus CR LF gives a file of exactly size bytes that ends in a
        // complete line, so no mend is added; size must be at least 2.
        std::string content(size - 2, 'x');
        content += "\r\n";
        write_bytes(log_file(), content);
    }
    std::vector<std::filesystem::path> rotated_files() const {
        std::vector<std::filesystem::path> out;
        // Rotated logs carry an 8-digit and a 6-digit stamp in their names; only such names
        // directly in the data folder are collected.
        const std::regex name(R"(quarn-faehre-tray-lite-\d{8}-\d{6}\.log)");
        if (!std::filesystem::is_directory(folders_.data_dir())) return out;
        for (const auto& entry : std::filesystem::directory_iterator(folders_.data_dir())) {
            if (std::regex_match(path_to_utf8(entry.path().filename()), name)) out.push_back(entry.path());
        }
        return out;
    }
};

// log_field turns separators into '_' so the value stays one field without spaces. log_text keeps
// spaces and other characters and only turns CR, LF and tab into spaces. Both replace an
// ill-formed byte with the replacement character.
TEST(LogFields, NetworkTextStaysOneFieldOrOneLine) {
    const struct {
        std::string text, field, free_text;
    } cases[] = {
        {"2026.06.01.1", "2026.06.01.1", "2026.06.01.1"},
        {"9 has_update=False", "9_has_update=False", "9 has_update=False"},
        {"a\r\nFAKE\tb", "a__FAKE_b", "a  FAKE b"},
        {"x\xC2\xA0y\xE2\x80\xA8z", "x_y_z", "x\xC2\xA0y\xE2\x80\xA8z"},  // no-break space, line separator
        {"a\xFF", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},                            // ill-formed UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(log_field(c.text), c.field);
        EXPECT_EQ(log_text(c.text), c.free_text);
    }
    // Long values are cut on a character boundary with a mark.
    std::string umlauts;
    for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";
    // 150 two-byte characters make 300 bytes. The cut keeps 196 bytes, which is 98 whole
    // characters, and adds a three-byte mark, 199 bytes in all.
    const std::string cut = log_field(umlauts);
    EXPECT_LE(cut.size(), LOG_FIELD_MAX_BYTES);
    EXPECT_EQ(cut, umlauts.substr(0, 196) + "\xE2\x80\xA6");
    // A value exactly LOG_FIELD_MAX_BYTES long is kept uncut and gets no mark.
    EXPECT_EQ(log_field(std::string(LOG_FIELD_MAX_BYTES, 'x')), std::string(LOG_FIELD_MAX_BYTES, 'x'));
}

TEST_F(LogTest, TrayChatterIsDroppedAndEverythingElseWritten) {
    struct Case {
        std::string message;
        bool written;
    } cases[] = {
        {"TRAY_HWND hwnd=123", false},
        {"TRAY_MENU_OPEN", false},
        {"TRAY_MENU_COMMAND command=toggle_pause", false},
        {"TRAY_ACTION_START action=show_window", false},
        {"TRAY_ACTION_DONE action=show_window", false},
        {"TRAY_QUEUE show_window", false},
        {"TRAY_DRAIN count=1", false},
        {"TRAY_MESSAGE lparam=513", false},
        {"ENSURE_TRAY_ICON registered=True visible=False error=0", false},
        {"TRAY_QUEUED_LATER", false},  // a plain prefix comparison
        {"TRAY_ACTION_FAILED command=show_window\nRuntimeError: kaputt", true},
        {"SHELL_NOTIFYICON_FAILED message=0 error=1008 cbSize=976", true},
        {"tray_queue show_window", true},  // case counts
        {" TRAY_QUEUE show_window", true},
        {"CHECK_DONE changed=False", true},
    };
    // The log is removed before each case, so whether it exists afterwards shows whether the
    // message was written; is_noisy_log_message must agree with that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::filesystem::remove(log_file());
        append_log(c.message);
        EXPECT_EQ(std::filesystem::exists(log_file()), c.written);
        EXPECT_EQ(is_noisy_log_message(c.message), !c.written);
    }
}

TEST_F(LogTest, EntryIsTimeStampedOnItsFirstLineOnlyWithCrLf) {
    append_log("START executable=C:\\Programme\\QUARN F\xC3\xA4hre\\QUARNDavodeTrayLite.exe");
    append_log("CHECK_FAILED reason=startup error=Zeit\xC3\xBC" "berschreitung\nError: Zeit\nsecond line");
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "START executable=C:\\Programme\\QUARN F\xC3\xA4hre\\QUARNDavodeTrayLite.exe",
                              "CHECK_FAILED reason=startup error=Zeit\xC3\xBC" "berschreitung",
                              "| Error: Zeit",
                              "| second line",
                          }));
    const std::string text = log_text();
    EXPECT_TRUE(every_line_feed_after_cr(text));
    // Four line breaks: one ending the first entry and three for the second entry's three lines.
    // The text must not begin with a UTF-8 byte-order mark.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(LogTest, FailureEntryPutsTheTrimmedReportBelowTheEvent) {
    // Trailing spaces and blank lines of the report are cut, and the report follows the event
    // after a single LF.
    EXPECT_EQ(failure_entry("CHECK_FAILED reason=scheduled error=boom", "Error: boom\n  raised at x:1 \n\n"),
              "CHECK_FAILED reason=scheduled error=boom\nError: boom\n  raised at x:1");
}

TEST_F(LogTest, TornLastLineIsMendedBeforeTheNextEntry) {
    // The file ends mid-line, so append_log must first close that line; the new entry then gets
    // its own stamped line.
    write_bytes(log_file(), "2026-05-25 07:04:09 CHECK_START reas");
    append_log("SHUTDOWN pid=1");
    EXPECT_EQ(messages(), (std::vector<std::string>{"CHECK_START reas", "SHUTDOWN pid=1"}));
}

TEST_F(LogTest, RotatesOnlyPastOneMebibyte) {
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool rotated;
    } cases[] = {
        {"exactly 1048576 bytes", MAX_LOG_BYTES, false},
        {"1048577 bytes", MAX_LOG_BYTES + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : rotated_files()) std::filesystem::remove(f);
        // At exactly MAX_LOG_BYTES the next entry is appended; one byte more moves the whole old
        // file to a rotated name first.
        make_log_of_size(c.size);
        append_log("CHECK_START reason=scheduled");
        const auto rotated = rotated_files();
        ASSERT_EQ(rotated.size(), c.rotated ? 1u : 0u);
        if (c.rotated) {
            // The rotated file keeps the old size unchanged, and the fresh log holds only the new
            // entry.
            EXPECT_EQ(std::filesystem::file_size(rotated[0]), c.size);
            EXPECT_EQ(messages(), std::vector<std::string>{"CHECK_START reason=scheduled"});
        } else {
            EXPECT_GT(std::filesystem::file_size(log_file()), c.size);
        }
    }
}

TEST_F(LogTest, RotationNameTakenLeavesTheEntryInTheOversizedFile) {
    make_log_of_size(MAX_LOG_BYTES + 10);
    // Occupy the rotated name of this second and the next few, whichever the rotation picks.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::filesystem::path> taken;
    // Stamps go down to the second, so occupying the names for now and the next four seconds
    // covers whatever second the rotation uses.
    for (int s = 0; s < 5; ++s) {
        const std::string stamp = format_file_stamp(to_local_time(now + std::chrono::seconds(s)));
        taken.push_back(folders_.data_dir() / path_from_utf8("quarn-faehre-tray-lite-" + stamp + ".log"));
        write_bytes(taken.back(), "earlier rotation\r\n");
    }
    append_log("CHECK_START reason=manual");
    // Rotation does not overwrite an earlier rotated file; the entry is appended to the oversized
    // log instead, which stays where it is.
    EXPECT_TRUE(log_text().ends_with(" CHECK_START reason=manual\r\n"));
    EXPECT_GT(std::filesystem::file_size(log_file()), MAX_LOG_BYTES + 10);
    for (const auto& f : taken) EXPECT_EQ(read_bytes(f), "earlier rotation\r\n");
}

TEST_F(LogTest, OnlyThePrimaryLogRotates) {
    folders_.block_data_folder();
    const auto legacy = folders_.program_dir() / path_from_utf8(LOG_FILE);
    write_bytes(legacy, std::string(MAX_LOG_BYTES + 1, 'x'));
    append_log("CHECK_START reason=manual");
    // The legacy copy ends in a bare 'x', so 2 bytes mend it. The entry then takes a 20-byte
    // stamp, the 25-byte message and 2 bytes of CR LF. There is no rotation even though the file
    // was past the limit.
    EXPECT_EQ(std::filesystem::file_size(legacy), MAX_LOG_BYTES + 1 + 2 + 20 + 25 + 2);  // mend, entry
    EXPECT_EQ(files_below(folders_.program_dir()), std::vector<std::string>{std::string(LOG_FILE)});
}

TEST_F(LogTest, EntriesFromManyThreadsNeverInterleave) {
    constexpr int THREADS = 8;
    constexpr int ENTRIES = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < ENTRIES; ++i) {
                append_log("WORKER thread=" + std::to_string(t) + " entry=" + std::to_string(i) +
                           "\nline two of " + std::to_string(t) + "/" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const std::vector<std::string> lines = messages();
    // Each entry has two lines, so 8 threads of 200 entries give 3200 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * ENTRIES * 2));
    std::vector<int> next(THREADS, 0);
    const std::regex first(R"(WORKER thread=(\d) entry=(\d+))");
    // Lines are read in pairs: an entry's second line must directly follow its first, and each
    // thread's entry numbers must rise by one from 0.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, first)) << lines[i];
        const int t = std::stoi(m[1].str());
        const int entry = std::stoi(m[2].str());
        EXPECT_EQ(entry, next[t]++);
        EXPECT_EQ(lines[i + 1], "| line two of " + m[1].str() + "/" + m[2].str());
    }
}

TEST_F(LogTest, ClearLeavesTheFirstEntryAloneInTheSameFile) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // no value: no log yet
    } cases[] = {
        {"no log yet", std::nullopt},
        {"entries", "2026-05-25 07:04:00 START executable=x\r\n2026-05-25 07:04:01 CHECK_DONE\r\n"},
        {"torn last line", "2026-05-25 07:04:00 CHECK_START reas"},
    };
    std::filesystem::create_directories(folders_.data_dir());  // the caller's part
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log_file());
        std::optional<std::ifstream> viewer;
        if (c.before) {
            write_bytes(log_file(), *c.before);
            viewer.emplace(log_file(), std::ios::binary);  // a reader holding the old file open
        }
        // clear_log_in_place must succeed even when there is no log yet and leave only its first
        // entry; a later append_log continues in that same file.
        ASSERT_TRUE(clear_log_in_place("LOG_CLEARED"));
        EXPECT_EQ(messages(), std::vector<std::string>{"LOG_CLEARED"});
        if (viewer) {
            // Emptied in place: the reader's open file is the log, not a file that lost its name.
            const std::string seen(std::istreambuf_iterator<char>(*viewer), {});
            EXPECT_EQ(seen, log_text());
        }
        append_log("CHECK_START reason=manual");
        EXPECT_EQ(messages(), (std::vector<std::string>{"LOG_CLEARED", "CHECK_START reason=manual"}));
    }
}

TEST_F(LogTest, ClearThatCannotEmptyTheLogChangesNothing) {
    // A folder in the log's place: nothing can be emptied, and the first entry must not go
    // anywhere else either (a legacy location would then hold "LOG_CLEARED" for a log never
    // cleared).
    write_bytes(log_file() / "inhalt.txt", "x");
    // clear_log_in_place reports failure instead of falling back, so the folder's content stays
    // and the parent folder gets no log.
    EXPECT_FALSE(clear_log_in_place("LOG_CLEARED"));
    EXPECT_EQ(read_bytes(log_file() / "inhalt.txt"), "x");
    EXPECT_EQ(files_below(folders_.parent_dir()), std::vector<std::string>{});
}

// Writers go on while the log is cleared. Every entry completed before the clearing began is gone,
// "LOG_CLEARED" is the first entry, and after it each writer's entries form an unbroken run up to
// its last one: nothing written after the clearing is lost, torn, or put before "LOG_CLEARED".
// Entries that were under way while it ran may fall on either side.
TEST_F(LogTest, ClearWhileThreadsWriteLosesNothingWrittenAfterIt) {
    constexpr int THREADS = 4;
    constexpr int AFTER = 60;  // entries each writer completes after the clearing returned
    std::array<std::atomic<int>, THREADS> done{};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t, &done, &stop] {
            // done[t] becomes i + 1 once entry i is complete, so it counts the entries this writer
            // has finished.
            for (int i = 0; !stop; ++i) {
                append_log("WORKER thread=" + std::to_string(t) + " entry=" + std::to_string(i) +
                           "\nline two of " + std::to_string(t) + "/" + std::to_string(i));
                done[t] = i + 1;
            }
        });
    }
    // Waits until each writer has finished at least the given count, but no longer than 60 seconds
    // in all, so a stuck writer fails the asserts instead of hanging the test.
    const auto wait_for_all = [&](const std::array<int, THREADS>& at_least) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int t = 0; t < THREADS; ++t) {
            while (done[t] < at_least[t] && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        }
    };
    // The writers are well under way before the clearing, so there are entries that must vanish.
    wait_for_all({20, 20, 20, 20});
    std::array<int, THREADS> before{};  // completed before the clearing began: must be gone
    for (int t = 0; t < THREADS; ++t) before[t] = done[t];
    const bool cleared = clear_log_in_place("LOG_CLEARED");
    std::array<int, THREADS> after{};  // from entry after[t] + 1 on, begun after it returned: must stay
    std::array<int, THREADS> wanted{};
    for (int t = 0; t < THREADS; ++t) {
        after[t] = done[t];
        // With after[t] = 25, for example, entry 25 may have been under way during the clearing
        // and entries 26 on began after it. The wait lasts until done reaches 86, when entry 85 is
        // complete, 60 entries later.
        wanted[t] = after[t] + 1 + AFTER;
    }
    wait_for_all(wanted);
    stop = true;
    for (auto& writer : writers) writer.join();
    ASSERT_TRUE(cleared);

    const std::vector<std::string> lines = messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "LOG_CLEARED");
    std::array<std::optional<int>, THREADS> first{};
    std::array<int, THREADS> next{};
    const std::regex entry(R"(WORKER thread=(\d) entry=(\d+))");
    // Index 0 is LOG_CLEARED, so entries are paired from index 1. Per thread the first survivor
    // may have any number, but every later one must follow it without a gap.
    for (std::size_t i = 1; i < lines.size(); i += 2) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, entry)) << "line " << i << ": " << lines[i];
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1], "| line two of " + m[1].str() + "/" + m[2].str());
        const int t = std::stoi(m[1].str());
        const int n = std::stoi(m[2].str());
        if (!first[t]) {
            first[t] = n;
        } else {
            EXPECT_EQ(n, next[t]) << "thread " << t << " skipped or repeated an entry";
        }
        next[t] = n + 1;
    }
    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        ASSERT_TRUE(first[t].has_value());
        // With before[t] = 20 and after[t] = 25, for example, the first surviving entry must lie
        // in 20..26, because entries 0..19 were complete before the clearing.
        EXPECT_GE(*first[t], before[t]) << "an entry completed before the clearing survived it";
        EXPECT_LE(*first[t], after[t] + 1) << "an entry begun after the clearing was lost";
        // The last number seen plus one must equal the final done count, so the writer's last
        // completed entry is in the log.
        EXPECT_EQ(next[t], done[t].load()) << "the last entries are missing";
    }
}

}  // namespace
}  // namespace quarn
