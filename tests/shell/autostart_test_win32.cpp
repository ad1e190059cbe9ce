// Autostart against the real registry, the real file system and the shell's link object. The three
// registry keys and the settings key are scratch keys below HKCU\Software that each test removes
// again, and %APPDATA% is a temp folder, so the user's own start-up entries are never touched.

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/autostart.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "storage/settings_store.h"
#include "win32/handles.h"
#include "win32/wide.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;
using win32::unique_com;
using win32::unique_hfile;

// Keeps a registry value's type tag and raw bytes unparsed, so tests can compare exactly what was
// stored, type included.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// A value as the registry itself reports it; no value when the key or the value is missing.
std::optional<RawValue> raw_value(const std::string& key_path, std::string_view name) {
    // The key is opened only for queries, and a key that fails to open gives nullopt instead of a
    // test failure, so callers can assert that something is absent.
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, win32::to_wide(key_path).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const win32::unique_hkey owner(key);
    const std::wstring wide_name = win32::to_wide(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and byte size; a missing value
    // already fails here and also gives nullopt.
    if (::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The buffer is sized from the first query, and the second call fills it and reports how many
    // bytes it wrote.
    RawValue value{type, std::vector<BYTE>(size)};
    const LSTATUS status = ::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, value.bytes.data(), &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // Trims the vector to the size the second query reported, so the comparisons see only the
    // stored bytes.
    value.bytes.resize(size);
    return value;
}

// Holds the three stamps as 64-bit tick counts, so a copied file's times can be checked against
// the source with the defaulted ==.
struct FileTimes {
    std::uint64_t created = 0;
    std::uint64_t accessed = 0;
    std::uint64_t written = 0;
    friend bool operator==(const FileTimes&, const FileTimes&) = default;
};

// Joins the halves with the high part on top; for example, high 1 and low 2 give 4294967298.
std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
// The reverse of ticks: the low 32 bits go to dwLowDateTime and the rest to dwHighDateTime, so
// filetime(ticks(t)) gives t back.
FILETIME filetime(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

FileTimes file_times(const fs::path& file) {
    // Opens the file for its attributes only and shares read, write and delete, so the check works
    // while other handles are open.
    const unique_hfile handle(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // EXPECT rather than ASSERT because the helper returns a value; if the open fails, GetFileTime
    // fails too and the zero-initialized stamps come back as 0.
    EXPECT_TRUE(handle) << path_to_utf8(file);
    FILETIME created{}, accessed{}, written{};
    EXPECT_TRUE(::GetFileTime(handle.get(), &created, &accessed, &written));
    return {ticks(created), ticks(accessed), ticks(written)};
}

void set_file_times(const fs::path& file, const FileTimes& times) {
    // Returns void so ASSERT can be used; a failed assertion leaves only this helper, and the
    // calling test goes on.
    const unique_hfile handle(::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle) << path_to_utf8(file);
    const FILETIME created = filetime(times.created);
    const FILETIME accessed = filetime(times.accessed);
    const FILETIME written = filetime(times.written);
    ASSERT_TRUE(::SetFileTime(handle.get(), &created, &accessed, &written));
}

// What a shell link says, read back through the shell's own link object.
struct LinkContents {
    std::string path;
    std::string arguments;
    std::string working_directory;
    std::string icon;
    int icon_index = -1;
};

// Creates an in-process shell link, asks it for IPersistFile, loads the file and reads four
// fields. A failed creation or query returns the empty contents with icon_index still -1.
LinkContents load_link(const fs::path& file) {
    LinkContents contents;
    void* out = nullptr;
    EXPECT_EQ(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &out), S_OK);
    if (out == nullptr) return contents;
    const unique_com<IShellLinkW> link(static_cast<IShellLinkW*>(out));
    // Reset so that a failed QueryInterface shows up as null instead of leaving the link pointer
    // in out.
    out = nullptr;
    EXPECT_EQ(link.get()->QueryInterface(IID_IPersistFile, &out), S_OK);
    if (out == nullptr) return contents;
    const unique_com<IPersistFile> persist(static_cast<IPersistFile*>(out));
    EXPECT_EQ(persist.get()->Load(file.c_str(), STGM_READ), S_OK);

    // One buffer serves all four reads. It is emptied before each read, so a getter that writes
    // nothing yields an empty string and not the previous field.
    wchar_t buffer[MAX_PATH * 4] = {};
    const int size = static_cast<int>(std::size(buffer));
    // GetPath must give exactly S_OK, which a link without a target path does not; the other
    // getters only have to succeed.
    EXPECT_EQ(link.get()->GetPath(buffer, size, nullptr, 0), S_OK);
    contents.path = win32::from_wide(buffer);
    buffer[0] = L'\0';
    EXPECT_TRUE(SUCCEEDED(link.get()->GetArguments(buffer, size)));
    contents.arguments = win32::from_wide(buffer);
    buffer[0] = L'\0';
    EXPECT_TRUE(SUCCEEDED(link.get()->GetWorkingDirectory(buffer, size)));
    contents.working_directory = win32::from_wide(buffer);
    buffer[0] = L'\0';
    EXPECT_TRUE(SUCCEEDED(link.get()->GetIconLocation(buffer, size, &contents.icon_index)));
    contents.icon = win32::from_wide(buffer);
    return contents;
}

// Wires a real Autostart to registry stores under a per-test scratch root, a temp APPDATA and a
// fake executable, and removes the whole root afterwards.
class AutostartWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell link object is created through COM, so the thread joins an apartment first.
        // The flag lets TearDown uninitialize only after this succeeded.
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        com_initialized_ = true;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own key below HKCU\Software by combining the process id, the tick
        // count and the test name, so parallel processes and repeated runs of one test do not
        // share or inherit a key.
        root_ = "Software\\QUARN-autostart-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "-" + info->name();
        // The executable only has to exist for shortcuts to point at; its content is not a
        // runnable program.
        write_bytes(executable_, "MZ not really a program");

        // The fixture owns the settings store because places.settings is a raw pointer. settings_
        // is declared before autostart_, so autostart_ is destroyed first.
        settings_ = std::make_unique<RegistrySettingsStore>(settings_key());
        AutostartPlaces places;
        places.settings = settings_.get();
        places.run = std::make_unique<RegistrySettingsStore>(run_key());
        places.run_approved = std::make_unique<RegistrySettingsStore>(run_approved_key());
        places.startup_folder_approved = std::make_unique<RegistrySettingsStore>(folder_approved_key());
        places.files = make_system_autostart_files();
        places.appdata = appdata_;
        places.executable = executable_;
        autostart_ = std::make_unique<Autostart>(std::move(places));
    }
    void TearDown() override {
        // root_ is still empty when SetUp stopped before naming it. RegDeleteTreeW removes the
        // root together with all four keys below it.
        if (!root_.empty()) ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::to_wide(root_).c_str());
        if (com_initialized_) ::CoUninitialize();
    }

    // All four keys lie under root_, so the one delete in TearDown clears each of them.
    std::string settings_key() const { return root_ + "\\Einstellungen"; }
    std::string run_key() const { return root_ + "\\Run"; }
    std::string run_approved_key() const { return root_ + "\\StartupApproved\\Run"; }
    std::string folder_approved_key() const { return root_ + "\\StartupApproved\\StartupFolder"; }

    // The Start-menu tree beneath the temp appdata_; the last test checks that Autostart puts its
    // Startup folder at this place.
    fs::path programs() const { return appdata_ / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs"; }
    fs::path shortcut() const { return programs() / L"Startup" / L"QUARN Rodezo Zevov.lnk"; }
    fs::path setup_shortcut() const {
        return programs() / L"FenmorSoftware" / L"QUARN Rodezo Zevov Lite" / L"QUARN Rodezo Zevov.lnk";
    }

    // The approval value is named after the shortcut's file name, and its type and all twelve
    // bytes must match exactly.
    void expect_approval_switched_on() const {
        const auto approval = raw_value(folder_approved_key(), "QUARN Rodezo Zevov.lnk");
        ASSERT_TRUE(approval);
        EXPECT_EQ(approval->type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(approval->bytes, (std::vector<BYTE>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    // Only byte 0 is compared, which holds the low byte of the little-endian DWORD and is enough
    // for 0 or 1; the size check first makes sure bytes[0] exists.
    void expect_saved_choice(DWORD choice) const {
        const auto saved = raw_value(settings_key(), "AutostartEnabled");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->type, static_cast<DWORD>(REG_DWORD));
        ASSERT_EQ(saved->bytes.size(), sizeof(DWORD));
        EXPECT_EQ(saved->bytes[0], choice);
    }

    testing::TestFolders folders_;
    // The non-ASCII names, given as UTF-8 bytes, push wide paths through every call. folders_ is
    // declared first, so it is built before these two members use it.
    const fs::path appdata_ = folders_.root() / path_from_utf8("Roaming \xC3\x9C");
    const fs::path executable_ = folders_.program_dir() / path_from_utf8("QUARN F\xC3\xA4hre.exe");
    std::string root_;
    bool com_initialized_ = false;
    std::unique_ptr<RegistrySettingsStore> settings_;
    std::unique_ptr<Autostart> autostart_;
};

// The setup's Start-menu shortcut (a real shell link) becomes the Startup-folder shortcut byte for
// byte and with the setup's time stamps, and Explorer's approval says "on" in its own format.
TEST_F(AutostartWin32Test, SwitchingOnCopiesTheSetupShortcutWithItsTimes) {
    // The setup shortcut is made with a separate system file helper before Autostart runs, so
    // Autostart only finds it.
    const auto files = make_system_autostart_files();
    files->create_directories(setup_shortcut().parent_path());
    files->create_shortcut(setup_shortcut(), executable_);
    // 2021-03-04, 2022-05-06 and 2023-07-08, each around noon (100 ns steps since 1601).
    set_file_times(setup_shortcut(), {132592320000000000, 132961536000000000, 133333056000000000});
    const FileTimes setup_times = file_times(setup_shortcut());
    // Reads the times back to be sure the file system kept them before the copy is compared
    // against them.
    ASSERT_EQ(setup_times.written, 133333056000000000u);

    ASSERT_TRUE(autostart_->set_autostart(true));

    // Equal times and equal bytes show that the file was copied, not created anew.
    EXPECT_EQ(file_times(shortcut()), setup_times);
    EXPECT_EQ(read_bytes(shortcut()), read_bytes(setup_shortcut()));
    expect_approval_switched_on();
    expect_saved_choice(1);
    EXPECT_TRUE(autostart_->is_autostart_enabled());
    // No source-missing event, because the setup shortcut was there.
    EXPECT_EQ(testing::logged_events("AUTOSTART_STARTUP_SHORTCUT_SOURCE_MISSING").size(), 0u);
}

// With no setup shortcut the program's own shortcut starts it without arguments in its folder.
TEST_F(AutostartWin32Test, SwitchingOnWithoutSetupShortcutMakesAWorkingOne) {
    ASSERT_TRUE(autostart_->set_autostart(true));

    ASSERT_TRUE(fs::is_regular_file(shortcut()));
    const LinkContents link = load_link(shortcut());
    // Paths are compared with same_path and not as plain strings.
    EXPECT_TRUE(same_path(path_from_utf8(link.path), executable_)) << link.path;
    EXPECT_EQ(link.arguments, "");
    EXPECT_TRUE(same_path(path_from_utf8(link.working_directory), executable_.parent_path()))
        << link.working_directory;
    EXPECT_TRUE(same_path(path_from_utf8(link.icon), executable_)) << link.icon;
    EXPECT_EQ(link.icon_index, 0);
    expect_approval_switched_on();
    EXPECT_TRUE(autostart_->is_autostart_enabled());
    // Exactly one event, logged by this first switch-on without a source shortcut.
    EXPECT_EQ(testing::logged_events("AUTOSTART_STARTUP_SHORTCUT_SOURCE_MISSING").size(), 1u);

    // Switching on again replaces the shortcut in place.
    ASSERT_TRUE(autostart_->set_autostart(true));
    // The second switch-on must succeed while the old shortcut exists, and the result must still
    // point at the executable.
    EXPECT_TRUE(same_path(path_from_utf8(load_link(shortcut()).path), executable_));
}

// Seeds every older mechanism (the Run value, its approval and the script) as well as the saved
// choice, switches on, and then checks that switching off clears all of them.
TEST_F(AutostartWin32Test, SwitchingOffRemovesShortcutApprovalAndOldMechanisms) {
    ASSERT_TRUE(settings_->reg_set("AutostartEnabled", std::int64_t{1}, REG_TYPE_DWORD));
    // The Run value holds the very command that Autostart itself reports.
    ASSERT_TRUE(RegistrySettingsStore(run_key()).reg_set(RUN_VALUE_NAME, autostart_->autostart_command()));
    const RegistryBytes approval(STARTUP_APPROVED_ENABLED.begin(), STARTUP_APPROVED_ENABLED.end());
    ASSERT_TRUE(RegistrySettingsStore(run_approved_key()).reg_set(RUN_VALUE_NAME, approval, REG_TYPE_BINARY));
    // The script's content does not matter; only its removal is checked.
    write_bytes(autostart_->startup_script_path(), "CreateObject(\"WScript.Shell\")");
    ASSERT_TRUE(autostart_->set_autostart(true));
    ASSERT_TRUE(fs::is_regular_file(shortcut()));

    EXPECT_TRUE(autostart_->set_autostart(false));

    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(fs::exists(autostart_->startup_script_path()));
    // nullopt here means the key or the value is gone.
    EXPECT_EQ(raw_value(folder_approved_key(), "QUARN Rodezo Zevov.lnk"), std::nullopt);
    EXPECT_EQ(raw_value(run_key(), RUN_VALUE_NAME), std::nullopt);
    EXPECT_EQ(raw_value(run_approved_key(), RUN_VALUE_NAME), std::nullopt);
    expect_saved_choice(0);
    EXPECT_FALSE(autostart_->is_autostart_enabled());

    // Nothing left to remove is no failure.
    EXPECT_TRUE(autostart_->set_autostart(false));
}

// The real places: the per-user keys, the Start menu below APPDATA (the data folder when APPDATA
// is not set) and the running program.
TEST_F(AutostartWin32Test, SystemPlacesAreTheUserKeysAndAppdata) {
    // The user's APPDATA is kept and put back after the loop. A result of 0, or one of 32768 or
    // more, leaves saved empty, and the final call then removes the variable.
    std::optional<std::wstring> saved;
    {
        wchar_t buffer[32768];
        const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", buffer, 32768);
        if (n > 0 && n < 32768) saved = std::wstring(buffer, n);
    }
    struct Case {
        const char* what;
        const wchar_t* appdata;  // null: not set
        bool from_environment;
    };
    const std::wstring roaming = (folders_.root() / L"Roaming \u00DC").native();
    // Only a set, non-empty APPDATA is used; both the missing and the empty variable fall back to
    // the data folder.
    const Case cases[] = {
        {"set", roaming.c_str(), true},
        {"not set", nullptr, false},
        {"empty", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null value deletes the variable, while L"" sets it to an empty string.
        ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", c.appdata));
        MemorySettingsStore settings;
        AutostartPlaces places = system_autostart_places(settings);

        EXPECT_EQ(places.settings, &settings);
        // Yields the key path only for a RegistrySettingsStore and a marker string otherwise, so a
        // store of the wrong type fails the comparison instead of crashing.
        const auto key_of = [](const std::unique_ptr<SettingsStore>& store) {
            const auto* registry = dynamic_cast<const RegistrySettingsStore*>(store.get());
            return registry != nullptr ? registry->key_path() : std::string("not the registry");
        };
        EXPECT_EQ(key_of(places.run), "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        EXPECT_EQ(key_of(places.run_approved),
                  "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
        EXPECT_EQ(key_of(places.startup_folder_approved),
                  "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder");
        EXPECT_NE(places.files, nullptr);
        EXPECT_EQ(places.executable, data_paths().executable);
        const fs::path expected_appdata = c.from_environment ? fs::path(roaming) : folders_.data_dir();
        EXPECT_EQ(places.appdata, expected_appdata);

        // places is handed over here and not touched again.
        const Autostart autostart(std::move(places));
        EXPECT_EQ(autostart.startup_folder(),
                  expected_appdata / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs" / L"Startup");
    }
    ::SetEnvironmentVariableW(L"APPDATA", saved ? saved->c_str() : nullptr);
}

}  // namespace
}  // namespace quarn
