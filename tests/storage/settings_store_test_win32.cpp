// The settings store against the real registry. Every test works in its own scratch key below
// HKCU\Software and removes it again, so the program's own key is never touched. The cases every
// store passes run here on the registry as well (settings_store_contract.h).

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "storage/config.h"
#include "storage/settings_store.h"
#include "storage/settings_store_contract.h"
#include "win32/wide.h"

namespace quarn {
namespace {

// Gives each test a scratch key path under HKCU. SetUp only chooses the names; the store under
// test creates keys itself, and TearDown removes the whole tree.
class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id, tick count and test name keep the root apart across parallel test processes
        // and reruns.
        root_ = "Software\\QUARN-Test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "-" + info->name();
        // path_ sits one level below root_, so writes must also create the missing parent.
        path_ = root_ + "\\Einstellungen \xC3\xA4";  // a missing parent is created as well
        // If the root already existed, later checks that it is absent would mean nothing, so the
        // test stops here.
        ASSERT_FALSE(key_exists(root_));
    }
    // Deletes root_ with everything below it. The result is not checked, since tests that never
    // create a key leave nothing to delete.
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::to_wide(root_).c_str()); }

    // Opens for reading only, so checking never creates the key it asks about.
    static bool key_exists(const std::string& path) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, win32::to_wide(path).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        ::RegCloseKey(key);
        return true;
    }

    // Type and size as the registry itself reports them.
    std::pair<DWORD, DWORD> raw_type_and_size(const std::string& name) const {
        // A null data buffer makes RegQueryValueExW report only type and size. The size is in
        // bytes and includes any terminator the writer stored.
        DWORD type = 0, size = 0;
        HKEY key = nullptr;
        EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, win32::to_wide(path_).c_str(), 0, KEY_QUERY_VALUE, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegQueryValueExW(key, win32::to_wide(name).c_str(), nullptr, &type, nullptr, &size),
                  ERROR_SUCCESS)
            << name;
        ::RegCloseKey(key);
        return {type, size};
    }

    // Value names in the order the registry enumerates them.
    std::vector<std::string> enumerated_names() const {
        std::vector<std::string> names;
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, win32::to_wide(path_).c_str(), 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS) {
            return names;
        }
        // Enumeration ends at the first index that fails, which normally means no more values.
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            // Set on every pass because RegEnumValueW replaces it with the returned name's length
            // in characters, without the NUL.
            DWORD length = 256;
            if (::RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            names.push_back(win32::from_wide(std::wstring_view(name, length)));
        }
        ::RegCloseKey(key);
        return names;
    }

    // Writes bytes exactly as given, past the store's checks, so tests can plant values the store
    // itself would not write.
    void write_raw(const std::string& name, DWORD type, const void* data, DWORD size) const {
        HKEY key = nullptr;
        // RegCreateKeyExW creates path_ and its missing parent if needed.
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, win32::to_wide(path_).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegSetValueExW(key, win32::to_wide(name).c_str(), 0, type,
                                   static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }

    std::string root_;
    std::string path_;
};

TEST_F(RegistryStoreTest, RoundTripsEachTypeAndKeepsTextUnexpanded) {
    RegistrySettingsStore store(path_);
    const std::wstring multi = L"eins\0zwei\0";
    // The store takes REG_MULTI_SZ as raw bytes, so the wide text is passed as its bytes,
    // including the NUL that c_str adds after size() characters.
    const RegistryBytes multi_bytes(reinterpret_cast<const std::uint8_t*>(multi.c_str()),
                                    reinterpret_cast<const std::uint8_t*>(multi.c_str()) +
                                        (multi.size() + 1) * sizeof(wchar_t));
    struct Case {
        const char* name;
        RegistryData data;
        std::uint32_t type;
        const char* type_name;
    } cases[] = {
        {"Dword", std::int64_t{4294967295}, REG_TYPE_DWORD, "REG_DWORD"},
        {"DwordZero", std::int64_t{0}, REG_TYPE_DWORD, "REG_DWORD"},
        {"Text", std::string("F\xC3\xA4hre \xE2\x80\x9E" "Ostwind\xE2\x80\x9C \xF0\x9F\x9A\xA2"), REG_TYPE_SZ,
         "REG_SZ"},
        {"EmptyText", std::string(), REG_TYPE_SZ, "REG_SZ"},
        {"Expand", std::string("%SystemRoot%\\x"), REG_TYPE_EXPAND_SZ, "REG_EXPAND_SZ"},
        {"Binary", RegistryBytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, REG_TYPE_BINARY, "REG_BINARY"},
        {"EmptyBinary", RegistryBytes{}, REG_TYPE_BINARY, "REG_BINARY"},
        {"Multi", multi_bytes, REG_TYPE_MULTI_SZ, "7"},
    };
    // The report is fetched by key path rather than through the store, and raw_type_and_size
    // confirms the registry itself holds the requested type. The multi-string type is reported by
    // its number, 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.reg_set(c.name, c.data, c.type));
        EXPECT_EQ(store.reg_query(c.name), (RegistryValue{c.type, c.data}));
        EXPECT_EQ(registry_value(path_, c.name), (RegistryValueReport{c.data, c.type_name}));
        EXPECT_EQ(raw_type_and_size(c.name).first, c.type);
    }
    // Text is stored with its terminating NUL.
    EXPECT_EQ(raw_type_and_size("EmptyText").second, sizeof(wchar_t));
    // %SystemRoot%\x is 14 characters; with the NUL, at two bytes each, that makes 30 bytes,
    // stored unexpanded.
    EXPECT_EQ(raw_type_and_size("Expand").second, (std::wstring(L"%SystemRoot%\\x").size() + 1) * sizeof(wchar_t));
    // Twelve bytes format as 24 upper-case hex digits, two per byte.
    EXPECT_EQ(format_registry_value(store.reg_get("Binary")), "020000000000000000000000");
}

TEST_F(RegistryStoreTest, ReadsTextWrittenWithoutItsNul) {
    const std::wstring text = L"ohne Null";
    // Nine wide characters give 18 bytes, with no terminating NUL written.
    write_raw("Bare", REG_SZ, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
    const std::wstring odd = L"ab";
    // Three bytes hold one whole wide character and one byte of the next. The reader drops the
    // partial one and returns only the first character.
    write_raw("OddLength", REG_SZ, odd.data(), 3);  // half a character at the end
    // Two bytes are too short for a DWORD, so reading falls back to the default 9 and the report
    // treats the value as missing.
    write_raw("ShortDword", REG_DWORD, "\x01\x02", 2);

    RegistrySettingsStore store(path_);
    EXPECT_EQ(store.reg_get("Bare"), RegistryData(std::string("ohne Null")));
    EXPECT_EQ(store.reg_get("OddLength"), RegistryData(std::string("a")));
    EXPECT_EQ(store.reg_get("ShortDword", std::int64_t{9}), RegistryData(std::int64_t{9}));  // unreadable
    EXPECT_EQ(registry_value(path_, "ShortDword"), (RegistryValueReport{std::nullopt, "missing"}));
}

TEST_F(RegistryStoreTest, RefusesADwordOutsideItsRange) {
    RegistrySettingsStore store(path_);
    // 4294967296 is 2^32, one past the largest DWORD.
    EXPECT_FALSE(store.reg_set("IntervalMinutes", std::int64_t{4294967296}, REG_TYPE_DWORD));
    EXPECT_FALSE(store.reg_set("IntervalMinutes", std::int64_t{-1}, REG_TYPE_DWORD));
    EXPECT_FALSE(key_exists(path_));  // refused before anything was opened
    EXPECT_TRUE(store.reg_set("IntervalMinutes", std::int64_t{4294967295}, REG_TYPE_DWORD));
    EXPECT_EQ(store.reg_get("IntervalMinutes"), RegistryData(std::int64_t{4294967295}));
}

TEST_F(RegistryStoreTest, MissingKeyReadsAsDefaultsWithoutCreatingIt) {
    RegistrySettingsStore store(path_);
    EXPECT_EQ(store.reg_get("Paused"), std::nullopt);
    EXPECT_EQ(store.reg_get("Paused", std::int64_t{0}), RegistryData(std::int64_t{0}));
    EXPECT_TRUE(store.registry_snapshot().empty());
    EXPECT_EQ(registry_value(path_, "Paused"), (RegistryValueReport{std::nullopt, "missing"}));
    // Reads open without creating, so even the missing parent root_ stays absent.
    EXPECT_FALSE(key_exists(root_));
}

TEST_F(RegistryStoreTest, DeletingAMissingValueSucceedsAndCreatesTheKey) {
    RegistrySettingsStore store(path_);
    // Unlike reads, delete opens the key for writing and creates it, so path_ exists afterwards
    // even though no value was there.
    EXPECT_TRUE(store.reg_delete("FirstRunAfterInstall"));
    EXPECT_TRUE(key_exists(path_));

    ASSERT_TRUE(store.reg_set("FirstRunAfterInstall", std::int64_t{1}, REG_TYPE_DWORD));
    EXPECT_TRUE(store.reg_delete("FirstRunAfterInstall"));
    EXPECT_EQ(store.reg_get("FirstRunAfterInstall"), std::nullopt);
    EXPECT_EQ(registry_value(path_, "FirstRunAfterInstall"), (RegistryValueReport{std::nullopt, "missing"}));
}

// The order is compared with the helper's own enumeration rather than a fixed list, because the
// registry decides the order.
TEST_F(RegistryStoreTest, SnapshotFollowsTheRegistrysEnumerationOrder) {
    RegistrySettingsStore store(path_);
    ASSERT_TRUE(store.reg_set("Zeta", std::string("z")));
    ASSERT_TRUE(store.reg_set("Alpha", std::int64_t{1}, REG_TYPE_DWORD));
    ASSERT_TRUE(store.reg_set("Mitte \xC3\xBC", RegistryBytes{1, 2}, REG_TYPE_BINARY));
    // A value larger than the buffer the enumeration starts with.
    ASSERT_TRUE(store.reg_set("Lang", std::string(5000, 'x')));

    const auto enumerated = enumerated_names();
    ASSERT_EQ(enumerated.size(), 4u);

    const auto snapshot = store.registry_snapshot();
    ASSERT_EQ(snapshot.size(), 4u);
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        EXPECT_EQ(snapshot[i].first, enumerated[i]);
        // Each snapshot entry must also equal a single read, including the 5000-character text
        // that outgrows the enumeration's first buffer.
        EXPECT_EQ(snapshot[i].second, store.reg_get(snapshot[i].first)) << snapshot[i].first;
    }
}

TEST_F(RegistryStoreTest, SnapshotStopsAtAnUnreadableValue) {
    RegistrySettingsStore store(path_);
    ASSERT_TRUE(store.reg_set("A", std::string("a")));
    // One byte cannot be read as a DWORD, which makes B unreadable.
    write_raw("B", REG_DWORD, "\x01", 1);
    ASSERT_TRUE(store.reg_set("C", std::string("c")));

    // What comes before the bad value in enumeration order is kept, nothing from it on.
    std::vector<std::string> expected;
    // The expected names come from the live enumeration cut at B, so the test holds wherever the
    // registry places B.
    for (const auto& name : enumerated_names()) {
        if (name == "B") break;
        expected.push_back(name);
    }
    std::vector<std::string> names;
    for (const auto& entry : store.registry_snapshot()) names.push_back(entry.first);
    EXPECT_EQ(names, expected);
}

TEST_F(RegistryStoreTest, LoadSettingsRewritesTextAsDword) {
    RegistrySettingsStore store(path_);
    ASSERT_TRUE(store.reg_set("IntervalMinutes", std::string("15")));
    ASSERT_TRUE(store.reg_set("SoundEnabled", std::int64_t{2}, REG_TYPE_DWORD));
    ensure_registry_constants(store);
    // Afterwards the registry holds IntervalMinutes as a real DWORD of 15, and SoundEnabled's
    // stored 2 has become 1.
    EXPECT_EQ(load_settings(store), (Settings{15, false, true, false}));

    // Reads the raw DWORD past the store, so the check sees the type the registry itself keeps.
    DWORD type = 0, value = 0, size = sizeof value;
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, win32::to_wide(path_).c_str(), 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegQueryValueExW(key, L"IntervalMinutes", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 15u);
    EXPECT_EQ(store.reg_query("SoundEnabled"), (RegistryValue{REG_TYPE_DWORD, std::int64_t{1}}));
    // After these calls the key also holds the default ListUrl from CONFIG_DEFAULTS, with 14
    // values in all.
    EXPECT_EQ(registry_value(path_, "ListUrl"),
              (RegistryValueReport{std::string(CONFIG_DEFAULTS[1].value), "REG_SZ"}));
    EXPECT_EQ(store.registry_snapshot().size(), 14u);
}

using testing::SettingsStoreContract;

// The contract's registry: a scratch key whose parent does not exist yet either, removed whole.
testing::MadeSettingsStore scratch_registry_store() {
    // The counter keeps names distinct when contract tests start within the same tick in one
    // process.
    static std::atomic<int> counter{0};
    const std::string root = "Software\\QUARN-Test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++);
    // The store points one level below root. The cleanup captures root by value and deletes the
    // whole tree after the fixture has reset the store.
    return {std::make_unique<RegistrySettingsStore>(root + "\\Einstellungen \xC3\xA4"),
            [root] { ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::to_wide(root).c_str()); }};
}

// Runs every contract case against the real registry under the instance name Registry.
INSTANTIATE_TEST_SUITE_P(Registry, SettingsStoreContract,
                         ::testing::Values(testing::SettingsStoreKind{"Registry", scratch_registry_store}),
                         testing::settings_store_kind_name);

TEST(RegistryPath, IsTheProgramsKey) {
    // Checks only the key path a default-constructed store uses, without reading or writing any
    // value.
    EXPECT_EQ(RegistrySettingsStore().key_path(), "Software\\QUARN Rozava Razu");
}

}  // namespace
}  // namespace quarn
