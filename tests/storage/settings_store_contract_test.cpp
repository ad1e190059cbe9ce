// The cases every settings store passes (settings_store_contract.h), and the in-memory store's run
// of them. The registry's run is in settings_store_test_win32.cpp.

#include "storage/settings_store_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quarn::testing {
namespace {

// UTF-8 umlaut sequences spliced into literals by adjacent-string concatenation, so names and text
// differ from their plain ASCII look-alikes.
#define AE "\xC3\xA4"
#define UE "\xC3\xBC"

// The snapshot's names with their data, sorted by name: the registry's enumeration order is its own.
RegistrySnapshot sorted(RegistrySnapshot snapshot) {
    // Compares names only and is not stable. The snapshots sorted here never hold two equal names,
    // so the result is fully determined.
    std::sort(snapshot.begin(), snapshot.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return snapshot;
}

// A fresh store has no key at all, and every read must treat that as missing rather than as an
// error. Query and get give nullopt, get with a default gives the default, the snapshot is empty
// and the report says missing.
TEST_P(SettingsStoreContract, AKeyThatDoesNotExistReadsAsEmpty) {
    EXPECT_EQ(store().reg_query("IntervalMinutes"), std::nullopt);
    EXPECT_EQ(store().reg_get("IntervalMinutes"), std::nullopt);
    EXPECT_EQ(store().reg_get("IntervalMinutes", std::int64_t{231}), RegistryData(std::int64_t{231}));
    EXPECT_TRUE(store().registry_snapshot().empty());
    EXPECT_EQ(registry_value(store(), "IntervalMinutes"), (RegistryValueReport{std::nullopt, "missing"}));
}

// Unlike the test above, writing Paused first makes the key exist. Here missing means a missing
// value beside others, and each default is still returned unchanged.
TEST_P(SettingsStoreContract, AMissingValueReadsAsItsDefaultBesideOthers) {
    ASSERT_TRUE(store().reg_set("Paused", std::int64_t{1}, REG_TYPE_DWORD));
    EXPECT_EQ(store().reg_query("SoundEnabled"), std::nullopt);
    EXPECT_EQ(store().reg_get("SoundEnabled", std::int64_t{1}), RegistryData(std::int64_t{1}));
    EXPECT_EQ(store().reg_get("ListUrl", std::string("http://127.0.0.1:9/")), RegistryData(std::string("http://127.0.0.1:9/")));
    EXPECT_EQ(registry_value(store(), "SoundEnabled"), (RegistryValueReport{std::nullopt, "missing"}));
}

// The rows include a DWORD's top value and zero, an empty string and an empty byte list, so that
// both edges of every type round-trip.
TEST_P(SettingsStoreContract, EachTypeComesBackAsWritten) {
    const struct {
        const char* name;
        RegistryData data;
        std::uint32_t type;
        const char* type_name;
    } cases[] = {
        {"IntervalMinutes", std::int64_t{231}, REG_TYPE_DWORD, "REG_DWORD"},
        {"DwordTop", std::int64_t{4294967295}, REG_TYPE_DWORD, "REG_DWORD"},
        {"DwordZero", std::int64_t{0}, REG_TYPE_DWORD, "REG_DWORD"},
        {"ListUrl", std::string("http://127.0.0.1:9/news-service/aktuelle-meldungen"), REG_TYPE_SZ, "REG_SZ"},
        {"Umlaute", std::string("F" AE "hre f" AE "llt aus \xE2\x80\x9E" "Sturm\xE2\x80\x9C \xF0\x9F\x9A\xA2"),
         REG_TYPE_SZ, "REG_SZ"},
        {"Leer", std::string(), REG_TYPE_SZ, "REG_SZ"},
        {"Pfad", std::string("%APPDATA%\\QUARN"), REG_TYPE_EXPAND_SZ, "REG_EXPAND_SZ"},
        {"Bytes", RegistryBytes{2, 0, 0, 0, 0xFF}, REG_TYPE_BINARY, "REG_BINARY"},
        {"KeineBytes", RegistryBytes{}, REG_TYPE_BINARY, "REG_BINARY"},
    };
    // Collects every written value so the final snapshot proves that writes to different names
    // never overwrite one another.
    RegistrySnapshot expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store().reg_set(c.name, c.data, c.type));
        // The query returns the type as well as the data, so expandable text must not come back as
        // plain REG_SZ. registry_value reports the same type by name.
        EXPECT_EQ(store().reg_query(c.name), (RegistryValue{c.type, c.data}));
        EXPECT_EQ(registry_value(store(), c.name), (RegistryValueReport{c.data, c.type_name}));
        expected.emplace_back(c.name, c.data);
    }
    // Both sides are sorted because each store may enumerate in its own order.
    EXPECT_EQ(sorted(store().registry_snapshot()), sorted(expected));
}

// The look-alike name replaces each umlaut with a plain letter. Case-insensitive matching must not
// fold them together, so two separate values exist.
TEST_P(SettingsStoreContract, NamesWithUmlautsHoldTheirOwnValues) {
    const std::string upper = "Gr" UE "n " AE "nderung";
    ASSERT_TRUE(store().reg_set(upper, std::string("F" AE "hre")));
    ASSERT_TRUE(store().reg_set("Grun anderung", std::int64_t{7}, REG_TYPE_DWORD));
    EXPECT_EQ(store().reg_query(upper), (RegistryValue{REG_TYPE_SZ, std::string("F" AE "hre")}));
    EXPECT_EQ(store().reg_query("Grun anderung"), (RegistryValue{REG_TYPE_DWORD, std::int64_t{7}}));
    EXPECT_EQ(sorted(store().registry_snapshot()),
              (RegistrySnapshot{{"Grun anderung", std::int64_t{7}}, {upper, std::string("F" AE "hre")}}));
    // Deleting the umlaut name must leave its ASCII look-alike with its DWORD untouched.
    EXPECT_TRUE(store().reg_delete(upper));
    EXPECT_EQ(store().reg_query(upper), std::nullopt);
    EXPECT_EQ(store().reg_query("Grun anderung"), (RegistryValue{REG_TYPE_DWORD, std::int64_t{7}}));
}

// The first write stores the number as text.
TEST_P(SettingsStoreContract, NamesIgnoreLetterCaseAndARewriteReplacesTypeAndData) {
    ASSERT_TRUE(store().reg_set("IntervalMinutes", std::string("15")));  // as an older version wrote it
    EXPECT_EQ(store().reg_query("intervalminutes"), (RegistryValue{REG_TYPE_SZ, std::string("15")}));
    // The second write uses another spelling and another type. The store must replace the one
    // value, not add a second.
    ASSERT_TRUE(store().reg_set("INTERVALMINUTES", std::int64_t{15}, REG_TYPE_DWORD));
    EXPECT_EQ(store().reg_query("IntervalMinutes"), (RegistryValue{REG_TYPE_DWORD, std::int64_t{15}}));
    // One value, under its first spelling.
    EXPECT_EQ(store().registry_snapshot(), (RegistrySnapshot{{"IntervalMinutes", std::int64_t{15}}}));
}

// Each refused row is tried on an existing name and on a new one. The existing 231 must stay as a
// DWORD, and the new name must not appear.
TEST_P(SettingsStoreContract, DataOfTheWrongTypeIsRefusedAndTheStoredValueStays) {
    ASSERT_TRUE(store().reg_set("IntervalMinutes", std::int64_t{231}, REG_TYPE_DWORD));
    const struct {
        const char* name;
        RegistryData data;
        std::uint32_t type;
    } refused[] = {
        {"past the DWORD range", std::int64_t{4294967296}, REG_TYPE_DWORD},
        {"negative DWORD", std::int64_t{-1}, REG_TYPE_DWORD},
        {"text as DWORD", std::string("231"), REG_TYPE_DWORD},
        {"number as text", std::int64_t{231}, REG_TYPE_SZ},
        {"text with a NUL", std::string("23\0" "1", 4), REG_TYPE_SZ},
        {"text as bytes", std::string("231"), REG_TYPE_BINARY},
    };
    // 4294967296 is one past the DWORD top. The text with an embedded NUL would be cut at its
    // third byte, so it is refused rather than stored short.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(store().reg_set("IntervalMinutes", r.data, r.type));
        EXPECT_FALSE(store().reg_set("Neu", r.data, r.type));
        EXPECT_EQ(store().reg_query("IntervalMinutes"), (RegistryValue{REG_TYPE_DWORD, std::int64_t{231}}));
        EXPECT_EQ(store().reg_query("Neu"), std::nullopt);
    }
    // After all refusals the snapshot holds exactly the one value written before them.
    EXPECT_EQ(store().registry_snapshot(), (RegistrySnapshot{{"IntervalMinutes", std::int64_t{231}}}));
}

TEST_P(SettingsStoreContract, DeleteRemovesOneValueAndSucceedsForAMissingOne) {
    EXPECT_TRUE(store().reg_delete("FirstRunAfterInstall"));  // nothing there, not even the key
    ASSERT_TRUE(store().reg_set("FirstRunAfterInstall", std::int64_t{1}, REG_TYPE_DWORD));
    ASSERT_TRUE(store().reg_set("SoundEnabled", std::int64_t{0}, REG_TYPE_DWORD));
    // A lower-case spelling deletes the value that was written in mixed case.
    EXPECT_TRUE(store().reg_delete("firstrunafterinstall"));
    EXPECT_EQ(store().reg_query("FirstRunAfterInstall"), std::nullopt);
    EXPECT_EQ(registry_value(store(), "FirstRunAfterInstall"), (RegistryValueReport{std::nullopt, "missing"}));
    EXPECT_TRUE(store().reg_delete("FirstRunAfterInstall"));  // again
    // Only SoundEnabled remains, so each delete removed exactly one value.
    EXPECT_EQ(store().registry_snapshot(), (RegistrySnapshot{{"SoundEnabled", std::int64_t{0}}}));
}

// The in-memory store needs no cleanup, so the remover is an empty std::function, which the
// fixture's TearDown skips.
MadeSettingsStore memory_store() { return {std::make_unique<MemorySettingsStore>(), std::function<void()>()}; }

// Runs every TEST_P above against the in-memory store under the instance name Memory.
INSTANTIATE_TEST_SUITE_P(Memory, SettingsStoreContract, ::testing::Values(SettingsStoreKind{"Memory", memory_store}),
                         settings_store_kind_name);

}  // namespace
}  // namespace quarn::testing
