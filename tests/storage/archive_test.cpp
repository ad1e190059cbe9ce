/*
 * Tests the message archive: appends write one canonical JSON record per line, ending in CR LF, to
 * the first of several folders that accepts the file, and loads read the copy chosen among them
 * and merge its notices by key. Loading ignores any line that is not a complete, well-formed
 * record, reads every kind of line boundary, replaces ill-formed UTF-8, and gives the same result
 * whatever the read chunk size. The merged notices are sorted by publication time, newest first,
 * with undated ones last in first-appearance order. The same list then feeds the plain-text
 * listing and the generated HTML page, whose escaping, link rules and layout are checked here.
 */
#include "storage/archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "data_folder_fixture.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::read_bytes;
using testing::write_bytes;

// The fixture stores this address as ListUrl, so every record written by an append carries it as
// its source until a test changes the setting.
constexpr std::string_view LIST_URL = "http://127.0.0.1:8765/news-service/aktuelle-meldungen";

// The parameters run date, time, title, url, detail, category, but NoticeItem takes them as date,
// time, category, title, url, detail, which is why the braces below reorder them.
NoticeItem notice(std::string date, std::string time, std::string title, std::string url,
                  std::string detail = "Text", std::string category = "Service") {
    return NoticeItem{std::move(date),  std::move(time), std::move(category),
                      std::move(title), std::move(url),  std::move(detail)};
}

// One record line as the program stores it (CR LF).
std::string record(std::string checked_at, std::vector<NoticeItem> items) {
    // archive_record_line ends the line with a bare LF, as the boundary tests below show by
    // popping it, and to_crlf turns that into the CR LF the program writes; the fingerprint is
    // always "f" here.
    return to_crlf(archive_record_line(
        ArchiveRecord{std::move(checked_at), std::string(LIST_URL), "f", std::move(items)}));
}

// "title @ archived_checked_at" per entry, in result order.
std::vector<std::string> summary(const std::vector<ArchivedMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        // A record without a usable checked_at leaves archived_checked_at empty, so such entries
        // show up as "Title @ " with nothing after the at sign.
        out.push_back(std::string(m.field("title")) + " @ " + m.archived_checked_at);
    }
    return out;
}

// Everything an entry holds, for comparing two loads.
std::vector<std::string> contents(const std::vector<ArchivedMessage>& messages) {
    std::vector<std::string> out;
    // The whole notice goes through canonical_json, so members the program does not know, such as
    // "extra", take part in the comparison too.
    for (const auto& m : messages) out.push_back(canonical_json(m.notice) + " @ " + m.archived_checked_at);
    return out;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    // The search resumes one byte after each hit, so overlapping matches are counted: "aa" occurs
    // twice in "aaa".
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

bool every_line_feed_after_cr(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A LF at the very start, or one that follows any byte other than CR, fails the check; a
        // lone CR passes, and empty text counts as true.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

class ArchiveTest : public DataFolderTest {
protected:
    // Set before each test body runs, so that appends made without any setup still record a
    // source.
    ArchiveTest() { store_.reg_set("ListUrl", std::string(LIST_URL)); }

    // The data folder is the first place that appends try and the copy the loading tests write to.
    std::filesystem::path archive_file() const {
        return folders_.data_dir() / path_from_utf8(MESSAGE_ARCHIVE_FILE);
    }
    std::filesystem::path page_file() const {
        return folders_.data_dir() / path_from_utf8(MESSAGE_ARCHIVE_HTML_FILE);
    }
    // The log file always lives in the data folder, even when the archive line ended up in another
    // folder.
    std::string log_text() const { return read_bytes(folders_.data_dir() / path_from_utf8(LOG_FILE)); }
    void write_archive(std::string_view bytes) const { write_bytes(archive_file(), bytes); }

    MemorySettingsStore store_;
};

// ---------------------------------------------------------------------------------------------
// Appending

TEST_F(ArchiveTest, AppendWritesCanonicalLinesWithTheListUrlConfiguredAtThatMoment) {
    // The first notice mixes markup characters, a query string, a quote and a line break in its
    // detail to show what the writer escapes and what it keeps raw.
    const std::vector<NoticeItem> items = {
        notice("25.05.2026", "07:00", "Fähre <fällt> aus", "http://127.0.0.1:8765/a?x=1&y=2",
               "Zeile 1\nZeile \"2\"", "Fahrplanänderungen"),
        notice("24.05.2026", "18:30", "Zweite", "http://127.0.0.1:8765/b", "", ""),
    };
    append_message_archive(store_, "2026-05-25 07:04:09", items, "abc123");
    // Changing the setting between the two appends shows that each record takes ListUrl as it
    // stands at the moment of writing.
    store_.reg_set("ListUrl", std::string("http://127.0.0.1:9999/andere-liste"));
    // An empty item list still writes a record, with count 0 and an empty items array.
    append_message_archive(store_, "2026-05-25 11:00:00", {}, "e3b0");

    // Keys come out sorted, separated by ", " and ": "; umlauts, "<", ">" and "&" stay raw, while
    // only quotes and the line break are escaped.
    EXPECT_EQ(
        read_bytes(archive_file()),
        "{\"checked_at\": \"2026-05-25 07:04:09\", \"count\": 2, \"fingerprint\": \"abc123\", \"items\": ["
        "{\"category\": \"Fahrplanänderungen\", \"date\": \"25.05.2026\", \"detail\": \"Zeile 1\\nZeile "
        "\\\"2\\\"\", \"time\": \"07:00\", \"title\": \"Fähre <fällt> aus\", \"url\": "
        "\"http://127.0.0.1:8765/a?x=1&y=2\"}, "
        "{\"category\": \"\", \"date\": \"24.05.2026\", \"detail\": \"\", \"time\": \"18:30\", \"title\": "
        "\"Zweite\", \"url\": \"http://127.0.0.1:8765/b\"}], "
        "\"source\": \"http://127.0.0.1:8765/news-service/aktuelle-meldungen\"}\r\n"
        "{\"checked_at\": \"2026-05-25 11:00:00\", \"count\": 0, \"fingerprint\": \"e3b0\", \"items\": [], "
        "\"source\": \"http://127.0.0.1:9999/andere-liste\"}\r\n");

    // Each successful append logs the full path it wrote to, the item count and the fingerprint,
    // ending the line with CR LF.
    const std::string log = log_text();
    EXPECT_NE(
        log.find(" ARCHIVE_WRITE path=" + path_to_utf8(archive_file()) + " count=2 fingerprint=abc123\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(" count=0 fingerprint=e3b0\r\n"), std::string::npos) << log;
}

// The places are tried in the order data folder, program folder, parent, dist; the first one that
// opens the file takes the line.
TEST(ArchiveAppendPlaces, LineGoesToTheFirstPlaceThatTakesItOrTheFailureIsLogged) {
    struct Case {
        const char* name;
        // With 1 the data folder refuses and the line lands in the program folder; with 4 every
        // place refuses.
        int blocked;  // how many of data folder, program folder, parent, dist refuse the file
    } cases[] = {{"data folder", 0}, {"program folder", 1}, {"all refuse", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TestFolders folders;
        const std::filesystem::path places[] = {folders.data_dir(), folders.program_dir(),
                                                folders.parent_dir(), folders.dist_dir()};
        // A folder where the file should be cannot be opened for appending.
        for (int i = 0; i < c.blocked; ++i) {
            // A directory with the archive file's name blocks that place, because a directory
            // cannot be opened for appending.
            std::filesystem::create_directories(places[i] / path_from_utf8(MESSAGE_ARCHIVE_FILE));
        }
        MemorySettingsStore store;
        append_message_archive(store, "2026-05-25 07:04:09", {notice("25.05.2026", "07:00", "T", "u")}, "fp");

        const std::string log = read_bytes(folders.data_dir() / path_from_utf8(LOG_FILE));
        if (c.blocked == 4) {
            EXPECT_NE(log.find(" ARCHIVE_WRITE_FAILED\r\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("ARCHIVE_WRITE path="), std::string::npos) << log;
            // Nothing can be loaded, which shows that no place kept the line after the failure was
            // logged.
            EXPECT_TRUE(load_archived_messages().empty());
        } else {
            // places[c.blocked] is the first folder that was not blocked, so it is the one
            // expected to hold the line.
            const auto file = places[c.blocked] / path_from_utf8(MESSAGE_ARCHIVE_FILE);
            EXPECT_NE(log.find(" ARCHIVE_WRITE path=" + path_to_utf8(file) + " count=1 fingerprint=fp\r\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(summary(load_archived_messages()), std::vector<std::string>{"T @ 2026-05-25 07:04:09"});
        }
    }
}

// 6 threads each make 15 appends, giving 90 lines that must all come out whole and separate.
TEST_F(ArchiveTest, ConcurrentAppendsNeverInterleave) {
    constexpr int THREADS = 6;
    constexpr int APPENDS = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this, t] {
            // Long lines, so that unserialized writes would be split and mixed.
            const std::string detail(200000, static_cast<char>('a' + t));
            for (int i = 0; i < APPENDS; ++i) {
                // Ids such as "3-7" are used as title, url and fingerprint, so no two notices
                // share a key and none of them merge on load.
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                append_message_archive(store_, "2026-05-25 07:04:09",
                                       {notice("25.05.2026", "07:00", id, "http://127.0.0.1/" + id, detail)},
                                       id);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const std::string bytes = read_bytes(archive_file());
    // With the last line ending in CR LF, every line has a terminator, so the find below never
    // returns npos.
    ASSERT_TRUE(bytes.ends_with("\r\n"));
    EXPECT_TRUE(every_line_feed_after_cr(bytes));
    std::set<std::string> seen;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", pos);
        // The line runs from pos up to, but not including, its CR; any interleaved write would
        // leave a line that does not parse as an object.
        const auto line = parse_json(std::string_view(bytes).substr(pos, end - pos));
        ASSERT_TRUE(line && line->is_object()) << "line at byte " << pos;
        const Json& item = (*line)["items"][0];
        // The title's first digit is the thread number: for "3-7", '3' minus '0' gives 3, and 'a'
        // plus 3 gives 'd', the letter that thread filled its detail with.
        const char thread_letter = static_cast<char>('a' + (item["title"].get<std::string>()[0] - '0'));
        // A detail holding a letter from another thread would mean bytes from two writes got mixed
        // inside one line.
        EXPECT_EQ(item["detail"].get<std::string>(), std::string(200000, thread_letter));
        seen.insert(item["title"].get<std::string>());
        // Skips the two bytes of CR LF to reach the start of the next line.
        pos = end + 2;
    }
    // 90 distinct titles show that no append was lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * APPENDS));
    EXPECT_EQ(load_archived_messages().size(), static_cast<std::size_t>(THREADS * APPENDS));
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(ArchiveTest, MergeKeepsTheFirstPlaceAndTheLastRecordsTextAndTime) {
    // All notices share one publication time, so the result shows the merge order itself.
    const auto at = [](std::string title, std::string url, std::string detail) {
        return notice("25.05.2026", "07:00", std::move(title), std::move(url), std::move(detail));
    };
    // A appears in the first and third records, B in the first and second, C only in the second;
    // with one shared publication time, the sort keeps first-appearance order.
    write_archive(record("2026-05-20 08:00:00",
                         {at("A v1", "http://127.0.0.1/a", "alt"), at("B v1", "http://127.0.0.1/b", "b")}) +
                  record("2026-05-21 08:00:00",
                         {at("B v2", "http://127.0.0.1/b", "b2"), at("C", "http://127.0.0.1/c", "c")}) +
                  record("2026-05-22 08:00:00", {at("A v3", "http://127.0.0.1/a", "neu")}));

    const auto messages = load_archived_messages();
    // A keeps the first position it had, but takes its title, text and time from its last record
    // (22 May); B takes them from the 21 May record.
    EXPECT_EQ(summary(messages),
              (std::vector<std::string>{"A v3 @ 2026-05-22 08:00:00", "B v2 @ 2026-05-21 08:00:00",
                                        "C @ 2026-05-21 08:00:00"}));
    EXPECT_EQ(messages[0].field("detail"), "neu");
    EXPECT_EQ(messages[1].field("detail"), "b2");
}

TEST_F(ArchiveTest, NoticesWithoutAddressMergeByDateTimeAndTitle) {
    // Without an address, the key is date|time|title, so the two storms at 07:00 and 08:00 stay
    // separate notices.
    write_archive(record("2026-05-20 08:00:00", {notice("25.05.2026", "07:00", "Sturm", ""),
                                                 notice("25.05.2026", "08:00", "Sturm", "")}) +
                  // The same notice again, once with an empty url and once without the member.
                  record("2026-05-21 08:00:00", {notice("25.05.2026", "07:00", "Sturm", "", "neu")}) +
                  "{\"checked_at\": \"2026-05-22 08:00:00\", \"items\": [{\"date\": \"25.05.2026\", "
                  "\"time\": \"08:00\", \"title\": \"Sturm\", \"detail\": \"ohne url\"}]}\r\n");
    // The last line has no url, count, source or fingerprint members and is still read; its notice
    // merges with the 08:00 storm.
    const auto messages = load_archived_messages();
    ASSERT_EQ(messages.size(), 2u);
    // 08:00 sorts before 07:00 on the same date, because newer publication times come first.
    EXPECT_EQ(messages[0].field("time"), "08:00");
    EXPECT_EQ(messages[0].field("detail"), "ohne url");
    EXPECT_EQ(messages[0].archived_checked_at, "2026-05-22 08:00:00");
    EXPECT_EQ(messages[1].field("detail"), "neu");
    EXPECT_EQ(messages[1].archived_checked_at, "2026-05-21 08:00:00");
}

// The url is the key only when it is non-empty text; otherwise the key is date|time|title, with a
// missing field counted as empty, as in "||T".
TEST(NoticeKey, IsTheAddressOrDateTimeAndTitle) {
    struct Case {
        const char* name;
        const char* notice;
        const char* key;
    } cases[] = {
        {"address", R"({"url": "http://127.0.0.1/a", "date": "1.1.2026", "title": "T"})",
         "http://127.0.0.1/a"},
        {"empty address", R"({"url": "", "date": "1.1.2026", "time": "07:00", "title": "T"})",
         "1.1.2026|07:00|T"},
        {"missing fields", R"({"title": "T"})", "||T"},
        {"address not text", R"({"url": 5, "date": "d", "time": "t", "title": "T"})", "d|t|T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // parse_json returns an optional, which is dereferenced directly because every case here
        // is valid JSON.
        EXPECT_EQ(notice_key(*parse_json(c.notice)), c.key);
    }
}

TEST_F(ArchiveTest, SortsNewestPublicationFirstStableWithUnreadableDatesLast) {
    // Single-digit day and time parts such as "3.5.2026 9:05" are read; "bald" and the impossible
    // 31 February count as unreadable.
    write_archive(record("2026-05-22 08:00:00",
                         {notice("01.05.2026", "10:00", "X", "x"), notice("bald", "", "Y", "y"),
                          notice("3.5.2026", "9:05", "Z", "z"), notice("01.05.2026", "10:00", "W", "w"),
                          notice("31.02.2026", "10:00", "V", "v"), notice("02.05.2026", "23:59", "U", "u")}));
    std::vector<std::string> titles;
    for (const auto& m : load_archived_messages()) titles.emplace_back(m.field("title"));
    // Z (3 May) comes first, then U (2 May 23:59), then X and W, which tie on 1 May 10:00 and keep
    // their input order; the unreadable Y and V come last, also in input order.
    EXPECT_EQ(titles, (std::vector<std::string>{"Z", "U", "X", "W", "Y", "V"}));
}

TEST_F(ArchiveTest, SkipsForeignLinesAndItemsAndATornLastRecord) {
    const std::string torn =
        record("2026-05-23 08:00:00", {notice("25.05.2026", "07:00", "Torn", "http://127.0.0.1/t")});
    // In order, the lines are: blank, blank with tabs, not JSON, an array, a number, a string,
    // items that are not an array, no items at all, and mixed items of which only the object is
    // kept.
    write_archive(
        "\r\n"
        "  \t \r\n"
        "not json\r\n"
        "[1, 2]\r\n"
        "42\r\n"
        "\"text\"\r\n"
        "{\"checked_at\": \"2026-05-19 08:00:00\", \"items\": {\"title\": \"not an array\"}}\r\n"
        "{\"checked_at\": \"2026-05-19 08:00:00\"}\r\n"
        "{\"checked_at\": \"2026-05-19 08:00:00\", \"items\": [1, \"x\", null, [], "
        "{\"title\": \"Kept\", \"url\": \"k\", \"extra\": {\"n\": 1}}]}\r\n"
        "{\"items\": [{\"title\": \"No time\", \"url\": \"n\"}]} \t\r\n"
        "{\"checked_at\": 7, \"items\": [{\"title\": \"Odd time\", \"url\": \"o\"}]}\r\n"
        "{\"checked_at\": \"2026-05-19 08:00:00\", \"items\": [{\"url\": \"z\"}]} x\r\n" +
        torn.substr(0, torn.size() / 2));
    // The line without checked_at and the one whose checked_at is a number are kept with an empty
    // time; trailing blanks after the object are allowed, but the trailing "x" drops its line, as
    // does the half record at the end.
    const auto messages = load_archived_messages();
    // None of the three has a date, so they appear in first-appearance order.
    EXPECT_EQ(summary(messages),
              (std::vector<std::string>{"Kept @ 2026-05-19 08:00:00", "No time @ ", "Odd time @ "}));
    ASSERT_FALSE(messages.empty());
    // The kept notice is the item object exactly as read, unknown "extra" member included.
    EXPECT_EQ(messages[0].notice, *parse_json(R"({"title": "Kept", "url": "k", "extra": {"n": 1}})"));
}

TEST_F(ArchiveTest, TruncatedLastLineLeavesEveryCompleteRecord) {
    const std::string complete = record("2026-05-20 08:00:00", {notice("20.05.2026", "07:00", "A", "a")}) +
                                 record("2026-05-21 08:00:00", {notice("21.05.2026", "07:00", "B", "b")});
    // The cut record would have renewed A; it must not.
    const std::string cut = record("2026-05-22 08:00:00", {notice("22.05.2026", "07:00", "C", "c"),
                                                           notice("20.05.2026", "07:00", "A neu", "a")});
    // Cuts after 1 byte, after half, and 3 bytes short of the end; each leaves an unfinished line
    // that is refused as a whole.
    for (const std::size_t keep : {std::size_t{1}, cut.size() / 2, cut.size() - 3}) {
        SCOPED_TRACE(keep);
        write_archive(complete + cut.substr(0, keep));
        // B (21 May) comes before A (20 May), and A keeps its old title because the cut record
        // never counts.
        EXPECT_EQ(summary(load_archived_messages()),
                  (std::vector<std::string>{"B @ 2026-05-21 08:00:00", "A @ 2026-05-20 08:00:00"}));
    }
}

TEST_F(ArchiveTest, EveryLineBoundarySeparatesRecords) {
    // Eleven different boundaries, some of them multi-byte; each one ends a record just as LF
    // does.
    const char* const boundaries[] = {"\n",   "\r",   "\r\n",     "\v",           "\f",          "\x1C",
                                      "\x1D", "\x1E", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    std::string bytes;
    std::vector<std::string> expected;
    int n = 0;
    for (const char* boundary : boundaries) {
        const std::string title = "T" + std::to_string(++n);
        // An empty date gives every notice an unreadable publication time, so the expected order
        // is simply the order written.
        bytes += archive_record_line({"2026-05-20 08:00:00", "", "", {notice("", "", title, title)}});
        bytes.pop_back();  // its LF
        bytes += boundary;
        expected.push_back(title + " @ 2026-05-20 08:00:00");
    }
    write_archive(bytes);
    EXPECT_EQ(summary(load_archived_messages()), expected);
}

TEST_F(ArchiveTest, InvalidUtf8BecomesReplacementCharactersAndAByteOrderMarkIsIgnored) {
    // The byte order mark in front of the first record is skipped instead of spoiling that line.
    write_archive("\xEF\xBB\xBF" + record("2026-05-20 08:00:00", {notice("", "", "Erste", "1")}) +
                  "{\"checked_at\": \"2026-05-21 08:00:00\", \"items\": [{\"title\": \"F\xE4hre \xF0\x9F\", "
                  "\"url\": \"2\"}]}\r\n");
    // Each ill-formed sequence in the second title comes out as one replacement character, and the
    // record itself is still kept.
    EXPECT_EQ(summary(load_archived_messages()),
              (std::vector<std::string>{"Erste @ 2026-05-20 08:00:00",
                                        "F\xEF\xBF\xBDhre \xEF\xBF\xBD @ 2026-05-21 08:00:00"}));
}

// Reading in small pieces cuts CR LF pairs, multi-byte line boundaries, umlauts and ill-formed
// sequences at every possible place; the result must not depend on it.
TEST(ReadArchivedMessages, ResultDoesNotDependOnTheChunkSize) {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 12; ++i) {
        // Ids repeat with i % 7, so records 7 to 11 renew notices 0 to 4 and exercise merging
        // under every chunk size.
        const std::string id = std::to_string(i % 7);
        text += archive_record_line(
            {"2026-05-2" + std::to_string(i % 10) + " 08:00:00",
             "",
             "",
             {notice(std::to_string(1 + i % 28) + ".05.2026", "07:00", "Fähre " + id,
                     "http://127.0.0.1/" + id, "Zeile\n\"ä\" \\ ü " + std::to_string(i))}});
        text.pop_back();
        // Boundaries rotate through CR LF, a multi-byte boundary and a lone CR, so that chunks cut
        // them at different offsets.
        text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\xE2\x80\xA8" : "\r";
        // After record 5 comes a record with ill-formed bytes and the non-time checked_at "x"; it
        // is still kept, under its own url "b".
        if (i == 5) {
            text +=
                "{\"checked_at\": \"x\", \"items\": [{\"title\": \"bad \xC3\x28 \xE2\x82\", "
                "\"url\": \"b\"}]}\n";
        }
    }
    const auto whole = parse_archived_messages(text);
    // 7 distinct urls plus the ill-formed record's "b" give 8 entries.
    ASSERT_EQ(whole.size(), 8u);
    // Sizes from one byte up to 1 MiB, so that splits land everywhere from inside every multi-byte
    // sequence to not at all.
    for (const std::size_t chunk : {1, 2, 3, 4, 5, 7, 8, 9, 13, 64, 1000, 1 << 20}) {
        SCOPED_TRACE(chunk);
        std::istringstream in(text);
        // The reader returns an optional; an empty one would mean the stream read failed.
        const auto pieces = read_archived_messages(in, chunk);
        ASSERT_TRUE(pieces);
        EXPECT_EQ(contents(*pieces), contents(whole));
    }
}

// Covers what the line parser must accept or refuse, including when both halves of an escaped
// surrogate pair are needed.
TEST(LineReader, ReadsExactlyTheJsonGrammar) {
    // Through the public loader: an accepted line yields its one notice, a refused one nothing.
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    } cases[] = {
        {"escapes", R"({"items": [{"title": "\"\\\/\b\f\n\r\t\u00e4\ud83d\ude00\u0000", "url": "u"}]})",
         true},
        {"numbers",
         R"({"count": -0.5e+3, "n": [0, -1, 12.25, 1E2, 18446744073709551616], "items": [{"url": "u"}]})",
         true},
        {"literals and space",
         " \t{ \"items\" : [ { \"url\" : \"u\" , \"x\" : [ true , false , null ] } ] } ", true},
        {"repeated key takes the later value", R"({"items": [], "items": [{"url": "u"}]})", true},
        {"lone low surrogate", R"({"items": [{"title": "\udc00", "url": "u"}]})", false},
        {"lone high surrogate", R"({"items": [{"title": "\ud83d", "url": "u"}]})", false},
        {"bad escape", R"({"items": [{"title": "\x", "url": "u"}]})", false},
        {"raw tab in a string", "{\"items\": [{\"title\": \"a\tb\", \"url\": \"u\"}]}", false},
        {"leading zero", R"({"n": 01, "items": [{"url": "u"}]})", false},
        {"bare minus", R"({"n": -, "items": [{"url": "u"}]})", false},
        {"fraction without digits", R"({"n": 1., "items": [{"url": "u"}]})", false},
        {"trailing comma", R"({"items": [{"url": "u"},]})", false},
        {"single quotes", R"({'items': [{"url": "u"}]})", false},
        {"unquoted word", R"({"items": [{"url": "u"}], "x": True})", false},
        {"unterminated string", R"({"items": [{"url": "u)", false},
        {"two values", R"({"items": [{"url": "u"}]} {})", false},
        {"no-break space around", "\xC2\xA0{\"items\": [{\"url\": \"u\"}]}", false},
        {"nested too deep",
         "{\"x\": " + std::string(600, '[') + std::string(600, ']') + ", \"items\": [{\"url\": \"u\"}]}",
         false},
        {"nested deep enough",
         "{\"x\": " + std::string(100, '[') + std::string(100, ']') + ", \"items\": [{\"url\": \"u\"}]}",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number 18446744073709551616, one past the largest 64-bit unsigned value, is still
        // accepted; a depth of 600 nested arrays is refused and a depth of 100 is not.
        EXPECT_EQ(parse_archived_messages(c.line).size(), c.accepted ? 1u : 0u);
    }
    const auto escaped = parse_archived_messages(cases[0].line);
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0].field("title"), std::string("\"\\/\b\f\n\r\t\xC3\xA4\xF0\x9F\x98\x80") + '\0');
}

TEST_F(ArchiveTest, ReadsTheNewestCopyAndNothingWhenThereIsNone) {
    // With no archive file in any place, loading gives an empty list rather than an error.
    EXPECT_TRUE(load_archived_messages().empty());
    write_archive(record("2026-05-20 08:00:00", {notice("", "", "Daten", "d")}));
    const auto legacy = folders_.program_dir() / path_from_utf8(MESSAGE_ARCHIVE_FILE);
    write_bytes(legacy, record("2026-05-20 08:00:00", {notice("", "", "Programm", "p")}));
    // Only one copy is read, never a merge of both; which one is decided by the two files' ages as
    // set here.
    testing::set_age(archive_file(), 10);
    testing::set_age(legacy, 20);
    // With the data copy at 10 and the program copy at 20, the program folder's copy is the one
    // read.
    EXPECT_EQ(summary(load_archived_messages()), std::vector<std::string>{"Programm @ 2026-05-20 08:00:00"});
    // Lowering the program copy to 5 switches the choice to the data folder's copy.
    testing::set_age(legacy, 5);
    EXPECT_EQ(summary(load_archived_messages()), std::vector<std::string>{"Daten @ 2026-05-20 08:00:00"});
}

// ---------------------------------------------------------------------------------------------
// Times

TEST(ArchivedSortDatetime, ReadsTheCheckTimeOrGivesTheSentinel) {
    // The check time must be a four-digit year from 1 on, a real calendar date, hours 0 to 23, and
    // minutes and seconds 0 to 59, with one space between date and time and no surrounding blanks;
    // anything else gives the sentinel.
    struct Case {
        const char* text;
        const char* html;  // html_datetime_value of the result
    } cases[] = {
        {"2026-05-25 07:04:09", "2026-05-25T07:04:09"},
        {"2026-5-2 7:4:9", "2026-05-02T07:04:09"},
        {"2024-02-29 23:59:59", "2024-02-29T23:59:59"},
        {"0001-01-01 00:00:01", "0001-01-01T00:00:01"},
        {"2026-02-29 10:00:00", ""},
        {"2026-05-25 24:00:00", ""},
        {"2026-05-25 07:60:00", ""},
        {"2026-05-25 07:04:60", ""},
        {"0000-01-01 00:00:00", ""},
        {"26-05-25 07:04:09", ""},
        {"2026-005-25 07:04:09", ""},
        {" 2026-05-25 07:04:09", ""},
        {"2026-05-25 07:04:09 ", ""},
        {"2026-05-25T07:04:09", ""},
        {"2026-05-25  07:04:09", ""},
        {"2026-05-25 07:04", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ArchivedMessage message;
        message.archived_checked_at = c.text;
        // The sentinel renders as an empty string, which is how every refused case is recognized
        // here.
        EXPECT_EQ(html_datetime_value(archived_sort_datetime(message)), c.html);
    }
    // A notice time has no seconds, so ":00" is added; single digits are padded to two.
    EXPECT_EQ(html_datetime_value(NoticeDateTime{2026, 5, 2, 7, 4}), "2026-05-02T07:04:00");
    EXPECT_EQ(html_datetime_value(EARLIEST_DATETIME), "");
    // A default-built message has an empty check time and so sorts at the sentinel.
    EXPECT_EQ(archived_sort_datetime(ArchivedMessage{}), ARCHIVE_EARLIEST_DATETIME);
}

// ---------------------------------------------------------------------------------------------
// Text listing

TEST(FormatMessageArchiveText, ListsEveryEntryWithItsDetailLines) {
    // The first line ends with a bare LF and the second with CR LF; both are read. The check time
    // with spaces around it is shown trimmed in the listing.
    const auto messages = parse_archived_messages(
        "{\"checked_at\": \"2026-05-24 06:00:00\", \"items\": [{\"title\": \"Ohne Datum\", "
        "\"detail\": \"   \"}]}\n" +
        record(" 2026-05-25 07:04:09 ",
               {notice("25.05.2026", "07:00", "Sturm & Ausfall", "http://127.0.0.1:8765/a",
                       " \n Zeile 1\nZeile 2\nZeile 3  \n", "Fahrplanänderungen")}));
    // The dated notice comes first; the detail loses its leading blank lines and trailing spaces,
    // and a detail of blanks only prints no detail block at all.
    EXPECT_EQ(format_message_archive_text(messages, "2026-05-25 08:00:00"),
              "QUARN Rudad Evuro Lite - archivierte Meldungen\n"
              "Erzeugt: 2026-05-25 08:00:00\n"
              "Einträge: 2\n"
              "Sortierung: Veröffentlichungsdatum absteigend\n"
              "\n"
              "1. Sturm & Ausfall\n"
              "   Veröffentlicht: 25.05.2026 07:00\n"
              "   Archiviert: 2026-05-25 07:04:09\n"
              "   Kategorie: Fahrplanänderungen\n"
              "   Link: http://127.0.0.1:8765/a\n"
              "\n"
              "Zeile 1\n"
              "Zeile 2\n"
              "Zeile 3\n"
              "\n"
              "------------------------------------------------------------------------\n"
              "\n"
              "2. Ohne Datum\n"
              "   Veröffentlicht: \n"
              "   Archiviert: 2026-05-24 06:00:00\n"
              "   Kategorie: \n"
              "   Link: \n"
              "\n"
              "------------------------------------------------------------------------\n");
}

TEST(FormatMessageArchiveText, EmptyArchiveEndsWithTheHintWithoutLineBreak) {
    // Without entries, the listing ends with a hint to check first, and the text has no final line
    // break.
    EXPECT_EQ(format_message_archive_text({}, "2026-05-25 08:00:00"),
              "QUARN Rudad Evuro Lite - archivierte Meldungen\n"
              "Erzeugt: 2026-05-25 08:00:00\n"
              "Einträge: 0\n"
              "Sortierung: Veröffentlichungsdatum absteigend\n"
              "\n"
              "Noch kein Meldungsarchiv vorhanden.\n"
              "\n"
              "Nutzen Sie zuerst 'Jetzt prüfen' oder warten Sie auf die nächste automatische Prüfung.");
    // The one-argument form stamps the current time.
    const std::string text = format_message_archive_text({});
    // at points to the newline, so at + 10 skips the newline plus the nine characters of "Erzeugt:
    // ".
    const std::size_t at = text.find("\nErzeugt: ");
    ASSERT_NE(at, std::string::npos);
    // The stamped time must be as long as the fixed example, which means the current-time form
    // uses the same 19-character layout.
    EXPECT_EQ(text.find('\n', at + 1) - (at + 10), std::string_view("2026-05-25 08:00:00").size());
}

// ---------------------------------------------------------------------------------------------
// HTML page

TEST(BuildMessageArchiveHtml, ArticleEscapesEveryTextAndBreaksTheDetailLines) {
    // Title, category, url and detail each hold characters that HTML escaping must rewrite.
    const auto messages = parse_archived_messages(
        record("2026-05-25 07:04:09",
               {notice("25.05.2026", "07:00", "Fähre <A&B>", "http://127.0.0.1:8765/m?a=1&b=\"2\"&c='3'",
                       "\nZeile 1\nZeile \"2\"\nZeile 3\n", "Fahrplan & Service")}));
    // The file name shown in the page header is escaped as well, apostrophes included.
    const std::string page =
        build_message_archive_html(messages, "C:\\Daten\\<x>&'y'.html", "2026-05-25 08:00:00");
    // The quote becomes &quot;, the apostrophe &#x27;, and & < > the usual entities; the detail's
    // leading and trailing line breaks are dropped and the inner ones become <br>.
    EXPECT_NE(page.find("<section id=\"archive\">\n"
                        "<article class=\"message\" data-published=\"2026-05-25T07:00:00\" "
                        "data-archived=\"2026-05-25T07:04:09\">\n"
                        "<h2>1. Fähre &lt;A&amp;B&gt;</h2>\n"
                        "<dl>\n"
                        "<div><dt>Veröffentlicht</dt><dd>25.05.2026 07:00</dd></div>\n"
                        "<div><dt>Archiviert</dt><dd>2026-05-25 07:04:09</dd></div>\n"
                        "<div><dt>Kategorie</dt><dd>Fahrplan &amp; Service</dd></div>\n"
                        "</dl>\n"
                        "<p><a href=\"http://127.0.0.1:8765/m?a=1&amp;b=&quot;2&quot;&amp;c=&#x27;3&#x27;\">"
                        "http://127.0.0.1:8765/m?a=1&amp;b=&quot;2&quot;&amp;c=&#x27;3&#x27;</a></p>\n"
                        "<div class=\"detail\">Zeile 1<br>Zeile &quot;2&quot;<br>Zeile 3</div>\n"
                        "</article>\n"
                        "</section>\n"),
              std::string::npos)
        << page;
    // Four in total: two from the three detail lines and two from the header's three meta lines.
    EXPECT_EQ(count_of(page, "<br>"), 2u + 2u);  // the detail's two and the header's two
    EXPECT_NE(page.find("<p class=\"meta\">Datei: C:\\Daten\\&lt;x&gt;&amp;&#x27;y&#x27;.html<br>"
                        "Erzeugt: 2026-05-25 08:00:00<br>Einträge: 1</p>"),
              std::string::npos);
}

TEST(BuildMessageArchiveHtml, PageHasTheFixedHeadToolbarAndScript) {
    // The head and toolbar do not depend on the entries, so an empty list is enough to check them.
    const std::string page = build_message_archive_html({}, "x.html", "2026-05-25 08:00:00");
    EXPECT_TRUE(
        page.starts_with("<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                         "<title>QUARN Rudad Evuro Lite - lokales Meldungsarchiv</title>\n<style>\n"));
    EXPECT_NE(page.find("<body>\n<header>\n<h1>QUARN Rudad Evuro Lite - lokales Meldungsarchiv</h1>\n"),
              std::string::npos);
    EXPECT_NE(
        page.find("<div class=\"toolbar\">\n"
                  "<button type=\"button\" id=\"sort-published\" class=\"active\" aria-pressed=\"true\" "
                  "onclick=\"sortArchive('published')\">Nach Veröffentlicht sortieren</button>\n"
                  "<button type=\"button\" id=\"sort-archived\" aria-pressed=\"false\" "
                  "onclick=\"sortArchive('archived')\">Nach Archiviert sortieren</button>\n"
                  "</div>\n<section id=\"archive\">\n"),
        std::string::npos);
    // The script comes after the section it sorts.
    EXPECT_LT(page.find("</main>"), page.find("<script>\nfunction sortArchive(field) {"));
    // The page ends right after the script, so nothing follows the sorting code.
    EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
    // A few style rules chosen as markers that the fixed stylesheet is present.
    for (const char* rule : {"--accent: #0b3b63;", "linear-gradient(135deg, #eef5ff, #fffaf2)",
                             "width: min(1120px, 100vw - 32px)", "backdrop-filter: blur(8px)",
                             "outline: 3px solid #c8ac55; outline-offset: 2px;",
                             "box-shadow: 0 12px 28px rgba(24, 34, 48, 0.08)",
                             "repeat(auto-fit, minmax(180px, 1fr))", "line-height: 1.55"}) {
        EXPECT_NE(page.find(rule), std::string::npos) << rule;
    }
}

TEST(IsWebLink, OnlyHttpAndHttpsAddressesAreClickable) {
    struct Case {
        const char* url;
        bool link;
    } cases[] = {
        {"http://127.0.0.1/a", true},
        {"HTTPS://127.0.0.1/a", true},
        {"  https://127.0.0.1/a", true},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {" \tjava\nscript:alert(1)", false},
        {"ht\ttp://127.0.0.1/", true},  // the browser drops the tab as well
        {"data:text/html,<script>alert(1)</script>", false},
        {"vbscript:msgbox", false},
        {"file:///C:/Windows/", false},
        {"/news/relative", false},
        {"httpx://127.0.0.1/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Blanks in front are skipped, the scheme is case-insensitive, tabs and line breaks inside
        // it are dropped, and only http and https count as web links.
        EXPECT_EQ(is_web_link(c.url), c.link);
    }
    // A NUL is not dropped like a blank: the page's parser reads it as U+FFFD, so the address is a
    // relative one that would open a local file.
    EXPECT_FALSE(is_web_link(std::string_view("\0http://127.0.0.1/", 18)));
    // A notice whose address is not a web link is still shown, only without an href.
    const auto messages = parse_archived_messages(
        record("2026-05-25 07:04:09", {notice("", "", "T", "javascript:alert('x')")}));
    const std::string page = build_message_archive_html(messages, "x.html", "now");
    // The address appears as escaped text inside an <a> that has no target.
    EXPECT_NE(page.find("<p><a>javascript:alert(&#x27;x&#x27;)</a></p>"), std::string::npos) << page;
    // No href attribute may carry that address.
    EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
}

TEST_F(ArchiveTest, GenerateWritesTheLoadedArchiveAsCrLfPageAndReturnsItsPath) {
    // Unreadable dates throughout: first-appearance order and empty data-published attributes.
    write_archive(
        record("2026-05-20 08:00:00", {notice("bald", "", "Erste", "http://127.0.0.1/1")}) +
        record("2026-05-21 08:00:00", {notice("", "", "Zweite", "http://127.0.0.1/2"),
                                       notice("32.05.2026", "07:00", "Dritte", "http://127.0.0.1/3")}));
    // Generation loads the archive itself and returns the path it wrote, which is the page file in
    // the data folder.
    const std::filesystem::path page = generate_message_archive_html();
    EXPECT_EQ(page, page_file());
    const std::string bytes = read_bytes(page);
    // The page is written with CR LF line ends, unlike the LF text that build_message_archive_html
    // returns.
    EXPECT_TRUE(bytes.starts_with("<!doctype html>\r\n<html lang=\"de\">\r\n"));
    EXPECT_TRUE(every_line_feed_after_cr(bytes));
    // All three notices have unreadable dates, so each gets an empty data-published but a filled
    // data-archived.
    EXPECT_EQ(count_of(bytes, "data-published=\"\" data-archived=\"2026-05-2"), 3u);
    const std::size_t first = bytes.find("<h2>1. Erste</h2>");
    const std::size_t second = bytes.find("<h2>2. Zweite</h2>");
    const std::size_t third = bytes.find("<h2>3. Dritte</h2>");
    // With no readable dates, the numbering follows first appearance.
    EXPECT_TRUE(first < second && second < third && third != std::string::npos);
    EXPECT_NE(bytes.find("<p class=\"meta\">Datei: " + path_to_utf8(page) + "<br>Erzeugt: "),
              std::string::npos);
    EXPECT_NE(bytes.find("<br>Einträge: 3</p>"), std::string::npos);

    // A later page replaces the older one whole.
    write_archive("");
    // An empty archive file now yields the single empty-archive card, so none of the three old
    // articles may remain.
    generate_message_archive_html();
    EXPECT_EQ(count_of(read_bytes(page), "<article"), 1u);
}

TEST_F(ArchiveTest, EmptyArchivePageHasOneCardAndCountZero) {
    // Removing the data folder shows that generation creates it before it writes.
    std::filesystem::remove_all(folders_.data_dir());  // the page creates the data folder itself
    // The one article counted is the empty-archive card, not a notice.
    const std::string bytes = read_bytes(generate_message_archive_html());
    EXPECT_EQ(count_of(bytes, "<article"), 1u);
    EXPECT_NE(
        bytes.find("<section id=\"archive\">\r\n<article class=\"message\"><h2>Noch kein Meldungsarchiv "
                   "vorhanden.</h2><p>Nutzen Sie zuerst \"Jetzt prüfen\".</p></article>\r\n</section>"),
        std::string::npos)
        << bytes;
    EXPECT_NE(bytes.find("<br>Einträge: 0</p>"), std::string::npos);
    // The empty card carries no date attributes.
    EXPECT_EQ(bytes.find("data-published"), std::string::npos);
}

TEST_F(ArchiveTest, PageThatCannotBeWrittenRaises) {
    // A directory at the page's path makes the write fail, and generation raises Error instead of
    // returning a path.
    std::filesystem::create_directories(page_file());  // a folder where the page should be
    EXPECT_THROW(generate_message_archive_html(), Error);
    std::filesystem::remove_all(page_file());
    // A data folder that cannot be used also makes generation raise.
    folders_.block_data_folder();
    EXPECT_THROW(generate_message_archive_html(), Error);
}

// Writes a page whose publication and archiving orders differ to the file named by
// QUARN_ARCHIVE_PAGE_OUT, for the browser test of its sort buttons (archive_page_test.py).
TEST_F(ArchiveTest, SamplePageForTheBrowser) {
    // Without the variable, or with it set but empty, the test is skipped rather than failing.
    const char* out = std::getenv("QUARN_ARCHIVE_PAGE_OUT");
    if (out == nullptr || *out == '\0') GTEST_SKIP() << "QUARN_ARCHIVE_PAGE_OUT is not set";
    const auto item = [](std::string date, std::string time, std::string title, std::string url) {
        return notice(std::move(date), std::move(time), std::move(title), std::move(url), "Zeile 1\nZeile 2");
    };
    // By publication the order is B (12 May), D (11 May), A (10 May), then C, which has no
    // readable date; by archiving it is C (22), A (20, from its last record), B (18), then D,
    // which has no check time.
    write_archive(
        record("2026-05-18 08:00:00", {item("12.05.2026", "09:00", "B <fett> & Co", "http://127.0.0.1/b"),
                                       item("10.05.2026", "10:00", "A", "http://127.0.0.1/a")}) +
        record("2026-05-20 08:00:00", {item("10.05.2026", "10:00", "A", "http://127.0.0.1/a")}) +
        record("2026-05-22 08:00:00", {item("bald", "", "C", "http://127.0.0.1/c")}) +
        "{\"items\": [{\"date\": \"11.05.2026\", \"time\": \"12:00\", \"title\": \"D\", "
        "\"url\": \"javascript:document.title='pwned'\"}]}\r\n");
    const std::filesystem::path page = generate_message_archive_html();
    const std::filesystem::path target = path_from_utf8(out);
    // Overwrites any page left at the target by an earlier run.
    std::filesystem::copy_file(page, target, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace quarn
