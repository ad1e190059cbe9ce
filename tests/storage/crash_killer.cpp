// The kill test: starts crash_writer again and again and kills it at random moments (SIGKILL
// natively, TerminateProcess on Windows), and after every kill checks what the writer left:
//
// - the state document is byte for byte the last save the writer reported or the one after it
//   (the save in progress, which may have replaced the file before the report was written);
// - every archive line is a whole record, in the order written, and every record the writer
//   reported is there; only the record in progress at a kill may be missing or torn, and a torn one
//   is only ever the last line, or a line of its own once a later append has followed it;
// - apart from the documents and the log, the data folder holds at most one temporary copy of the
//   state document (the one a kill interrupted, since the writer removes older ones at its start),
//   each named as the program names them, and nothing falls back to a legacy location.
//
// A last append through the library then shows that a torn tail ends up on a line of its own, and
// the archive reader finds exactly the whole records. Kill moments are random; the seed is printed
// and QUARN_KILL_SEED repeats a run, QUARN_KILL_ROUNDS changes the number of kills. Nothing here
// measures time: waits only pick the moment of a kill.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/program_documents.h"
#include "child_process.h"
#include "crash_records.h"
#include "data_folder_fixture.h"
#include "storage/archive.h"
#include "storage/files.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "storage/settings_store.h"
#include "storage/state.h"

namespace quarn {
namespace {

using testing::ChildProcess;
using testing::read_bytes;
using testing::TestFolders;

#if defined(_WIN32)
constexpr int DEFAULT_ROUNDS = 60;
constexpr const char* WRITER_NAME = "crash_writer.exe";
// Wine starts a process in tens of milliseconds; the random moments scale with it.
constexpr int START_WINDOW_US = 150000;
constexpr int STEP_WINDOW_US = 6000;
#else
constexpr int DEFAULT_ROUNDS = 300;
constexpr const char* WRITER_NAME = "crash_writer";
constexpr int START_WINDOW_US = 20000;
constexpr int STEP_WINDOW_US = 1500;
#endif

std::uint64_t environment_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// What the writer reported, from the complete lines of its progress file.
struct Progress {
    bool ready = false;
    std::optional<std::uint64_t> loaded;
    std::uint64_t saves = 0;
    std::optional<std::uint64_t> last_saved;
    std::uint64_t appends_begun = 0;
    std::uint64_t appends_done = 0;
};

Progress read_progress(const std::filesystem::path& file) {
    Progress progress;
    const std::string text = read_bytes(file);
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
        const std::string line = text.substr(pos, end - pos);
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::uint64_t number = std::strtoull(line.c_str() + space + 1, nullptr, 10);
        if (word == "ready") {
            progress.ready = true;
        } else if (word == "loaded") {
            progress.loaded = number;
        } else if (word == "saved") {
            ++progress.saves;
            progress.last_saved = number;
        } else if (word == "appending") {
            ++progress.appends_begun;
        } else if (word == "appended") {
            ++progress.appends_done;
        }
    }
    return progress;
}

void wait_for(std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    // Sleeps for the coarse part, busy-waits for the last two milliseconds: a sleep would round a
    // sub-millisecond moment up to a whole tick on Windows, and spinning for long would take the
    // processor from the writer.
    if (span > std::chrono::milliseconds(2)) std::this_thread::sleep_for(span - std::chrono::milliseconds(2));
    while (std::chrono::steady_clock::now() < until) {
    }
}

std::string read_from(const std::filesystem::path& file, std::uint64_t offset) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(offset));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Follows the archive file across kills. Lines, once ended by a line break, never change (the file
// is only appended to), so each is checked once; the unfinished tail is looked at after every kill.
class ArchiveChecker {
public:
    explicit ArchiveChecker(std::filesystem::path file) : file_(std::move(file)) {}

    // `reported[r]` is the number of appends run r reported done; every run up to the last has ended.
    void check(const std::vector<std::uint64_t>& reported) {
        const std::string bytes = read_from(file_, offset_);
        std::size_t pos = 0;
        for (std::size_t end; (end = bytes.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
            match_line(std::string_view(bytes).substr(pos, end - pos), reported);
            if (::testing::Test::HasFatalFailure()) return;
        }
        offset_ += pos;
        tail_ = bytes.substr(pos);
        check_tail(reported);
    }

    std::uint64_t whole_records() const { return whole_; }
    std::uint64_t torn_lines() const { return torn_; }
    const std::string& tail() const { return tail_; }
    std::uint64_t run() const { return run_; }
    std::uint64_t seq() const { return seq_; }

private:
    const std::string& line(std::uint64_t run, std::uint64_t seq) {
        const auto key = std::make_pair(run, seq);
        auto it = lines_.find(key);
        if (it == lines_.end()) {
            if (lines_.size() > 8) lines_.clear();
            it = lines_.emplace(key, testing::crash_record_line(run, seq)).first;
        }
        return it->second;
    }

    void match_line(std::string_view text, const std::vector<std::uint64_t>& reported) {
        for (;;) {
            ASSERT_LT(run_, reported.size()) << "a line beyond every record written, at byte " << offset_;
            const std::string& expected = line(run_, seq_);
            if (text == expected) {
                ++whole_;
                if (seq_++ == reported[run_]) next_run();  // the record in progress had been written whole
                break;
            }
            // Only the record in progress at a kill can be torn or missing; any other line is either
            // the whole record or a fault (a lost record, or two glued together).
            ASSERT_EQ(seq_, reported[run_])
                << "record " << testing::crash_record_name(run_, seq_)
                << " was reported written, but the line at byte " << offset_ << " is not it: "
                << text.substr(0, 120);
            if (!text.empty() && text.size() < expected.size() && expected.starts_with(text)) {
                ++torn_;  // the torn record of a kill, on a line of its own
                next_run();
                break;
            }
            next_run();  // that run ended without a record in progress; the line belongs to a later one
        }
    }

    void check_tail(const std::vector<std::uint64_t>& reported) {
        if (run_ == reported.size()) {
            // The last run's record in progress was written whole: nothing can follow it.
            EXPECT_EQ(tail_, "");
            return;
        }
        ASSERT_LT(run_, reported.size());
        ASSERT_GE(seq_, reported[run_]) << "records reported written are missing";
        for (std::uint64_t r = run_ + 1; r < reported.size(); ++r) {
            ASSERT_EQ(reported[r], 0u) << "records of run " << r << " reported written are missing";
        }
        if (tail_.empty()) return;
        // A torn record, perhaps followed by the first half of the line break the next append puts
        // before its own record.
        std::string_view torn = tail_;
        if (torn.ends_with('\r')) torn.remove_suffix(1);
        bool found = false;
        for (std::uint64_t r = run_; r < reported.size() && !found; ++r) {
            const std::string& expected = line(r, r == run_ ? seq_ : 0);
            found = !torn.empty() && expected.starts_with(torn);
        }
        EXPECT_TRUE(found) << "the unfinished last line is not the start of the record in progress: "
                           << torn.substr(0, 120);
    }

    void next_run() {
        ++run_;
        seq_ = 0;
    }

    std::filesystem::path file_;
    std::uint64_t offset_ = 0;  // up to here every line has been checked
    std::string tail_;
    std::uint64_t run_ = 0, seq_ = 0;  // the record the next line should be
    std::uint64_t whole_ = 0, torn_ = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> lines_;
};

// Where a kill should land: anywhere from the start, somewhere after an append began, somewhere
// after a save began, or while an append's bytes are going into the file (watched by its size), the
// moment that tears a record.
enum class Moment { any_time, in_append, in_save, in_append_write };
constexpr int MOMENTS = 4;

TEST(KillTest, StateAndArchiveSurviveKillsAtRandomMoments) {
    const std::uint64_t rounds = environment_number("QUARN_KILL_ROUNDS", DEFAULT_ROUNDS);
    const std::uint64_t seed = environment_number("QUARN_KILL_SEED", std::random_device{}());
    std::cout << "kill test: " << rounds << " rounds, QUARN_KILL_SEED=" << seed << std::endl;
    std::mt19937_64 random(seed);
    const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    const TestFolders folders;
    const bool late_last_call = testing::kill_may_finish_last_call();
    const std::filesystem::path writer = testing::this_program_folder() / WRITER_NAME;
    ASSERT_TRUE(std::filesystem::exists(writer)) << path_to_utf8(writer);
    const DataPaths paths = data_paths();
    const std::filesystem::path state_file = appdata_file(STATE_FILE);
    const std::filesystem::path archive_file = appdata_file(MESSAGE_ARCHIVE_FILE);
    ArchiveChecker archive(archive_file);

    std::vector<std::uint64_t> reported;  // appends reported done, per run
    std::uint64_t state_counter = 0;      // the counter of the state document on disk; 0: none yet
    std::map<std::string, std::uint64_t> token_run;  // temporary-name token -> the run that drew it
    std::set<std::string> temporaries_seen;          // a copy stays until a writer's start removes it
    struct {
        int at_report = 0, one_ahead = 0, temporary_left = 0, torn_after_kill = 0, late_save = 0;
        int moments[MOMENTS] = {};
    } seen;

    for (std::uint64_t run = 0; run < rounds; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", QUARN_KILL_SEED=" + std::to_string(seed));
        const std::filesystem::path progress_file =
            folders.root() / path_from_utf8("progress-" + std::to_string(run) + ".txt");
        const auto moment = static_cast<Moment>(uniform(0, MOMENTS - 1));
        std::error_code ignored;
        const std::uintmax_t archive_size_before = std::filesystem::file_size(archive_file, ignored);
        ++seen.moments[static_cast<int>(moment)];
        {
            ChildProcess child(writer, {paths.executable, paths.appdata_dir.parent_path(), progress_file,
                                        path_from_utf8(std::to_string(run))});
            // Wait for the step the kill should interrupt, then let a random span pass.
            int span_us = uniform(0, START_WINDOW_US);
            std::uint64_t steps = 0;
            if (moment == Moment::in_append) {
                steps = static_cast<std::uint64_t>(uniform(1, 3));
                span_us = uniform(0, STEP_WINDOW_US);
            } else if (moment == Moment::in_append_write) {
                steps = 1;
                span_us = uniform(0, 30);
            } else if (moment == Moment::in_save) {
                steps = static_cast<std::uint64_t>(uniform(0, 3));
                span_us = uniform(0, 2 * STEP_WINDOW_US);
            }
            for (;;) {
                const auto code = child.exit_code();
                ASSERT_FALSE(code) << "the writer ended by itself with " << *code;
                if (moment == Moment::any_time) break;
                const Progress progress = read_progress(progress_file);
                if (moment == Moment::in_save ? progress.ready && progress.appends_done >= steps
                                              : progress.appends_begun >= steps) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (moment == Moment::in_append_write) {
                // Until the file grows (or the append is over): the record's bytes are going in.
                for (;;) {
                    std::error_code ec;
                    const std::uintmax_t size = std::filesystem::file_size(archive_file, ec);
                    if (!ec && size != archive_size_before) break;
                    ASSERT_FALSE(child.exit_code()) << "the writer ended by itself";
                    if (read_progress(progress_file).appends_done >= steps) break;
                }
            }
            wait_for(std::chrono::microseconds(span_us));
            child.kill();
        }
        const Progress progress = read_progress(progress_file);
        reported.push_back(progress.appends_done);

        // The state the writer started from is the one this driver found after the previous kill,
        // unless the previous writer's last system call was the rename of a save and finished after
        // the driver had looked (see kill_may_finish_last_call): then it is one save further on.
        if (progress.loaded) {
            if (*progress.loaded == state_counter + 1 && late_last_call) {
                ++seen.late_save;
            } else {
                EXPECT_EQ(*progress.loaded, state_counter) << "the writer started from another state";
            }
        }
        // The state document: the last save reported, or the one in progress.
        const std::uint64_t last = progress.last_saved.value_or(progress.loaded.value_or(state_counter));
        std::uint64_t counter = 0;
        if (std::filesystem::exists(state_file)) {
            const std::string bytes = read_bytes(state_file);
            const auto document = parse_json(bytes);
            ASSERT_TRUE(document && document->is_object() && (*document)["counter"].is_number_unsigned())
                << "the state document is not a whole document: " << bytes.substr(0, 120);
            counter = (*document)["counter"].get<std::uint64_t>();
            ASSERT_EQ(bytes, testing::crash_state_bytes(counter)) << "state document of save " << counter;
            EXPECT_EQ(load_state(), testing::crash_state(counter));
        }
        ASSERT_TRUE(counter == last || counter == last + 1)
            << "the state document holds save " << counter << ", the writer last reported " << last;
        ++(counter == last ? seen.at_report : seen.one_ahead);
        state_counter = counter;

        // The data folder: the documents, the log, and at most the one temporary copy a kill
        // interrupted; nothing went to a legacy location.
        int temporaries = 0;
        for (const auto& name : testing::files_below(folders.data_dir())) {  // none before the first start
            if (name == STATE_FILE || name == MESSAGE_ARCHIVE_FILE || name.ends_with(".log")) continue;
            const auto document = temporary_copy_document(name);
            ASSERT_TRUE(document && *document == STATE_FILE) << "unexpected file in the data folder: " << name;
            ++temporaries;
            if (!temporaries_seen.insert(name).second) continue;  // left by an earlier run, seen then
            // "<state>.<token>-<n>.tmp": each process draws its own token, so that a new process
            // never collides with a copy an earlier one left.
            const std::string token = name.substr(STATE_FILE.size() + 1, 8);
            const auto [it, inserted] = token_run.emplace(token, run);
            EXPECT_TRUE(inserted || it->second == run)
                << "runs " << it->second << " and " << run << " drew the same token " << token;
        }
        if (progress.ready) {
            EXPECT_LE(temporaries, 1) << "stale temporary copies were not removed at the writer's start";
        }
        if (temporaries > 0) ++seen.temporary_left;
        EXPECT_TRUE(testing::files_below(folders.parent_dir()).empty()) << "a document went to a legacy location";

        // The archive.
        archive.check(reported);
        if (::testing::Test::HasFatalFailure()) return;
        if (!archive.tail().empty()) ++seen.torn_after_kill;
    }

    // The next append after the last kill: any torn tail gets its line break, and the new record a
    // line of its own.
    const MemorySettingsStore settings;
    append_message_archive(settings, testing::CRASH_CHECKED_AT, testing::crash_record_items(rounds, 0),
                           testing::crash_record_fingerprint(rounds, 0));
    reported.push_back(1);
    archive.check(reported);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(archive.tail(), "");
    EXPECT_EQ(archive.run(), rounds);
    EXPECT_EQ(archive.seq(), 1u);
    // The program's own reader skips the torn lines and finds every whole record, one notice each.
    EXPECT_EQ(load_archived_messages().size(), archive.whole_records());

    // What the program does at its next start removes the last temporary copy too.
    remove_stale_temporary_files(is_program_document_name);
    for (const auto& entry : std::filesystem::directory_iterator(folders.data_dir())) {
        EXPECT_FALSE(temporary_copy_document(path_to_utf8(entry.path().filename())))
            << path_to_utf8(entry.path());
    }

    std::cout << "kills: " << rounds << " (any time " << seen.moments[0] << ", in an append " << seen.moments[1]
              << ", in a save " << seen.moments[2] << ", as an append's bytes go in " << seen.moments[3] << ")\n"
              << "state document at the last reported save: " << seen.at_report
              << ", one save ahead of the report: " << seen.one_ahead << "\n"
              << "kills that left a temporary copy: " << seen.temporary_left << "\n"
              << "saves that landed after the kill was reported: " << seen.late_save << "\n"
              << "kills that left a torn last record: " << seen.torn_after_kill
              << ", torn records later on a line of their own: " << archive.torn_lines() << "\n"
              << "whole records: " << archive.whole_records() << std::endl;
}

}  // namespace
}  // namespace quarn
