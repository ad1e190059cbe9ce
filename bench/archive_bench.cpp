// Opening the archive window after a year of checks: about 2,300 records of 20 notices each with
// their full detail texts, roughly 100 MB. The window loads and merges the whole file, formats the
// text listing and writes the HTML page, all on the UI thread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "storage/archive.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

constexpr int RECORD_COUNT = 2300;  // a year at the default interval of 231 minutes
constexpr int NOTICES_PER_PAGE = 20;
constexpr int RECORDS_PER_NEW_NOTICE = 5;   // a new notice every few passes, so each stays ~16 days
constexpr std::size_t DETAIL_BYTES = 2100;  // a typical detail page's text

const char* const SENTENCES[] = {
    "Wegen der erwarteten Windstärke 9 entfallen heute alle Abfahrten ab 12:00 Uhr.",
    "Bitte beachten Sie die geänderten Abfahrtszeiten am Anleger Quarnsiel.",
    "Fahrgäste mit gebuchten Tickets werden auf die nächste mögliche Fahrt umgebucht.",
    "Der Fußweg zum Anleger Oldemoor wird erneuert; bitte folgen Sie der Umleitung.",
    "Wegen des niedrigen Wasserstands verschieben sich die tidenabhängigen Fahrten.",
    "Tickets erhalten Sie bis auf Weiteres am Schalter im Hafengebäude.",
    "Für Rückfragen erreichen Sie unser Servicecenter täglich von 8 bis 18 Uhr.",
    "Wir bitten um Verständnis für die Unannehmlichkeiten.",
    "Die Gepäckannahme schließt 45 Minuten vor der Abfahrt.",
    "Fahrzeuge über 2,10 m Höhe melden sich bitte vorab beim Verladepersonal.",
};
const char* const CATEGORIES[] = {"Fahrplanänderungen", "Service", "Baumaßnahmen", "Tidenabhängige Fahrten",
                                  ""};

std::string two(int n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

// Notice `id` of the year: published about every 19 hours; a few lack a link or a readable date,
// and the text of a running notice is revised now and then.
NoticeItem notice(int id, int revision) {
    using namespace std::chrono;
    const year_month_day day{sys_days{2025y / January / 1} + days{id * 4 / 5}};
    NoticeItem item;
    item.date = id % 41 == 7 ? "demnächst"
                             : two(static_cast<int>(unsigned(day.day()))) + "." +
                                   two(static_cast<int>(unsigned(day.month()))) + "." +
                                   std::to_string(int(day.year()));
    item.time = two(6 + id % 14) + ":" + two(id * 7 % 60);
    item.category = CATEGORIES[id % std::size(CATEGORIES)];
    item.title = "Meldung " + std::to_string(id) + ": " + SENTENCES[id % std::size(SENTENCES)];
    if (id % 25 != 3) {
        item.url = "http://127.0.0.1:8765/news-service/aktuelle-meldungen/meldung-" + std::to_string(id);
    }
    std::string detail = "Stand: Version " + std::to_string(revision) + "\n";
    for (int s = id; detail.size() < DETAIL_BYTES; ++s) {
        detail += SENTENCES[s % std::size(SENTENCES)];
        detail += s % 3 == 0 ? "\n" : " ";
    }
    item.detail = std::move(detail);
    return item;
}

// A data folder of its own holding the year's archive, made once for all benchmarks.
class YearArchive {
public:
    YearArchive() {
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() /
                path_from_utf8("quarn-archive-bench-" + std::to_string(random()));
        std::filesystem::create_directories(root_);
        set_data_paths(
            make_data_paths(root_ / "Programm" / "QUARNDavodeTrayLite.exe", path_to_utf8(root_ / "Lokal")));
        std::filesystem::create_directories(appdata_dir());

        // Written line by line, so that the generator itself never holds the whole file in memory.
        const auto file = appdata_file(MESSAGE_ARCHIVE_FILE);
        std::ofstream out(file, std::ios::binary);
        for (int r = 0; r < RECORD_COUNT; ++r) {
            ArchiveRecord record;
            const int minutes = r * 231;
            char checked_at[32];
            std::snprintf(checked_at, sizeof checked_at, "2025-%02d-%02d %02d:%02d:%02d",
                          1 + minutes / 43200 % 12, 1 + minutes / 1440 % 28, minutes / 60 % 24, minutes % 60,
                          r % 60);
            record.checked_at = checked_at;
            record.source = "http://127.0.0.1:8765/news-service/aktuelle-meldungen";
            record.fingerprint = std::string(64, "0123456789abcdef"[r % 16]);
            const int newest = r / RECORDS_PER_NEW_NOTICE + NOTICES_PER_PAGE;
            for (int id = newest; id > newest - NOTICES_PER_PAGE; --id) {
                record.items.push_back(notice(id, (r - id) / 40));
            }
            const std::string line = to_crlf(archive_record_line(record));
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        out.close();
        bytes_ = static_cast<std::int64_t>(std::filesystem::file_size(file));
    }
    YearArchive(const YearArchive&) = delete;
    YearArchive& operator=(const YearArchive&) = delete;
    ~YearArchive() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::int64_t bytes() const { return bytes_; }

private:
    std::filesystem::path root_;
    std::int64_t bytes_ = 0;
};

const YearArchive& year_archive() {
    static const YearArchive archive;
    return archive;
}

void report(benchmark::State& state, std::size_t entries) {
    state.SetBytesProcessed(state.iterations() * year_archive().bytes());
    state.counters["file_MB"] = static_cast<double>(year_archive().bytes()) / 1e6;
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_LoadArchivedMessages(benchmark::State& state) {
    year_archive();
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto messages = load_archived_messages();
        entries = messages.size();
        benchmark::DoNotOptimize(messages.data());
    }
    report(state, entries);
}
BENCHMARK(BM_LoadArchivedMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the archive window does: one load for both the text and the page.
void BM_ArchiveWindow(benchmark::State& state) {
    year_archive();
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto messages = load_archived_messages();
        const std::string text = format_message_archive_text(messages);
        const auto page = generate_message_archive_html(messages);
        entries = messages.size();
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(page);
    }
    report(state, entries);
}
BENCHMARK(BM_ArchiveWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the argument-less page generator, which reads the file a second time.
void BM_ArchiveWindowLoadingTwice(benchmark::State& state) {
    year_archive();
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto messages = load_archived_messages();
        const std::string text = format_message_archive_text(messages);
        const auto page = generate_message_archive_html();
        entries = messages.size();
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(page);
    }
    report(state, entries);
}
BENCHMARK(BM_ArchiveWindowLoadingTwice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarn
