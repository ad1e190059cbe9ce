// Autostart over in-memory registry keys and a real folder standing in for %APPDATA%: where the
// places are, what the queries make of them, what each switch leaves behind and logs (also when a
// step fails), the three start-up steps, the diagnostics, and the system's file steps themselves.
// The file steps are the platform's own (std::filesystem natively, Win32 under Wine), so both are
// held to the same cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/text.h"
#include "shell/autostart.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "storage/settings_store.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::files_below;
using testing::logged_events;
using testing::read_bytes;
using testing::write_bytes;

// ENABLED_DATA takes the exact bytes of STARTUP_APPROVED_ENABLED, so the tests compare against
// what the switch itself writes. BLOCKED_DATA begins with 3, the one leading byte that
// BlockedOnlyByBinaryDataStartingWithThree treats as switched off in Windows. Its twelve bytes
// show up in the diagnostics as 24 hexadecimal digits, "030000000000000000000000".
const RegistryBytes ENABLED_DATA(STARTUP_APPROVED_ENABLED.begin(), STARTUP_APPROVED_ENABLED.end());
const RegistryBytes BLOCKED_DATA = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Small builders for a RegistryValue of each type, so the case tables can write binary({0x03}),
// dword(3) or text("03") side by side and show that only the binary form counts.
RegistryValue binary(RegistryBytes bytes) { return {REG_TYPE_BINARY, std::move(bytes)}; }
RegistryValue dword(std::int64_t number) { return {REG_TYPE_DWORD, number}; }
RegistryValue text(std::string value) { return {REG_TYPE_SZ, std::move(value)}; }

// Writes through reg_set with the value's own type. An ASSERT inside a void helper ends only the
// helper, not the test, but the failure still marks the test and names the value that could not be
// stored.
void store(SettingsStore& key, std::string_view name, const RegistryValue& value) {
    ASSERT_TRUE(key.reg_set(name, value.data, value.type)) << name;
}

// The system's file steps with two changes: a shortcut becomes a small file naming its target (the
// native steps cannot make shortcuts, and a marker can be read back on every platform), and making
// one can be made to fail.
class TestAutostartFiles final : public AutostartFiles {
public:
    // One create_shortcut call as it was recorded. The defaulted == lets a whole vector of them be
    // compared in one EXPECT_EQ.
    struct Shortcut {
        fs::path shortcut;
        fs::path target;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    // Each step except create_shortcut passes straight to the system's file steps, so every switch
    // test runs against real files in the temp folder.
    bool exists(const fs::path& file) override { return system_->exists(file); }
    void create_directories(const fs::path& folder) override { system_->create_directories(folder); }
    void copy_file(const fs::path& source, const fs::path& target) override {
        system_->copy_file(source, target);
    }
    bool remove_file(const fs::path& file) override { return system_->remove_file(file); }
    // When shortcuts_fail is set, this throws an Error of kind FileSystemError.
    // ShortcutThatCannotBeMadeFailsTheSwitchButTheOtherStepsRun finds that kind and message again
    // in the log report below AUTOSTART_STARTUP_SHORTCUT_FAILED. Otherwise the call is recorded in
    // made before the marker file is written.
    void create_shortcut(const fs::path& shortcut, const fs::path& target) override {
        if (shortcuts_fail) {
            throw Error("FileSystemError",
                        "cannot make the shortcut " + path_to_utf8(shortcut) + ": no shell here");
        }
        made.push_back({shortcut, target});
        write_bytes(shortcut, marker(target));
    }

    // The marker's text holds the target, so a made shortcut can be told apart by its content from
    // a copied setup shortcut, whose content the tests choose themselves.
    static std::string marker(const fs::path& target) { return "shortcut to " + path_to_utf8(target); }

    // Both fields are public so that a test can switch the failure on after World has built
    // everything. made stays empty whenever the switch copied a Start-menu shortcut instead of
    // making one.
    bool shortcuts_fail = false;
    std::vector<Shortcut> made;

private:
    // Each instance gets its own set of system file steps from make_system_autostart_files.
    std::unique_ptr<AutostartFiles> system_ = make_system_autostart_files();
};

// A settings key that breaks in a way the stores never do: writing raises.
class RaisingSettingsStore final : public SettingsStore {
public:
    // Reads find nothing and deletes report success. Only write_value raises, so the failure comes
    // from the first write the switch makes to the settings key.
    std::optional<RegistryValue> reg_query(std::string_view) const override { return std::nullopt; }
    bool reg_delete(std::string_view) override { return true; }
    RegistrySnapshot registry_snapshot() const override { return {}; }

protected:
    // Throws a std::runtime_error, not a quarn Error, so that no step expects it.
    // FailureEscapingAStepIsLoggedAsTheSwitchFailing then looks for this message under
    // AUTOSTART_FAILED.
    bool write_value(std::string_view, std::uint32_t, const RegistryData&) override {
        throw std::runtime_error("the registry went away");
    }
};

// One installation: its own temp folder (with the log), its own registry keys, its own %APPDATA%.
struct World {
    // The raw pointers are taken before each unique_ptr is moved into places, because a moved-from
    // unique_ptr is empty. The tests reach the keys and the file steps only through these
    // pointers. settings_override replaces the member settings only as the settings place;
    // setting() still reads the member.
    explicit World(SettingsStore* settings_override = nullptr) {
        AutostartPlaces places;
        places.settings = settings_override != nullptr ? settings_override : &settings;
        auto run_key = std::make_unique<MemorySettingsStore>();
        auto run_approved_key = std::make_unique<MemorySettingsStore>();
        auto folder_approved_key = std::make_unique<MemorySettingsStore>();
        auto test_files = std::make_unique<TestAutostartFiles>();
        run = run_key.get();
        run_approved = run_approved_key.get();
        folder_approved = folder_approved_key.get();
        files = test_files.get();
        places.run = std::move(run_key);
        places.run_approved = std::move(run_approved_key);
        places.startup_folder_approved = std::move(folder_approved_key);
        places.files = std::move(test_files);
        places.appdata = appdata;
        places.executable = executable;
        autostart = std::make_unique<Autostart>(std::move(places));
    }

    // Builds appdata\Microsoft\Windows\Start Menu\Programs one part at a time through
    // path_from_utf8, the folder that the Startup folder and the setup's shortcuts both lie under.
    fs::path programs() const {
        fs::path folder = appdata;
        for (const char* part : {"Microsoft", "Windows", "Start Menu", "Programs"}) {
            folder /= path_from_utf8(part);
        }
        return folder;
    }
    // startup(), shortcut() and script() give the paths that
    // PlacesLieBelowAppdataAndTheCommandIsTheQuotedProgram expects the Autostart to report, so
    // every later test checks the same places.
    fs::path startup() const { return programs() / path_from_utf8("Startup"); }
    fs::path shortcut() const { return startup() / path_from_utf8("QUARN Rodezo Zevov.lnk"); }
    fs::path script() const { return startup() / path_from_utf8("QUARN Rodezo Zevov Lite.vbs"); }
    // The setup's Start-menu shortcuts, numbered 1 to 4 in the order they are looked for.
    fs::path candidate(int number) const {
        // Entries 2 and 3 are the same pair, so candidate(2) and candidate(3) name one file.
        // Putting candidate 2 therefore also puts candidate 3. number must be 1 to 4, since NAMES
        // has four entries.
        static constexpr std::pair<const char*, const char*> NAMES[] = {
            {"QUARN Rudad Evuro", "QUARN Rudad Evuro.lnk"},
            {"QUARN Rudad Evuro Lite", "QUARN Rudad Evuro Lite.lnk"},
            {"QUARN Rudad Evuro Lite", "QUARN Rudad Evuro Lite.lnk"},
            {"QUARN Rodezo Zevov Lite", "QUARN Rodezo Zevov.lnk"},
        };
        // Example: candidate(4) picks NAMES[3] and gives Programs\FenmorSoftware\QUARN Rodezo
        // Zevov Lite\QUARN Rodezo Zevov.lnk.
        const auto& [folder, file] = NAMES[number - 1];
        return programs() / path_from_utf8("FenmorSoftware") / path_from_utf8(folder) / path_from_utf8(file);
    }
    // The executable's path in double quotes. RunValueIsMigratedOnlyWhenItStartsExactlyThisProgram
    // accepts only this exact string as a Run value that is this program's own.
    std::string command() const { return "\"" + path_to_utf8(executable) + "\""; }

    // Writes content to the file; the default "x" is used where only the file's existence matters.
    void put(const fs::path& file, std::string_view content = "x") const { write_bytes(file, content); }
    // A folder with something in it where a file should be: no file step can replace or delete it.
    void block(const fs::path& file) const { write_bytes(file / path_from_utf8("inside"), "in the way"); }
    // True only for a regular file, so a path held by block() counts as not there.
    bool has(const fs::path& file) const { return fs::is_regular_file(file); }

    // The Run value and its approval are looked up under RUN_VALUE_NAME; the Startup-folder
    // approval under STARTUP_SHORTCUT_NAME.
    std::optional<RegistryValue> run_value() const { return run->reg_query(RUN_VALUE_NAME); }
    std::optional<RegistryValue> run_approval() const { return run_approved->reg_query(RUN_VALUE_NAME); }
    std::optional<RegistryValue> folder_approval() const {
        return folder_approved->reg_query(STARTUP_SHORTCUT_NAME);
    }
    // Reads the member settings, even when World was built with an override.
    std::optional<RegistryValue> setting(std::string_view name) const { return settings.reg_query(name); }

    // The line below `event`'s entry in the log: the first line of its report.
    std::string report_below(std::string_view event) const {
        // An entry is matched by the text from its 21st character on, which must equal event
        // exactly. So an entry with fields after its name, such as set_entry's path, is not found
        // by its bare name. The result is empty when the event is missing or is the log's last
        // line; the bound i + 1 < size keeps lines[i + 1] inside the vector.
        const std::string log = read_bytes(appdata_file(LOG_FILE));
        const auto lines = split_lines(log);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].size() > 20 && lines[i].substr(20) == event) return std::string(lines[i + 1]);
        }
        return {};
    }

    // Members are set up in order of declaration before the constructor body runs, so folders
    // exists before appdata and executable are derived from it. Both paths are ready when the body
    // hands them to places.
    testing::TestFolders folders;
    // The folder name carries a non-ASCII UTF-8 character, so every path goes through
    // path_from_utf8 and path_to_utf8 and back. Nothing here creates the folder:
    // SwitchingOffRemovesEveryMechanism relies on it not existing.
    fs::path appdata = folders.root() / path_from_utf8("Roaming \xC3\x9C");
    fs::path executable = folders.program_dir() / path_from_utf8("QUARNDavodeTrayLite.exe");
    // The settings key used unless the constructor was given an override.
    MemorySettingsStore settings;
    MemorySettingsStore* run = nullptr;
    MemorySettingsStore* run_approved = nullptr;
    MemorySettingsStore* folder_approved = nullptr;
    TestAutostartFiles* files = nullptr;
    std::unique_ptr<Autostart> autostart;
};

// The whole log entry, shortcut path included, that the switch writes once the Startup-folder
// shortcut is in place.
std::string set_entry(const World& w) {
    return "AUTOSTART_STARTUP_SHORTCUT_SET path=" + path_to_utf8(w.shortcut());
}
// The closing entry of switching on. It is always the last entry of set_autostart(true), even when
// a step failed.
std::string enabled_entry(const World& w) {
    return "AUTOSTART_ENABLED startup_shortcut=" + path_to_utf8(w.shortcut());
}
// Turns ASCII letters to upper case for the case where only letter case differs. Each char is cast
// to unsigned char first, because std::toupper needs a value that fits an unsigned char.
std::string ascii_upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return s;
}

// The closing entry of switching off. It names the Run value rather than the shortcut.
const std::string DISABLED_ENTRY = "AUTOSTART_DISABLED run_value=QUARN Rozava Razu Lite";

// --- Places and queries ------------------------------------------------------------------------------

TEST(Autostart, PlacesLieBelowAppdataAndTheCommandIsTheQuotedProgram) {
    World w;
    const Autostart& a = *w.autostart;
    // All three Startup-folder paths must lie below w.appdata, the folder given in places.
    EXPECT_EQ(a.startup_folder(), w.startup());
    EXPECT_EQ(a.startup_folder_shortcut_path(), w.shortcut());
    EXPECT_EQ(a.startup_script_path(), w.script());
    // The third candidate follows the program's name, which today makes it the second once more.
    EXPECT_EQ(a.start_menu_shortcut_candidates(),
              (std::vector<fs::path>{w.candidate(1), w.candidate(2), w.candidate(3), w.candidate(4)}));
    // A Run value counts as this program's only when it matches this string exactly.
    EXPECT_EQ(a.autostart_command(), w.command());
}

// The four queries read different mixes of the places: a Start-menu candidate, the Startup
// shortcut, its approval and the old script.
TEST(Autostart, QueriesCombineShortcutApprovalAndLegacyScript) {
    struct Case {
        const char* what;
        bool candidate;
        bool shortcut;
        bool script;
        std::optional<RegistryBytes> approval;
        bool supported;
        bool folder_enabled;
        bool fully_configured;
        bool enabled;
    };
    // Reading the table: supported is true when a candidate or the Startup shortcut exists. A
    // shortcut with no approval at all counts as enabled. A blocked approval turns off everything
    // except is_autostart_enabled, which the old script alone keeps true while fully_configured
    // stays false.
    const Case cases[] = {
        {"nothing", false, false, false, std::nullopt, false, false, false, false},
        {"only a Start-menu shortcut", true, false, false, std::nullopt, true, false, false, false},
        {"shortcut without approval", false, true, false, std::nullopt, true, true, true, true},
        {"shortcut switched on", false, true, false, ENABLED_DATA, true, true, true, true},
        {"shortcut blocked in Windows", true, true, false, BLOCKED_DATA, true, false, false, false},
        {"old script alone", false, false, true, std::nullopt, false, false, false, true},
        {"old script beside a blocked shortcut", false, true, true, BLOCKED_DATA, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // Only candidate 2 is put, which through NAMES is also candidate 3.
        if (c.candidate) w.put(w.candidate(2));
        if (c.shortcut) w.put(w.shortcut());
        if (c.script) w.put(w.script());
        if (c.approval) store(*w.folder_approved, STARTUP_SHORTCUT_NAME, binary(*c.approval));
        const Autostart& a = *w.autostart;
        EXPECT_EQ(a.startup_folder_fallback_supported(), c.supported);
        EXPECT_EQ(a.is_startup_folder_autostart_enabled(), c.folder_enabled);
        EXPECT_EQ(a.is_autostart_fully_configured(), c.fully_configured);
        EXPECT_EQ(a.is_autostart_enabled(), c.enabled);
    }
}

// Only REG_BINARY data whose first byte is 3 says "switched off in Windows"; both approvals read
// the same way, and an unreadable key says nothing.
TEST(Autostart, BlockedOnlyByBinaryDataStartingWithThree) {
    // stored is written to both approval keys. read is what both approval getters must return, and
    // blocked is what both blocked queries must answer.
    struct Case {
        const char* what;
        std::optional<RegistryValue> stored;
        bool unreadable;
        std::optional<RegistryBytes> read;
        bool blocked;
    };
    // A DWORD 3, the text "03" and REG_MULTI_SZ bytes that begin with 3 all read as no value at
    // all, so only REG_BINARY data is ever looked at. An empty binary value reads as empty bytes
    // and is not a block.
    const Case cases[] = {
        {"missing", std::nullopt, false, std::nullopt, false},
        {"empty", binary({}), false, RegistryBytes{}, false},
        {"switched on", binary(ENABLED_DATA), false, ENABLED_DATA, false},
        {"switched off in Windows", binary(BLOCKED_DATA), false, BLOCKED_DATA, true},
        {"a lone 3", binary({0x03}), false, RegistryBytes{0x03}, true},
        {"other data", binary({0x06, 0x03}), false, RegistryBytes{0x06, 0x03}, false},
        {"a number 3", dword(3), false, std::nullopt, false},
        {"text 03", text("03"), false, std::nullopt, false},
        {"bytes of another type", RegistryValue{REG_TYPE_MULTI_SZ, BLOCKED_DATA}, false, std::nullopt, false},
        {"key unreadable", binary(BLOCKED_DATA), true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // With the shortcut in place, is_startup_folder_autostart_enabled depends on the approval
        // alone, so it must be the exact opposite of blocked.
        w.put(w.shortcut());
        if (c.stored) {
            store(*w.run_approved, RUN_VALUE_NAME, *c.stored);
            store(*w.folder_approved, STARTUP_SHORTCUT_NAME, *c.stored);
        }
        // Failing reads make even stored blocking data read as nothing, so an unreadable key never
        // reports a block.
        w.run_approved->fail_reads(c.unreadable);
        w.folder_approved->fail_reads(c.unreadable);
        const Autostart& a = *w.autostart;
        EXPECT_EQ(a.startup_approved_value(), c.read);
        EXPECT_EQ(a.is_autostart_blocked_by_windows(), c.blocked);
        EXPECT_EQ(a.startup_folder_approved_value(), c.read);
        EXPECT_EQ(a.is_startup_folder_blocked_by_windows(), c.blocked);
        EXPECT_EQ(a.is_startup_folder_autostart_enabled(), !c.blocked);
    }
}

// --- Switching on and off ------------------------------------------------------------------------------

TEST(Autostart, SwitchingOnCopiesTheFirstExistingStartMenuShortcut) {
    // present lists the candidate numbers that exist, copied is the one whose bytes must end up in
    // the Startup folder, and old_shortcut puts an earlier shortcut there first.
    struct Case {
        const char* what;
        std::vector<int> present;
        int copied;
        bool old_shortcut;
    };
    const Case cases[] = {
        {"only the fourth", {4}, 4, false},
        {"first and fourth", {1, 4}, 1, false},
        {"second (= third) and fourth", {2, 4}, 2, false},
        {"all, over an old shortcut", {1, 2, 4}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        for (const int n : c.present) {
            w.put(w.candidate(n), "setup shortcut " + std::to_string(n));
            // Each candidate is set n hours back, for example candidate 2 to -7200 seconds. The
            // time stamp comparison below then proves which file was copied, not just that the
            // content matches.
            testing::set_age(w.candidate(n), -3600 * n);  // each with a time of its own
        }
        // This text is longer than any candidate's, so a copy that failed to shorten the target
        // would leave old bytes behind.
        if (c.old_shortcut) w.put(w.shortcut(), "an older shortcut, longer than the setup's");

        EXPECT_TRUE(w.autostart->set_autostart(true));

        // One file in the Startup folder, under the program's own name, a copy of the candidate.
        EXPECT_EQ(files_below(w.startup()), std::vector<std::string>{"QUARN Rodezo Zevov.lnk"});
        // In the "second (= third)" case the copy counts as candidate 2, since 2 and 3 are one
        // path.
        EXPECT_EQ(read_bytes(w.shortcut()), "setup shortcut " + std::to_string(c.copied));
        EXPECT_EQ(fs::last_write_time(w.shortcut()), fs::last_write_time(w.candidate(c.copied)));
        for (const int n : c.present) EXPECT_TRUE(w.has(w.candidate(n))) << n;  // the setup's stay
        // Copying a setup shortcut makes no shortcut of the program's own.
        EXPECT_TRUE(w.files->made.empty());
        EXPECT_EQ(w.folder_approval(), binary(ENABLED_DATA));
        EXPECT_EQ(w.setting("AutostartEnabled"), dword(1));
        EXPECT_TRUE(w.autostart->is_autostart_enabled());
        // set_entry comes before enabled_entry, and nothing else is logged when a candidate was
        // found.
        EXPECT_EQ(logged_events(), (std::vector<std::string>{set_entry(w), enabled_entry(w)}));
    }
}

// Without the setup's shortcut the program makes one pointing at itself, so that switching on
// really starts it at log-on.
TEST(Autostart, SwitchingOnWithoutStartMenuShortcutMakesOneToTheProgram) {
    // A fresh World has no candidate, so the switch has to make a shortcut itself.
    World w;
    ASSERT_FALSE(w.autostart->is_autostart_enabled());

    EXPECT_TRUE(w.autostart->set_autostart(true));

    EXPECT_EQ(w.files->made, (std::vector<TestAutostartFiles::Shortcut>{{w.shortcut(), w.executable}}));
    EXPECT_EQ(read_bytes(w.shortcut()), TestAutostartFiles::marker(w.executable));
    EXPECT_EQ(w.folder_approval(), binary(ENABLED_DATA));
    EXPECT_EQ(w.setting("AutostartEnabled"), dword(1));
    EXPECT_TRUE(w.autostart->is_autostart_enabled());
    EXPECT_TRUE(w.autostart->is_autostart_fully_configured());
    // SOURCE_MISSING is logged before the new shortcut's set entry.
    EXPECT_EQ(logged_events(), (std::vector<std::string>{"AUTOSTART_STARTUP_SHORTCUT_SOURCE_MISSING",
                                                         set_entry(w), enabled_entry(w)}));
}

TEST(Autostart, ShortcutThatCannotBeMadeFailsTheSwitchButTheOtherStepsRun) {
    World w;
    w.files->shortcuts_fail = true;
    // A saved 0 beforehand shows that the later saved 1 comes from this switch, even though the
    // shortcut step failed.
    store(w.settings, "AutostartEnabled", dword(0));

    // The switch answers false, yet the saved choice and the closing entry are still written.
    EXPECT_FALSE(w.autostart->set_autostart(true));

    EXPECT_FALSE(w.has(w.shortcut()));
    // No approval is written for a shortcut that was never made.
    EXPECT_EQ(w.folder_approval(), std::nullopt);  // no approval for a shortcut that is not there
    EXPECT_EQ(w.setting("AutostartEnabled"), dword(1));
    // The saved choice says 1, but is_autostart_enabled stays false: it follows what is in the
    // Startup folder, not the saved choice.
    EXPECT_FALSE(w.autostart->is_autostart_enabled());
    EXPECT_EQ(logged_events(), (std::vector<std::string>{"AUTOSTART_STARTUP_SHORTCUT_SOURCE_MISSING",
                                                         "AUTOSTART_STARTUP_SHORTCUT_FAILED",
                                                         enabled_entry(w)}));
    // The line below the failure entry starts with the error's kind, a colon and its message.
    EXPECT_TRUE(w.report_below("AUTOSTART_STARTUP_SHORTCUT_FAILED").starts_with("FileSystemError: cannot make"))
        << w.report_below("AUTOSTART_STARTUP_SHORTCUT_FAILED");
}

// Switching off removes every mechanism there is; what is not there counts as removed.
TEST(Autostart, SwitchingOffRemovesEveryMechanism) {
    // Switching off runs once against an empty world and once with every mechanism present. Both
    // must succeed and log the same single entry.
    for (const bool everything : {false, true}) {
        SCOPED_TRACE(everything ? "everything there" : "nothing there");
        World w;
        if (everything) {
            store(*w.run, RUN_VALUE_NAME, text(w.command()));
            store(*w.run_approved, RUN_VALUE_NAME, binary(ENABLED_DATA));
            store(*w.folder_approved, STARTUP_SHORTCUT_NAME, binary(ENABLED_DATA));
            w.put(w.shortcut());
            w.put(w.script());
            w.put(w.candidate(4));
            store(w.settings, "AutostartEnabled", dword(1));
        }

        EXPECT_TRUE(w.autostart->set_autostart(false));

        EXPECT_EQ(w.run_value(), std::nullopt);
        EXPECT_EQ(w.run_approval(), std::nullopt);
        EXPECT_EQ(w.folder_approval(), std::nullopt);
        EXPECT_FALSE(w.has(w.shortcut()));
        EXPECT_FALSE(w.has(w.script()));
        // Candidate 4 survives switching off, so removing only touches the Startup folder, the old
        // script and the registry values.
        EXPECT_EQ(w.has(w.candidate(4)), everything);  // the setup's shortcut is not the program's to remove
        EXPECT_EQ(w.setting("AutostartEnabled"), dword(0));
        EXPECT_FALSE(w.autostart->is_autostart_enabled());
        if (!everything) {
            // Nothing was put in the "nothing there" run, so appdata existing afterwards would
            // mean the switch created folders.
            EXPECT_FALSE(fs::exists(w.appdata));  // switching off creates nothing
        }
        // Only DISABLED_ENTRY is logged; nothing is logged for steps that found nothing to remove.
        EXPECT_EQ(logged_events(), std::vector<std::string>{DISABLED_ENTRY});
    }
}

// Each of the five steps fails in turn, in both directions: the switch answers false, the failing
// step logs what it logs, every other step still does its work, and the closing entry is written.
TEST(Autostart, SwitchRunsEveryStepWhateverFailedBefore) {
    // Each value picks one place to break; the case table pairs it with the entry that the failure
    // must log.
    enum class Failing { run_value, run_approval, shortcut, folder_approval, script, saved_choice };
    struct Case {
        const char* what;
        Failing failing;
        // An empty string marks steps whose failure writes no _FAILED entry of its own.
        const char* logged;  // the failure entry, or "" for steps that fail silently
    };
    const Case cases[] = {
        {"Run value", Failing::run_value, ""},
        {"Run approval", Failing::run_approval, "STARTUP_APPROVED_FAILED"},
        {"shortcut", Failing::shortcut, "AUTOSTART_STARTUP_SHORTCUT_FAILED"},
        {"Startup-folder approval", Failing::folder_approval, "STARTUP_FOLDER_APPROVED_FAILED"},
        {"old script", Failing::script, "AUTOSTART_LEGACY_STARTUP_DELETE_FAILED"},
        {"saved choice", Failing::saved_choice, ""},
    };
    for (const bool on : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (on ? ", switching on" : ", switching off"));
            World w;
            // Stored as the earlier Startup-folder approval. It does not begin with 3, and it is
            // compared with both ENABLED_DATA and nullopt below, so an approval left untouched
            // shows up as this exact value.
            const RegistryValue old_approval = binary({0x02, 0x01});  // some earlier "on" of Windows'
            store(*w.run, RUN_VALUE_NAME, text(w.command()));
            store(*w.run_approved, RUN_VALUE_NAME, binary(ENABLED_DATA));
            store(*w.folder_approved, STARTUP_SHORTCUT_NAME, old_approval);
            w.put(w.candidate(4), "setup shortcut");
            // A folder blocks the shortcut path, so copying onto it fails when switching on and
            // removing it fails when switching off.
            if (c.failing == Failing::shortcut) {
                w.block(w.shortcut());
            } else if (!on) {
                w.put(w.shortcut(), "setup shortcut");
            }
            if (c.failing == Failing::script) {
                w.block(w.script());
            } else {
                w.put(w.script());
            }
            // Each failure is set up after the World is filled, so the setup writes themselves
            // succeed.
            if (c.failing == Failing::run_value) w.run->fail_all_writes(true);
            if (c.failing == Failing::run_approval) w.run_approved->fail_all_writes(true);
            if (c.failing == Failing::folder_approval) w.folder_approved->fail_all_writes(true);
            if (c.failing == Failing::saved_choice) w.settings.fail_writes_to("AutostartEnabled");

            // Whichever step fails, the switch answers false in both directions.
            EXPECT_FALSE(w.autostart->set_autostart(on));

            // The Run value and its approval are removed in both directions. Each survives only
            // when its own write fails.
            EXPECT_EQ(w.run_value().has_value(), c.failing == Failing::run_value);
            EXPECT_EQ(w.run_approval().has_value(), c.failing == Failing::run_approval);
            // Skipped for the shortcut case, where the blocking folder stays in place either way.
            if (c.failing != Failing::shortcut) {
                EXPECT_EQ(w.has(w.shortcut()), on);
            }
            // A failed shortcut step ends before its approval; a failed approval write leaves it.
            const bool approval_untouched =
                c.failing == Failing::shortcut || c.failing == Failing::folder_approval;
            // Example: switching on with the approval write failing leaves old_approval. Switching
            // on otherwise gives ENABLED_DATA, and switching off otherwise removes the value.
            EXPECT_EQ(w.folder_approval(), approval_untouched ? std::optional(old_approval)
                                           : on               ? std::optional(binary(ENABLED_DATA))
                                                              : std::nullopt);
            // The script is removed in both directions unless its path is blocked.
            if (c.failing != Failing::script) {
                EXPECT_FALSE(w.has(w.script()));
            }
            // The saved choice had no earlier value, so a failed write leaves it missing.
            EXPECT_EQ(w.setting("AutostartEnabled"),
                      c.failing == Failing::saved_choice ? std::nullopt : std::optional(dword(on ? 1 : 0)));

            const auto events = logged_events();
            // Checks that c.logged is not the empty string.
            if (*c.logged != '\0') {
                EXPECT_EQ(std::count(events.begin(), events.end(), c.logged), 1) << c.logged;
                EXPECT_FALSE(w.report_below(c.logged).empty());
            }
            // At most one entry ends in _FAILED: the failing step's, or none at all for steps that
            // fail silently.
            EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                    [](const std::string& e) { return e.ends_with("_FAILED"); }),
                      *c.logged != '\0' ? 1 : 0);
            // A shortcut that was put is reported as put, whatever its approval write did.
            EXPECT_EQ(std::count(events.begin(), events.end(), set_entry(w)),
                      on && c.failing != Failing::shortcut ? 1 : 0);
            // events.back() needs at least one entry; the ASSERT stops the test before it would
            // read an empty vector.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), on ? enabled_entry(w) : DISABLED_ENTRY);
        }
    }
}

// A failure no step expected (here the settings key raising) is caught as the switch's own, and
// the steps after it and the closing entry still happen.
TEST(Autostart, FailureEscapingAStepIsLoggedAsTheSwitchFailing) {
    // raising is declared before w, so it is destroyed after the World that points at it.
    RaisingSettingsStore raising;
    World w(&raising);
    w.put(w.candidate(4));

    EXPECT_FALSE(w.autostart->set_autostart(true));

    // The shortcut is in place, so the file steps ran before the settings write raised.
    EXPECT_TRUE(w.has(w.shortcut()));
    // AUTOSTART_FAILED falls between the set entry and the closing entry, so the shortcut step
    // comes before the raising write and the switch goes on after it.
    EXPECT_EQ(logged_events(), (std::vector<std::string>{set_entry(w), "AUTOSTART_FAILED", enabled_entry(w)}));
    EXPECT_NE(w.report_below("AUTOSTART_FAILED").find("the registry went away"), std::string::npos);
}

// --- Start-up steps ----------------------------------------------------------------------------------

TEST(Autostart, OldScriptIsMigratedToTheShortcutBeforeTheRunValueIsLookedAt) {
    // Runs the migration once cleanly and once with the Startup-folder approval writes failing.
    for (const bool approval_fails : {false, true}) {
        SCOPED_TRACE(approval_fails ? "approval cannot be written" : "all steps succeed");
        World w;
        w.put(w.script(), "WScript.Shell");
        w.put(w.candidate(4));
        // A matching Run value and its approval sit beside the script. After migration both are
        // gone, yet the one migration entry is the script's, with no source field.
        store(*w.run, RUN_VALUE_NAME, text(w.command()));
        store(*w.run_approved, RUN_VALUE_NAME, binary(ENABLED_DATA));
        w.folder_approved->fail_all_writes(approval_fails);

        w.autostart->migrate_legacy_autostart();

        EXPECT_FALSE(w.has(w.script()));
        EXPECT_TRUE(w.has(w.shortcut()));
        EXPECT_EQ(w.run_value(), std::nullopt);
        EXPECT_EQ(w.run_approval(), std::nullopt);
        EXPECT_EQ(w.setting("AutostartEnabled"), dword(1));
        // One migration entry, the script's, and only when the switch succeeded.
        const std::vector<std::string> migrated = {"AUTOSTART_MIGRATED target=startup_folder_shortcut"};
        // With the approval failing, no migration entry is logged, although the script is still
        // replaced by the shortcut.
        EXPECT_EQ(logged_events("AUTOSTART_MIGRATED"), approval_fails ? std::vector<std::string>{} : migrated);
    }
}

TEST(Autostart, RunValueIsMigratedOnlyWhenItStartsExactlyThisProgram) {
    using Value = std::optional<std::string>;
    struct Case {
        const char* what;
        // A captureless lambda converts to this function pointer. Each case can then build its
        // value from the World that the loop makes afresh.
        Value (*value)(const World&);
        bool migrated;
    };
    const Case cases[] = {
        {"the quoted program", [](const World& w) { return Value(w.command()); }, true},
        {"letter case differs", [](const World& w) { return Value(ascii_upper(w.command())); }, false},
        {"without quotes", [](const World& w) { return Value(path_to_utf8(w.executable)); }, false},
        {"with an argument", [](const World& w) { return Value(w.command() + " --tray"); }, false},
        {"another program", [](const World&) { return Value("\"C:\\Programme\\x.exe\""); }, false},
        {"no Run value", [](const World&) { return Value(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.put(w.candidate(4));
        const Value value = c.value(w);
        if (value) store(*w.run, RUN_VALUE_NAME, text(*value));
        // True only for the exactly quoted program. Case, quotes and arguments all have to match.
        EXPECT_EQ(w.autostart->is_run_autostart_enabled(), c.migrated);

        // Migration only runs for a value that is this program's own.
        w.autostart->migrate_legacy_autostart();

        EXPECT_EQ(w.has(w.shortcut()), c.migrated);
        if (c.migrated) {
            EXPECT_EQ(w.run_value(), std::nullopt);
            EXPECT_EQ(w.setting("AutostartEnabled"), dword(1));
            EXPECT_EQ(logged_events("AUTOSTART_MIGRATED"),
                      std::vector<std::string>{
                          "AUTOSTART_MIGRATED target=startup_folder_shortcut source=run_registry"});
        } else {
            // Left alone until the user's next switch removes it.
            EXPECT_EQ(w.run_value(), value ? std::optional(text(*value)) : std::nullopt);
            EXPECT_EQ(w.setting("AutostartEnabled"), std::nullopt);
            // A Run value that is not migrated leaves the log empty and writes no saved choice.
            EXPECT_EQ(logged_events(), std::vector<std::string>{});
        }
    }
}

// The choice is applied only when the marker reads as 1, as a DWORD or as text that trims to 1
// such as " 1 ". Only a choice that reads as 0 switches off; a missing or non-numeric choice
// switches on.
TEST(Autostart, SetupChoiceIsAppliedOnceAfterInstallation) {
    enum class Expect { untouched, on, off };
    struct Case {
        const char* what;
        std::optional<RegistryValue> first_run;
        std::optional<RegistryValue> choice;
        bool marker_delete_fails;
        Expect expect;
    };
    const Case cases[] = {
        {"no first-run marker", std::nullopt, dword(0), false, Expect::untouched},
        {"marker 0", dword(0), dword(0), false, Expect::untouched},
        {"marker not a number", text("ja"), dword(0), false, Expect::untouched},
        {"choice 0", dword(1), dword(0), false, Expect::off},
        {"choice missing", dword(1), std::nullopt, false, Expect::on},
        {"choice not a number", dword(1), text("aus"), false, Expect::on},
        {"choice 1", dword(1), dword(1), false, Expect::on},
        {"both as text", text(" 1 "), text("0"), false, Expect::off},
        {"marker cannot be deleted", dword(1), dword(1), true, Expect::on},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.put(w.candidate(4));
        if (c.first_run) store(w.settings, "FirstRunAfterInstall", *c.first_run);
        if (c.choice) store(w.settings, "InstallerAutostartChoice", *c.choice);
        // Blocks writes to the marker, which the case expects to keep it from being deleted.
        if (c.marker_delete_fails) w.settings.fail_writes_to("FirstRunAfterInstall");

        w.autostart->apply_installer_autostart_preference();

        switch (c.expect) {
        case Expect::untouched:
            // Without a marker of 1 nothing is done, and the marker stays exactly as stored.
            EXPECT_EQ(w.setting("FirstRunAfterInstall"), c.first_run);
            EXPECT_EQ(w.setting("AutostartEnabled"), std::nullopt);
            EXPECT_FALSE(w.has(w.shortcut()));
            EXPECT_EQ(logged_events(), std::vector<std::string>{});
            break;
        case Expect::on:
        case Expect::off:
            // A marker that cannot be deleted stays, and the next start applies the choice again.
            EXPECT_EQ(w.setting("FirstRunAfterInstall"),
                      c.marker_delete_fails ? c.first_run : std::nullopt);
            EXPECT_EQ(w.setting("AutostartEnabled"), dword(c.expect == Expect::on ? 1 : 0));
            EXPECT_EQ(w.has(w.shortcut()), c.expect == Expect::on);
            // The setup's choice itself is never deleted, only the marker.
            EXPECT_EQ(w.setting("InstallerAutostartChoice"), c.choice);
            break;
        }
    }
}

// The repair runs only for a saved choice that reads as 1, as a DWORD or as text, and only when
// the shortcut is missing or blocked. A missing approval beside an existing shortcut needs no
// repair.
TEST(Autostart, SavedChoiceOfOnRepairsAMissingOrBlockedShortcut) {
    struct Case {
        const char* what;
        std::optional<RegistryValue> saved;
        bool shortcut;
        std::optional<RegistryBytes> approval;
        bool approval_write_fails;
        bool repaired;
    };
    const Case cases[] = {
        {"shortcut deleted by the user", dword(1), false, ENABLED_DATA, false, true},
        {"switched off in Windows", dword(1), true, BLOCKED_DATA, false, true},
        {"saved as text", text("1"), false, std::nullopt, false, true},
        {"all in order", dword(1), true, ENABLED_DATA, false, false},
        {"in order without approval", dword(1), true, std::nullopt, false, false},
        {"saved off", dword(0), false, std::nullopt, false, false},
        {"saved text that is no number", text("an"), false, std::nullopt, false, false},
        {"nothing saved", std::nullopt, false, std::nullopt, false, false},
        {"repair that fails", dword(1), false, ENABLED_DATA, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.put(w.candidate(4), "setup shortcut");
        if (c.saved) store(w.settings, "AutostartEnabled", *c.saved);
        if (c.shortcut) w.put(w.shortcut(), "setup shortcut");
        if (c.approval) store(*w.folder_approved, STARTUP_SHORTCUT_NAME, binary(*c.approval));
        // Failing writes are switched on after the approval was stored, so only the repair's own
        // writes fail.
        w.folder_approved->fail_all_writes(c.approval_write_fails);
        // Counting write attempts shows whether the repair tried at all, including a try that
        // failed.
        const auto approval_writes = w.folder_approved->write_attempts().size();

        w.autostart->repair_saved_autostart_preference();

        // A repair whose approval write fails still puts the shortcut and saves 1, but counts as
        // not repaired.
        const bool attempted = c.repaired || c.approval_write_fails;
        EXPECT_EQ(w.folder_approved->write_attempts().size(), approval_writes + (attempted ? 1 : 0));
        if (attempted) {
            EXPECT_TRUE(w.has(w.shortcut()));
            EXPECT_EQ(w.setting("AutostartEnabled"), dword(1));
        }
        if (c.repaired) {
            EXPECT_TRUE(w.autostart->is_autostart_fully_configured());
            // After a repair the approval is ENABLED_DATA, even where BLOCKED_DATA stood before.
            EXPECT_EQ(w.folder_approval(), binary(ENABLED_DATA));  // a Windows-side block is lifted
        }
        if (!attempted) {
            // When nothing was tried, the shortcut is exactly as the case left it.
            EXPECT_EQ(w.has(w.shortcut()), c.shortcut);
        }
        // The repair entry is logged only when every step succeeded.
        EXPECT_EQ(logged_events("AUTOSTART_REPAIRED_FROM_SAVED_PREFERENCE").size(), c.repaired ? 1u : 0u);
    }
}

// --- Diagnostics -------------------------------------------------------------------------------------

TEST(Autostart, DiagnosticsTextOfAFreshInstallation) {
    // In a fresh World every value reads "fehlt" and every yes/no reads "nein".
    World w;
    EXPECT_EQ(w.autostart->autostart_diagnostics_text(),
              "Autostart-Diagnose:\n"
              "- Einstellung AutostartEnabled: fehlt\n"
              "- InstallerAutostartChoice: fehlt\n"
              "- Alter Windows-Run-Eintrag: fehlt\n"
              "- StartupApproved Run: fehlt\n"
              "- Run von Windows blockiert: nein\n"
              "- Startup-Ordner-Link vorhanden: nein\n"
              "- StartupApproved Startup-Ordner: fehlt\n"
              "- Startup-Ordner von Windows blockiert: nein\n"
              "- Alter Startup-VBS vorhanden: nein\n"
              "- Installierter Autostart aktiv: nein");
}

TEST(Autostart, DiagnosticsAfterSwitchingOn) {
    World w;
    w.put(w.candidate(4));
    store(w.settings, "InstallerAutostartChoice", dword(0));
    // set_autostart(true) writes the setting 1 and the approval that the JSON below expects.
    ASSERT_TRUE(w.autostart->set_autostart(true));
    // What another program and Windows might have put there since.
    store(*w.run, RUN_VALUE_NAME, text("C:\\alt\\QUARN.exe"));
    store(*w.run_approved, RUN_VALUE_NAME, binary(BLOCKED_DATA));
    w.put(w.script());

    // The keys are listed in the order the diagnostics must give them, because the comparison
    // below is of dumped text.
    Json expected = Json::object();
    expected["app_registry_path"] = "HKCU\\Software\\QUARN Rozava Razu";
    expected["autostart_enabled_setting"] = 1;
    expected["installer_autostart_choice"] = 0;
    expected["run_registry_path"] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    expected["run_value_name"] = "QUARN Rozava Razu Lite";
    expected["run_value"] = "C:\\alt\\QUARN.exe";
    expected["run_value_type"] = "REG_SZ";
    expected["startup_approved_registry_path"] =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    // BLOCKED_DATA shown as upper-case hexadecimal, two digits per byte.
    expected["startup_approved_value"] = "030000000000000000000000";
    expected["startup_approved_value_type"] = "REG_BINARY";
    expected["startup_approved_blocked"] = true;
    expected["startup_folder_shortcut_path"] = path_to_utf8(w.shortcut());
    expected["startup_folder_shortcut_exists"] = true;
    expected["startup_folder_approved_registry_path"] =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";
    // The approval that switching on wrote to the Startup folder. It does not begin with 3, so it
    // is not blocked.
    expected["startup_folder_approved_value"] = "020000000000000000000000";
    expected["startup_folder_approved_value_type"] = "REG_BINARY";
    expected["startup_folder_blocked"] = false;
    expected["legacy_startup_script_path"] = path_to_utf8(w.script());
    expected["legacy_startup_script_exists"] = true;
    expected["current_autostart_command"] = w.command();
    expected["is_autostart_enabled"] = true;
    // Text comparison: the order of the keys counts.
    EXPECT_EQ(w.autostart->autostart_diagnostics().dump(2), expected.dump(2));

    // The text form shows the same facts: numbers and text as stored, bytes as hexadecimal,
    // booleans as "ja" or "nein".
    EXPECT_EQ(w.autostart->autostart_diagnostics_text(),
              "Autostart-Diagnose:\n"
              "- Einstellung AutostartEnabled: 1\n"
              "- InstallerAutostartChoice: 0\n"
              "- Alter Windows-Run-Eintrag: C:\\alt\\QUARN.exe\n"
              "- StartupApproved Run: 030000000000000000000000\n"
              "- Run von Windows blockiert: ja\n"
              "- Startup-Ordner-Link vorhanden: ja\n"
              "- StartupApproved Startup-Ordner: 020000000000000000000000\n"
              "- Startup-Ordner von Windows blockiert: nein\n"
              "- Alter Startup-VBS vorhanden: ja\n"
              "- Installierter Autostart aktiv: ja");
}

// Approval data of any type shows as read: numbers and text as they are, bytes as hexadecimal.
TEST(Autostart, DiagnosticsShowApprovalDataOfEveryType) {
    struct Case {
        const char* what;
        std::optional<RegistryValue> stored;
        Json value;
        const char* type;
        const char* line;
    };
    // A missing value is JSON null with type "missing" and "fehlt" in the text. A type with no
    // name of its own, here REG_MULTI_SZ, shows its type as the text "7" and its bytes as
    // hexadecimal.
    const Case cases[] = {
        {"missing", std::nullopt, nullptr, "missing", "fehlt"},
        {"binary", binary({0xAB, 0x01}), "AB01", "REG_BINARY", "AB01"},
        {"number", dword(7), 7, "REG_DWORD", "7"},
        {"text", text("an"), "an", "REG_SZ", "an"},
        {"bytes of another type", RegistryValue{REG_TYPE_MULTI_SZ, RegistryBytes{0x61, 0x00}}, "6100", "7",
         "6100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        if (c.stored) store(*w.folder_approved, STARTUP_SHORTCUT_NAME, *c.stored);
        const Json record = w.autostart->autostart_diagnostics();
        EXPECT_EQ(record["startup_folder_approved_value"], c.value);
        EXPECT_EQ(record["startup_folder_approved_value_type"], c.type);
        const std::string text_form = w.autostart->autostart_diagnostics_text();
        const auto lines = split_lines(text_form);
        // The text has a heading line and ten lines below it; index 7 is the Startup-folder
        // approval line.
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[7], "- StartupApproved Startup-Ordner: " + std::string(c.line));
    }
}

// --- The system's file steps ---------------------------------------------------------------------------

TEST(AutostartFiles, SystemStepsKeepTheirPromises) {
    // The root's name carries a non-ASCII UTF-8 character, so each file step has to handle such
    // paths.
    testing::TempFolder temp;
    const fs::path root = temp.path() / path_from_utf8("Start \xC3\x84");
    const auto files = make_system_autostart_files();
    // Runs step and expects a FileSystemError whose message contains named. A step that returns
    // normally adds a failure instead.
    const auto raises_naming = [](const auto& step, const fs::path& named) {
        try {
            step();
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "FileSystemError");
            EXPECT_NE(e.message().find(path_to_utf8(named)), std::string::npos) << e.message();
            return;
        }
        ADD_FAILURE() << "no error for " << path_to_utf8(named);
    };

    // Folders with their missing parents; existing ones are fine, a file in the way is not.
    const fs::path nested = root / path_from_utf8("a") / path_from_utf8("b c");
    files->create_directories(nested);
    EXPECT_TRUE(fs::is_directory(nested));
    // A second call on folders that already exist must not raise.
    files->create_directories(nested);
    write_bytes(root / path_from_utf8("file"), "x");
    // A regular file named "file" stands where a folder is needed, which has to raise and name the
    // requested path.
    raises_naming([&] { files->create_directories(root / path_from_utf8("file") / path_from_utf8("d")); },
                  root / path_from_utf8("file") / path_from_utf8("d"));

    // Only regular files exist.
    const fs::path source = root / path_from_utf8("Quelle.lnk");
    // The length 18 keeps the three NUL bytes: 4 bytes for "L" and the NULs plus 14 for "shortcut
    // bytes". Without the length, the string would stop at the first NUL.
    write_bytes(source, std::string("L\0\0\0shortcut bytes", 18));
    // The source is set a day back, so the time stamp check after the copy proves the time was
    // carried over rather than newly set.
    testing::set_age(source, -86400);
    EXPECT_TRUE(files->exists(source));
    // A folder does not count as existing, only a regular file.
    EXPECT_FALSE(files->exists(nested));
    EXPECT_FALSE(files->exists(root / path_from_utf8("missing.lnk")));

    // Copies replace what is there and carry the time stamp.
    const fs::path target = nested / path_from_utf8("Ziel.lnk");
    // A longer existing target shows that the copy replaces it whole.
    write_bytes(target, "an older and much longer file that must not shine through");
    files->copy_file(source, target);
    EXPECT_EQ(read_bytes(target), read_bytes(source));
    EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(source));
    // A missing source raises and names the source, not the target.
    raises_naming([&] { files->copy_file(root / path_from_utf8("missing.lnk"), target); },
                  root / path_from_utf8("missing.lnk"));

    // Deleting: true when deleted, false when it was not there (nor its folder), raises otherwise.
    EXPECT_TRUE(files->remove_file(target));
    EXPECT_FALSE(fs::exists(target));
    // A second removal of the same file answers false rather than raising.
    EXPECT_FALSE(files->remove_file(target));
    EXPECT_FALSE(files->remove_file(root / path_from_utf8("no folder") / path_from_utf8("x.vbs")));
    // A path below a regular file also answers false.
    EXPECT_FALSE(files->remove_file(root / path_from_utf8("file") / path_from_utf8("x.vbs")));
    // Removing a folder raises, names the folder and leaves it in place.
    raises_naming([&] { files->remove_file(nested.parent_path()); }, nested.parent_path());
    EXPECT_TRUE(fs::is_directory(nested));

#ifdef _WIN32
    // The real shell link object; autostart_test_win32.cpp reads it back.
    files->create_shortcut(target, source);
    // On Windows the link file exists afterwards and counts as a regular file.
    EXPECT_TRUE(files->exists(target));
#else
    // Off Windows, making a shortcut raises, names the shortcut and leaves no file behind.
    raises_naming([&] { files->create_shortcut(target, source); }, target);
    EXPECT_FALSE(fs::exists(target));
#endif
}

}  // namespace
}  // namespace quarn
