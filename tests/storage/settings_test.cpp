/*
 * Tests the registry-value helpers and the in-memory settings store with no registry involved.
 * They cover which data fits which value type, and how the in-memory store keeps insertion order
 * and case-insensitive names and fails on demand. They also cover how values are reported and
 * formatted as text, and how stored data is read as a whole number. Each test is either a table
 * checked row by row under SCOPED_TRACE or a short sequence of calls on one MemorySettingsStore,
 * whose failure switches stay in effect until changed.
 */
#include "storage/settings_store.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarn {
namespace {

// Edge values for the whole-number reader, which clamps to these instead of failing.
constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();

// A DWORD must be an int64 from 0 to 4294967295. Text types need a string with no NUL, since a NUL
// would cut it. REG_BINARY and any other type, such as REG_MULTI_SZ, take bytes only.
TEST(RegistryDataFits, MatchesDataToTypeAndKeepsDwordsInRange) {
    struct Case {
        const char* name;
        RegistryData data;
        std::uint32_t type;
        bool fits;
    } cases[] = {
        {"dword zero", std::int64_t{0}, REG_TYPE_DWORD, true},
        {"dword top", std::int64_t{4294967295}, REG_TYPE_DWORD, true},
        {"dword one past the top", std::int64_t{4294967296}, REG_TYPE_DWORD, false},
        {"dword negative", std::int64_t{-1}, REG_TYPE_DWORD, false},
        {"dword given text", std::string("15"), REG_TYPE_DWORD, false},
        {"text", std::string("https://a.example/"), REG_TYPE_SZ, true},
        {"empty text", std::string(), REG_TYPE_SZ, true},
        {"expandable text", std::string("%TEMP%"), REG_TYPE_EXPAND_SZ, true},
        {"text with NUL would be cut", std::string("a\0b", 3), REG_TYPE_SZ, false},
        {"text given a number", std::int64_t{1}, REG_TYPE_SZ, false},
        {"binary", RegistryBytes{2, 0}, REG_TYPE_BINARY, true},
        {"binary given text", std::string("02"), REG_TYPE_BINARY, false},
        {"other type takes bytes", RegistryBytes{'a', 0, 0, 0}, REG_TYPE_MULTI_SZ, true},
        {"other type refuses text", std::string("a"), REG_TYPE_MULTI_SZ, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry_data_fits(c.data, c.type), c.fits);
    }
}

// Order follows insertion, not name: Zeta, written first, stays first in the snapshot.
TEST(MemorySettingsStore, KeepsTypeDataAndInsertionOrder) {
    MemorySettingsStore store;
    ASSERT_TRUE(store.reg_set("Zeta", std::string("F\xC3\xA4hre")));
    ASSERT_TRUE(store.reg_set("Alpha", std::int64_t{4294967295}, REG_TYPE_DWORD));
    ASSERT_TRUE(store.reg_set("Mid", RegistryBytes{2, 0, 0}, REG_TYPE_BINARY));
    ASSERT_TRUE(store.reg_set("Path", std::string("%APPDATA%\\x"), REG_TYPE_EXPAND_SZ));

    EXPECT_EQ(store.reg_query("Zeta"), (RegistryValue{REG_TYPE_SZ, std::string("F\xC3\xA4hre")}));
    EXPECT_EQ(store.reg_query("Path"), (RegistryValue{REG_TYPE_EXPAND_SZ, std::string("%APPDATA%\\x")}));
    EXPECT_EQ(store.reg_get("Alpha", std::int64_t{0}), RegistryData(std::int64_t{4294967295}));

    // Rewriting keeps the place (and the first spelling of the name); names ignore letter case.
    ASSERT_TRUE(store.reg_set("zeta", std::int64_t{7}, REG_TYPE_DWORD));
    EXPECT_EQ(store.reg_query("ZETA"), (RegistryValue{REG_TYPE_DWORD, std::int64_t{7}}));
    const RegistrySnapshot expected = {{"Zeta", std::int64_t{7}},
                                       {"Alpha", std::int64_t{4294967295}},
                                       {"Mid", RegistryBytes{2, 0, 0}},
                                       {"Path", std::string("%APPDATA%\\x")}};
    EXPECT_EQ(store.registry_snapshot(), expected);
}

// Three refusals in a row, out of range above, negative and text for a DWORD, must all leave 231
// as stored.
TEST(MemorySettingsStore, RefusedDataLeavesTheStoredValueAlone) {
    MemorySettingsStore store;
    ASSERT_TRUE(store.reg_set("IntervalMinutes", std::int64_t{231}, REG_TYPE_DWORD));
    EXPECT_FALSE(store.reg_set("IntervalMinutes", std::int64_t{4294967296}, REG_TYPE_DWORD));
    EXPECT_FALSE(store.reg_set("IntervalMinutes", std::int64_t{-5}, REG_TYPE_DWORD));
    EXPECT_FALSE(store.reg_set("IntervalMinutes", std::string("231"), REG_TYPE_DWORD));
    EXPECT_EQ(store.reg_get("IntervalMinutes"), RegistryData(std::int64_t{231}));
}

TEST(MemorySettingsStore, ReadsGiveDefaultsWhenMissingOrUnreadable) {
    MemorySettingsStore store;
    EXPECT_EQ(store.reg_get("Nope"), std::nullopt);
    EXPECT_EQ(store.reg_get("Nope", std::int64_t{1}), RegistryData(std::int64_t{1}));

    ASSERT_TRUE(store.reg_set("Paused", std::int64_t{1}, REG_TYPE_DWORD));
    // fail_reads makes every read behave as missing. get falls back to its default, the snapshot
    // is empty and the report says missing, though Paused is stored.
    store.fail_reads(true);
    EXPECT_EQ(store.reg_get("Paused", std::int64_t{0}), RegistryData(std::int64_t{0}));
    EXPECT_TRUE(store.registry_snapshot().empty());
    EXPECT_EQ(registry_value(store, "Paused"), (RegistryValueReport{std::nullopt, "missing"}));
}

TEST(MemorySettingsStore, DeleteSucceedsForMissingValuesAndFailsWhenWritesFail) {
    MemorySettingsStore store;
    EXPECT_TRUE(store.reg_delete("FirstRunAfterInstall"));
    ASSERT_TRUE(store.reg_set("FirstRunAfterInstall", std::int64_t{1}, REG_TYPE_DWORD));
    ASSERT_TRUE(store.reg_set("Other", std::int64_t{1}, REG_TYPE_DWORD));

    // The failure is set on a lower-case spelling yet blocks FirstRunAfterInstall, so the match
    // ignores case. Other stays writable.
    store.fail_writes_to("firstrunafterinstall");
    EXPECT_FALSE(store.reg_delete("FirstRunAfterInstall"));
    EXPECT_FALSE(store.reg_set("FirstRunAfterInstall", std::int64_t{0}, REG_TYPE_DWORD));
    EXPECT_TRUE(store.reg_set("Other", std::int64_t{2}, REG_TYPE_DWORD));
    // The failed set left the earlier 1 in place.
    EXPECT_EQ(store.reg_get("FirstRunAfterInstall"), RegistryData(std::int64_t{1}));

    // fail_all_writes blocks every name, and once it is switched off, delete works normally again.
    store.fail_all_writes(true);
    EXPECT_FALSE(store.reg_delete("Other"));
    EXPECT_FALSE(store.reg_set("Other", std::int64_t{3}, REG_TYPE_DWORD));
    store.fail_all_writes(false);
    EXPECT_TRUE(store.reg_delete("Other"));
    EXPECT_EQ(store.reg_get("Other"), std::nullopt);
}

TEST(RegistryValue, NamesTheTypeOrReportsMissing) {
    MemorySettingsStore store;
    store.reg_set("Dword", std::int64_t{1}, REG_TYPE_DWORD);
    store.reg_set("Text", std::string("x"));
    store.reg_set("Expand", std::string("%X%"), REG_TYPE_EXPAND_SZ);
    store.reg_set("Binary", RegistryBytes{3}, REG_TYPE_BINARY);
    store.reg_set("Multi", RegistryBytes{'a', 0, 0, 0, 0, 0}, REG_TYPE_MULTI_SZ);
    // Type 11 is reported by its number, as are the multi-string type (7) and REG_TYPE_NONE (0)
    // below.
    store.reg_set("Qword", RegistryBytes(8, 0), 11);

    struct Case {
        const char* name;
        RegistryValueReport expected;
    } cases[] = {
        {"Dword", {std::int64_t{1}, "REG_DWORD"}},
        {"Text", {std::string("x"), "REG_SZ"}},
        {"Expand", {std::string("%X%"), "REG_EXPAND_SZ"}},
        {"Binary", {RegistryBytes{3}, "REG_BINARY"}},
        {"Multi", {RegistryBytes{'a', 0, 0, 0, 0, 0}, "7"}},
        {"Qword", {RegistryBytes(8, 0), "11"}},
        {"Missing", {std::nullopt, "missing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry_value(store, c.name), c.expected);
    }
    EXPECT_EQ(registry_type_name(REG_TYPE_NONE), "0");
}

TEST(FormatRegistryValue, ShowsEachKindOfData) {
    // Twelve bytes with a first byte of 2 format as 24 upper-case hex digits.
    RegistryBytes approved(12, 0);
    approved[0] = 2;
    struct Case {
        const char* name;
        std::optional<RegistryData> data;
        std::string expected;
    } cases[] = {
        {"no value", std::nullopt, "fehlt"},
        {"approval bytes", approved, "020000000000000000000000"},
        {"upper-case hex", RegistryBytes{0xAB, 0x0F, 0xF0}, "AB0FF0"},
        {"no bytes", RegistryBytes{}, ""},
        {"number", std::int64_t{4294967295}, "4294967295"},
        {"zero", std::int64_t{0}, "0"},
        {"text unchanged", std::string(" \"C:\\Pfad\\Fähre.exe\" "), " \"C:\\Pfad\\Fähre.exe\" "},
        {"empty text", std::string(), ""},
    };
    // A missing value formats as a fixed word; text comes back untouched, even with surrounding
    // spaces and quotes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_registry_value(c.data), c.expected);
    }
}

// A stored int64 is taken as is. Text counts only if, after trimming ASCII and Unicode spaces, it
// is an optional single sign followed by ASCII decimal digits; bytes never count.
TEST(RegistryWholeNumber, TakesNumbersAndDecimalTextOnly) {
    struct Case {
        const char* name;
        RegistryData data;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"stored number", std::int64_t{4294967295}, 4294967295},
        {"text", std::string("15"), 15},
        {"surrounding spaces and tabs", std::string(" \t15\r\n "), 15},
        {"Unicode spaces", std::string("\xC2\xA0" "15\xE2\x80\x83"), 15},
        {"leading zeros", std::string("0010"), 10},
        {"plus sign", std::string("+15"), 15},
        {"minus sign", std::string("-3"), -3},
        {"minus zero", std::string("-0"), 0},
        {"empty", std::string(), std::nullopt},
        {"only spaces", std::string("   "), std::nullopt},
        {"sign alone", std::string("-"), std::nullopt},
        {"two signs", std::string("+-1"), std::nullopt},
        {"space after the sign", std::string("- 3"), std::nullopt},
        {"inner space", std::string("1 5"), std::nullopt},
        {"decimal point", std::string("15.0"), std::nullopt},
        {"hexadecimal", std::string("0x10"), std::nullopt},
        {"digit separator", std::string("1_000"), std::nullopt},
        {"trailing letters", std::string("15min"), std::nullopt},
        {"word", std::string("ja"), std::nullopt},
        {"non-ASCII digits", std::string("\xD9\xA1\xD9\xA5"), std::nullopt},
        {"bytes", RegistryBytes{1, 0, 0, 0}, std::nullopt},
        {"largest", std::string("9223372036854775807"), INT64_MAX_VALUE},
        {"beyond saturates", std::string("99999999999999999999999"), INT64_MAX_VALUE},
        {"lowest", std::string("-9223372036854775808"), INT64_MIN_VALUE},
        {"below saturates", std::string("-9223372036854775809"), INT64_MIN_VALUE},
        {"digits after saturation still checked", std::string("99999999999999999999x"), std::nullopt},
    };
    // Numbers past the int64 range clamp to the largest or smallest value, but the remaining text
    // is still scanned, so a letter after many digits gives nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry_whole_number(c.data), c.expected);
    }
}

}  // namespace
}  // namespace quarn
