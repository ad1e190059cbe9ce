// The state and runtime documents as the program reads them at start: the file through the real
// reader, what the start takes from it, and a save that reads back as the same document.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/info_texts.h"
#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "checks/json_checks.h"
#include "common/json.h"
#include "common/utf8.h"
#include "monitor/change.h"
#include "monitor/notice.h"
#include "storage/paths.h"
#include "storage/state.h"
#include "update/update_discovery.h"

namespace quarn::fuzz {
namespace {

constexpr std::string_view T = "state";

// A private program folder and data folder for the whole run; the program's folders point there
// while the checks run and are removed at exit.
class PrivateFolders {
public:
    PrivateFolders() {
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() /
                path_from_utf8("quarn-fuzz-state-" + std::to_string(random()) + "-" + std::to_string(random()));
        paths_ = make_data_paths(root_ / path_from_utf8("Programm") / path_from_utf8("QUARNDavodeTrayLite.exe"),
                                 path_to_utf8(root_ / path_from_utf8("Lokal")));
        std::filesystem::create_directories(paths_.project_dir);
        std::filesystem::create_directories(paths_.appdata_dir);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;
    ~PrivateFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const DataPaths& paths() const { return paths_; }

private:
    std::filesystem::path root_;
    DataPaths paths_;
};

const DataPaths& private_paths() {
    static const PrivateFolders folders;
    return folders.paths();
}

// Points the data folder into the private folder for one check and back afterwards, so that the
// replay test leaves the rest of its process as it found it.
class UsePrivateFolders {
public:
    UsePrivateFolders() : saved_(data_paths()) { set_data_paths(private_paths()); }
    UsePrivateFolders(const UsePrivateFolders&) = delete;
    UsePrivateFolders& operator=(const UsePrivateFolders&) = delete;
    ~UsePrivateFolders() { set_data_paths(saved_); }

private:
    DataPaths saved_;
};

void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail(T, "the test could not write its input file", path_to_utf8(file));
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the reader promises: the file's JSON when it is a UTF-8 object without byte-order mark,
// otherwise the empty object.
Json expected_document(std::string_view bytes) {
    const std::optional<Json> value = parse_json(bytes);
    return value && value->is_object() ? *value : Json::object();
}

// A stored notice whose six fields are text (or missing, or null) reads as a notice with the same
// identity, so that the next check pass recognizes it.
bool has_text_fields(const Json& entry) {
    for (const char* key : {"date", "time", "category", "title", "url", "detail"}) {
        const auto it = entry.find(key);
        if (it != entry.end() && !it->is_string() && !it->is_null()) return false;
    }
    return true;
}

void check_start_reads(const Json& state) {
    // The controller's start: the notices shown, the last check, the alert's two fingerprints.
    std::vector<NoticeItem> notices;
    const auto items = state.find("items");
    const bool has_items = items != state.end() && items->is_array();
    bool all_text = true;
    if (has_items) {
        for (const Json& entry : *items) {
            NoticeItem notice = notice_from_json(entry);
            QUARN_FUZZ_CHECK(notice_from_json(to_json(notice)) == notice, T, "a notice survives a store and a read",
                             printable(canonical_json(entry)));
            if (entry.is_object() && has_text_fields(entry)) {
                QUARN_FUZZ_CHECK(item_identity(entry) == item_identity(notice), T,
                                 "a stored notice and its reading have one identity",
                                 printable(canonical_json(entry)));
            } else {
                all_text = false;
            }
            notices.push_back(std::move(notice));
        }
    }
    if (has_items && all_text) {
        const std::vector<NoticeItem> fresh = detect_new_or_changed_items(*items, notices);
        QUARN_FUZZ_CHECK(fresh.empty(), T, "the stored notices are not new against themselves",
                         std::to_string(fresh.size()) + " counted as new");
    }
    (void)json_text(state, "last_checked");
    (void)json_optional_text(state, "fingerprint");
    (void)json_optional_text(state, "acknowledged_fingerprint");
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1779712496));  // 2026-05-25 12:34:56 UTC
    (void)last_update_check_due(state, now);
}

void check_runtime_reads(const Json& runtime) {
    const std::string status = describe_tray_status(runtime);
    QUARN_FUZZ_CHECK(status.starts_with("Tray-Status der laufenden Instanz: ") && is_valid_utf8(status), T,
                     "the tray status line is UTF-8 text with its prefix", printable(status));
}

// The file the writer leaves: CR LF line breaks only, no final one, no byte-order mark, and the
// same document when read again.
void check_save(const Json& document, const std::filesystem::path& file) {
    save_runtime_state(document);
    const std::string bytes = read_file(file);
    QUARN_FUZZ_CHECK(!bytes.starts_with("\xEF\xBB\xBF") && !bytes.ends_with('\n'), T,
                     "a saved document has no byte-order mark and no final line break", printable(bytes));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool lf_alone = bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
        const bool cr_alone = bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
        QUARN_FUZZ_CHECK(!lf_alone && !cr_alone, T, "a saved document has CR LF line breaks",
                         "at byte " + std::to_string(i) + " of " + printable(bytes));
    }
    const Json read_back = load_runtime_state();
    if (has_non_finite_number(document)) {
        QUARN_FUZZ_CHECK(canonical_json(read_back) == canonical_json(document), T,
                         "a saved document reads back as the same canonical form", printable(bytes));
    } else {
        QUARN_FUZZ_CHECK(read_back == document, T, "a saved document reads back the same, keys in their order",
                         difference(canonical_json(document), canonical_json(read_back)));
    }
}

}  // namespace

void fuzz_state(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    set_current_input(bytes);
    const UsePrivateFolders folders;
    const std::filesystem::path state_file = appdata_file(STATE_FILE);
    const std::filesystem::path runtime_file = appdata_file(RUNTIME_FILE);
    const Json expected = expected_document(bytes);

    write_file(state_file, bytes);
    const StateDocument state = load_state();
    QUARN_FUZZ_CHECK(state == expected, T, "the state document is the file's JSON object or the empty object",
                     difference(canonical_json(expected), canonical_json(state)));
    check_start_reads(state);

    write_file(runtime_file, bytes);
    const RuntimeDocument runtime = load_runtime_state();
    QUARN_FUZZ_CHECK(runtime == expected, T, "the runtime document is the file's JSON object or the empty object",
                     difference(canonical_json(expected), canonical_json(runtime)));
    check_runtime_reads(runtime);

    if (!expected.empty()) check_json_value(T, expected);
    check_save(state, runtime_file);
}

}  // namespace quarn::fuzz
