// The kill test's writer, started and killed again and again by crash_killer:
//
//   crash_writer PROGRAM_FILE LOCAL_APP_DATA PROGRESS_FILE RUN
//
// points the program's folders where the program would have them for PROGRAM_FILE and
// LOCAL_APP_DATA, removes stale temporary copies as the program does at start, and then saves the
// state document (through StateStore, as the program does) and appends archive records (through
// append_message_archive) in turn, counting both. PROGRESS_FILE gets one line per step, written and
// flushed on its own: "ready REMOVED", "loaded COUNTER" (the state it starts from), "saved COUNTER"
// and "appended SEQ" only after the step has returned, "appending SEQ" just before an append begins
// (so that the driver can aim a kill at it). A line in that file therefore never claims more than
// was done, and a kill between a step and its line leaves the step one ahead of the file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_documents.h"
#include "crash_records.h"
#include "storage/archive.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "storage/settings_store.h"
#include "storage/state_store.h"

namespace quarn {
namespace {

// Enough for any kill moment the driver picks; beyond it the writer only waits to be killed, so
// that a driver held up for long never lets the archive grow without bound.
constexpr std::uint64_t MAX_STEPS = 200;

int run(const std::vector<std::filesystem::path>& args) {
    if (args.size() != 4) {
        std::cerr << "usage: crash_writer PROGRAM_FILE LOCAL_APP_DATA PROGRESS_FILE RUN\n";
        return 2;
    }
    set_data_paths(make_data_paths(args[0], path_to_utf8(args[1])));
    const std::uint64_t run_number = std::stoull(path_to_utf8(args[3]));
    std::ofstream progress(args[2], std::ios::binary | std::ios::app);
    if (!progress) {
        std::cerr << "crash_writer: cannot open the progress file\n";
        return 2;
    }
    const auto report = [&progress](const std::string& line) {
        progress << line << '\n' << std::flush;  // reaches the operating system before the next step
    };

    const auto removed = remove_stale_temporary_files(is_program_document_name);
    report("ready " + std::to_string(removed.size()));

    StateStore store;
    store.load();
    std::uint64_t counter = store.read([](const StateDocument& document) -> std::uint64_t {
        const auto it = document.find("counter");
        return it != document.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    });
    report("loaded " + std::to_string(counter));
    const MemorySettingsStore settings;
    for (std::uint64_t seq = 0; seq < MAX_STEPS; ++seq) {
        ++counter;
        store.change_and_save([counter](StateDocument& document) { document = testing::crash_state(counter); });
        report("saved " + std::to_string(counter));

        report("appending " + std::to_string(seq));
        append_message_archive(settings, testing::CRASH_CHECKED_AT, testing::crash_record_items(run_number, seq),
                               testing::crash_record_fingerprint(run_number, seq));
        report("appended " + std::to_string(seq));
    }
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 3;  // not killed: the driver reports this as a failure
}

}  // namespace
}  // namespace quarn

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    return quarn::run(std::vector<std::filesystem::path>(argv + 1, argv + argc));
}
#else
int main(int argc, char** argv) {
    return quarn::run(std::vector<std::filesystem::path>(argv + 1, argv + argc));
}
#endif
