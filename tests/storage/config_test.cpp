/*
 * Checks the configuration code against an in-memory settings store: the ten default addresses and
 * their order, how ensure_registry_constants fills a key, how config_value and its accessors read
 * on each call, and how load_settings and save_settings convert, clamp and rewrite the four DWORD
 * settings. Each test builds a fresh MemorySettingsStore, may seed values or set up failures with
 * fail_writes_to, fail_all_writes or fail_reads, and calls the code under test. It then inspects
 * reg_query, reg_get, registry_snapshot and write_attempts. Table-driven tests run each row under
 * SCOPED_TRACE so that a failure names its row.
 */
#include "storage/config.h"

#include <gtest/gtest.h>

#include "common/url.h"

namespace quarn {
namespace {

// The four DWORD settings in the order save_settings writes them; the write_attempts comparisons
// below rely on this order.
const std::vector<std::string> SETTING_NAMES = {"IntervalMinutes", "Paused", "SoundEnabled",
                                                "ReadFullMessageEnabled"};

// Helpers that build expected reg_query results: dword gives a REG_TYPE_DWORD value, text a
// REG_TYPE_SZ string.
std::optional<RegistryValue> dword(std::int64_t value) { return RegistryValue{REG_TYPE_DWORD, value}; }
std::optional<RegistryValue> text(std::string value) { return RegistryValue{REG_TYPE_SZ, std::move(value)}; }

// The order is checked because other tests address defaults by index: CONFIG_DEFAULTS[1] is
// ListUrl and [4] is HelpUrl.
TEST(ConfigDefaults, AreTheTenValuesWithDerivedPageAddresses) {
    const std::vector<std::string_view> names = {"BaseUrl", "ListUrl", "WebsiteBaseUrl", "VersionUrl",
                                                 "HelpUrl", "SetupUrl", "UpdateManifestUrl", "StatsUrl",
                                                 "SupportEmail", "LicenseUrl"};
    ASSERT_EQ(CONFIG_DEFAULTS.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(CONFIG_DEFAULTS[i].name, names[i]);

    // Gives an empty string for an unknown name, so a missing entry shows up as a failed
    // comparison.
    const auto value_of = [](std::string_view name) {
        for (const auto& entry : CONFIG_DEFAULTS) {
            if (entry.name == name) return std::string(entry.value);
        }
        return std::string();
    };
    // Scheme and host only, no trailing slash; the web folder ends with "/".
    EXPECT_EQ(split_url(DEFAULT_BASE_URL).path, "");
    EXPECT_EQ(DEFAULT_WEBSITE_BASE_URL.back(), '/');
    // ListUrl is the base address plus an absolute path, while the pages below are resolved
    // against the website folder instead.
    EXPECT_EQ(value_of("ListUrl"), std::string(DEFAULT_BASE_URL) + "/news-service/aktuelle-meldungen");
    const struct {
        const char* name;
        const char* page;
    } pages[] = {{"VersionUrl", "versionen.html"},
                 {"HelpUrl", "hilfe.html"},
                 {"SetupUrl", "downloads/QUARNDavodeSetup.exe"},
                 {"UpdateManifestUrl", "update.json"},
                 {"StatsUrl", "QUARNDavode.txt"}};
    // Each page default must equal the website folder resolved with the page name, for example the
    // folder followed by "hilfe.html".
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        EXPECT_EQ(value_of(page.name), resolve_url(DEFAULT_WEBSITE_BASE_URL, page.page));
    }
}

TEST(StartOnEmptyKey, FillsInTheTenAddressesAndFourDwords) {
    MemorySettingsStore store;
    ensure_registry_constants(store);
    const Settings settings = load_settings(store);

    // On an empty key the settings are 231 minutes, not paused, sound on and full reading off.
    EXPECT_EQ(settings, (Settings{231, false, true, false}));
    const auto snapshot = store.registry_snapshot();
    // Fourteen entries: the loop checks that the first ten are the text addresses in
    // CONFIG_DEFAULTS order, and the four DWORDs follow them.
    ASSERT_EQ(snapshot.size(), 14u);
    for (std::size_t i = 0; i < CONFIG_DEFAULTS.size(); ++i) {
        SCOPED_TRACE(CONFIG_DEFAULTS[i].name);
        EXPECT_EQ(snapshot[i].first, CONFIG_DEFAULTS[i].name);
        EXPECT_EQ(store.reg_query(CONFIG_DEFAULTS[i].name), text(std::string(CONFIG_DEFAULTS[i].value)));
    }
    EXPECT_EQ(store.reg_query("IntervalMinutes"), dword(231));
    EXPECT_EQ(store.reg_query("Paused"), dword(0));
    EXPECT_EQ(store.reg_query("SoundEnabled"), dword(1));
    EXPECT_EQ(store.reg_query("ReadFullMessageEnabled"), dword(0));
}

TEST(EnsureRegistryConstants, ResetsOnlyMissingOrEmptyValues) {
    struct Case {
        const char* name;
        RegistryData stored;
        std::uint32_t type;
        std::optional<RegistryValue> after;
    } cases[] = {
        {"empty text is reset", std::string(), REG_TYPE_SZ, text(std::string(CONFIG_DEFAULTS[1].value))},
        {"own address kept", std::string("http://127.0.0.1:8080/liste"), REG_TYPE_SZ,
         text("http://127.0.0.1:8080/liste")},
        {"blanks are not empty", std::string(" "), REG_TYPE_SZ, text(" ")},
        {"a number is kept", std::int64_t{5}, REG_TYPE_DWORD, dword(5)},
        {"empty expandable text is reset", std::string(), REG_TYPE_EXPAND_SZ,
         text(std::string(CONFIG_DEFAULTS[1].value))},
        {"bytes are kept", RegistryBytes{}, REG_TYPE_BINARY, RegistryValue{REG_TYPE_BINARY, RegistryBytes{}}},
    };
    // Only ListUrl is seeded, so each row tests one stored type. Empty REG_SZ and REG_EXPAND_SZ
    // values are replaced by the default as plain text, while a single blank, a number and an
    // empty byte array count as present.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        ASSERT_TRUE(store.reg_set("ListUrl", c.stored, c.type));
        ensure_registry_constants(store);
        EXPECT_EQ(store.reg_query("ListUrl"), c.after);
        // Ten entries after the seed show that this step writes only the addresses and adds no
        // DWORD settings.
        EXPECT_EQ(store.registry_snapshot().size(), 10u);
    }
}

// The failed write leaves BaseUrl absent, yet all ten writes are still attempted, and config_value
// falls back to the default.
TEST(EnsureRegistryConstants, IgnoresWriteFailures) {
    MemorySettingsStore store;
    store.fail_writes_to("BaseUrl");
    ensure_registry_constants(store);
    EXPECT_EQ(store.reg_get("BaseUrl"), std::nullopt);
    EXPECT_EQ(config_value(store, "BaseUrl"), DEFAULT_BASE_URL);
    EXPECT_EQ(store.write_attempts().size(), 10u);
}

TEST(ConfigValue, ReadsTheStoreAtEveryCall) {
    MemorySettingsStore store;
    ensure_registry_constants(store);
    EXPECT_EQ(configured_list_url(store), CONFIG_DEFAULTS[1].value);

    // Changed while running: the next read sees it.
    store.reg_set("ListUrl", std::string("http://127.0.0.1:8000/news-service/aktuelle-meldungen"));
    EXPECT_EQ(configured_list_url(store), "http://127.0.0.1:8000/news-service/aktuelle-meldungen");
    store.reg_set("ListUrl", std::string());
    // An empty stored string is returned as it is, because reading never resets a value.
    EXPECT_EQ(configured_list_url(store), "");
    store.reg_set("ListUrl", std::int64_t{42}, REG_TYPE_DWORD);
    // A DWORD is returned as its decimal text.
    EXPECT_EQ(configured_list_url(store), "42");
    store.reg_delete("ListUrl");
    // Only a missing value falls back to the default.
    EXPECT_EQ(configured_list_url(store), CONFIG_DEFAULTS[1].value);

    store.reg_set("HelpUrl", std::string("http://127.0.0.1:1/h"));
    store.fail_reads(true);
    // With reads failing, the stored HelpUrl is ignored and its default is returned; a name that
    // has no default gives an empty string.
    EXPECT_EQ(configured_help_url(store), CONFIG_DEFAULTS[4].value);
    EXPECT_EQ(config_value(store, "NoSuchValue"), "");
}

// configured_website_url is wrapped in a lambda because it also accepts a page argument, so its
// own type does not match Accessor.
TEST(ConfigValue, EachAccessorReadsItsOwnValue) {
    using Accessor = std::string (*)(const SettingsStore&);
    const struct {
        const char* name;
        Accessor accessor;
    } accessors[] = {
        {"ListUrl", configured_list_url},
        {"VersionUrl", configured_version_url},
        {"HelpUrl", configured_help_url},
        {"SetupUrl", configured_setup_url},
        {"UpdateManifestUrl", configured_update_manifest_url},
        {"StatsUrl", configured_stats_url},
        {"SupportEmail", configured_support_email},
        {"WebsiteBaseUrl", [](const SettingsStore& s) { return configured_website_url(s); }},
    };
    MemorySettingsStore store;
    for (const auto& entry : CONFIG_DEFAULTS) {
        // Each value gets a distinct address that names it, so an accessor that reads the wrong
        // value fails its row.
        store.reg_set(entry.name, "http://127.0.0.1:9/" + std::string(entry.name));
    }
    for (const auto& a : accessors) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.accessor(store), "http://127.0.0.1:9/" + std::string(a.name));
    }
}

TEST(ConfiguredWebsiteUrl, ResolvesAgainstTheStoredBaseOnly) {
    MemorySettingsStore store;
    ensure_registry_constants(store);
    EXPECT_EQ(configured_website_url(store), DEFAULT_WEBSITE_BASE_URL);

    store.reg_set("WebsiteBaseUrl", std::string("http://127.0.0.1:7/app/sub#top"));
    // Without a page, the stored base is returned as it is, fragment included.
    EXPECT_EQ(configured_website_url(store), "http://127.0.0.1:7/app/sub#top");  // unchanged
    // Resolution replaces the last segment and drops the fragment: "app/sub#top" with "hilfe.html"
    // gives "app/hilfe.html", and "../x?y=1" climbs out of "app".
    EXPECT_EQ(configured_website_url(store, "hilfe.html"), "http://127.0.0.1:7/app/hilfe.html");
    EXPECT_EQ(configured_website_url(store, "../x?y=1"), "http://127.0.0.1:7/x?y=1");
    // The page addresses keep their own defaults.
    EXPECT_EQ(configured_help_url(store), CONFIG_DEFAULTS[4].value);
}

TEST(LoadSettings, ConvertsWhateverIsStoredAndRewritesDwords) {
    struct Case {
        const char* name;
        const char* value_name;
        RegistryData stored;
        std::uint32_t type;
        Settings expected;
        std::int64_t rewritten;
    } cases[] = {
        {"interval below minimum", "IntervalMinutes", std::int64_t{5}, REG_TYPE_DWORD, {10, false, true, false}, 10},
        {"interval zero", "IntervalMinutes", std::int64_t{0}, REG_TYPE_DWORD, {10, false, true, false}, 10},
        {"interval at minimum", "IntervalMinutes", std::int64_t{10}, REG_TYPE_DWORD, {10, false, true, false}, 10},
        {"interval largest DWORD", "IntervalMinutes", std::int64_t{4294967295}, REG_TYPE_DWORD,
         {4294967295, false, true, false}, 4294967295},
        {"interval as text", "IntervalMinutes", std::string("15"), REG_TYPE_SZ, {15, false, true, false}, 15},
        {"interval as spaced text", "IntervalMinutes", std::string(" 15\t"), REG_TYPE_SZ, {15, false, true, false}, 15},
        {"interval as expandable text", "IntervalMinutes", std::string("60"), REG_TYPE_EXPAND_SZ,
         {60, false, true, false}, 60},
        {"interval text no number", "IntervalMinutes", std::string("oft"), REG_TYPE_SZ, {231, false, true, false}, 231},
        {"interval negative text", "IntervalMinutes", std::string("-3"), REG_TYPE_SZ, {10, false, true, false}, 10},
        {"interval bytes", "IntervalMinutes", RegistryBytes{15, 0, 0, 0}, REG_TYPE_BINARY,
         {231, false, true, false}, 231},
        {"paused garbage", "Paused", std::string("vielleicht"), REG_TYPE_SZ, {231, false, true, false}, 0},
        {"paused any non-zero", "Paused", std::int64_t{7}, REG_TYPE_DWORD, {231, true, true, false}, 1},
        {"paused text one", "Paused", std::string("1"), REG_TYPE_SZ, {231, true, true, false}, 1},
        {"sound garbage", "SoundEnabled", std::string("an?"), REG_TYPE_SZ, {231, false, true, false}, 1},
        {"sound two", "SoundEnabled", std::int64_t{2}, REG_TYPE_DWORD, {231, false, true, false}, 1},
        {"sound off", "SoundEnabled", std::int64_t{0}, REG_TYPE_DWORD, {231, false, false, false}, 0},
        {"sound text zero", "SoundEnabled", std::string(" 0 "), REG_TYPE_SZ, {231, false, false, false}, 0},
        {"full reading garbage", "ReadFullMessageEnabled", std::string("x"), REG_TYPE_SZ,
         {231, false, true, false}, 0},
        {"full reading negative", "ReadFullMessageEnabled", std::string("-1"), REG_TYPE_SZ,
         {231, false, true, true}, 1},
    };
    // Intervals below 10 are raised to 10; text is trimmed and parsed, and "-3" parses and is
    // raised to 10; non-numeric text and bytes give the default 231. For Paused and
    // ReadFullMessageEnabled any non-zero number, 7 or "-1", means true. For SoundEnabled only 0
    // turns sound off; 2 and garbage keep it on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        ASSERT_TRUE(store.reg_set(c.value_name, c.stored, c.type));
        EXPECT_EQ(load_settings(store), c.expected);
        // The value is rewritten as a DWORD even when it was usable, so the text "15" becomes
        // dword 15.
        EXPECT_EQ(store.reg_query(c.value_name), dword(c.rewritten));
        // The other three names are absent before the call, so they must be written as DWORDs too.
        for (const auto& name : SETTING_NAMES) {
            const auto value = store.reg_query(name);
            ASSERT_TRUE(value.has_value()) << name;
            EXPECT_EQ(value->type, REG_TYPE_DWORD) << name;
        }
    }
}

TEST(LoadSettings, WritesTheRaisedIntervalBeforeSaving) {
    MemorySettingsStore store;
    store.reg_set("IntervalMinutes", std::string("9"));
    load_settings(store);
    // The seed is the first attempt, then the raised interval 10 is written, then the save writes
    // all four settings, IntervalMinutes first: six attempts in all.
    const std::vector<std::string> expected = {"IntervalMinutes",  // the seed above
                                               "IntervalMinutes", "IntervalMinutes", "Paused",
                                               "SoundEnabled", "ReadFullMessageEnabled"};
    EXPECT_EQ(store.write_attempts(), expected);
}

TEST(LoadSettings, NeverFailsOnAnUnusableKey) {
    MemorySettingsStore store;
    store.reg_set("IntervalMinutes", std::int64_t{45}, REG_TYPE_DWORD);
    store.reg_set("Paused", std::int64_t{1}, REG_TYPE_DWORD);
    store.fail_all_writes(true);
    // Failing writes do not change what is returned: the stored 45 and the paused flag come back.
    EXPECT_EQ(load_settings(store), (Settings{45, true, true, false}));

    store.fail_reads(true);
    // With reads also failing, a default-constructed Settings is returned.
    EXPECT_EQ(load_settings(store), Settings{});
}

TEST(SaveSettings, AttemptsAllFourWritesAndReportsAnyFailure) {
    const Settings settings{60, true, false, true};
    for (const auto& failing : SETTING_NAMES) {
        SCOPED_TRACE(failing);
        MemorySettingsStore store;
        store.fail_writes_to(failing);
        // Whichever name fails, all four writes are still attempted in SETTING_NAMES order, only
        // the failing value is absent afterwards, and the result is false.
        EXPECT_FALSE(save_settings(store, settings));
        EXPECT_EQ(store.write_attempts(), SETTING_NAMES);
        for (const auto& name : SETTING_NAMES) {
            EXPECT_EQ(store.reg_get(name).has_value(), name != failing) << name;
        }
    }

    MemorySettingsStore store;
    EXPECT_TRUE(save_settings(store, settings));
    EXPECT_EQ(store.reg_query("IntervalMinutes"), dword(60));
    EXPECT_EQ(store.reg_query("Paused"), dword(1));
    EXPECT_EQ(store.reg_query("SoundEnabled"), dword(0));
    EXPECT_EQ(store.reg_query("ReadFullMessageEnabled"), dword(1));
}

TEST(SaveSettings, RefusesAnIntervalBeyondTheDwordRange) {
    MemorySettingsStore store;
    // 4294967295 is the largest DWORD and is accepted; 4294967296 is refused.
    EXPECT_TRUE(save_settings(store, Settings{4294967295, false, true, false}));
    EXPECT_FALSE(save_settings(store, Settings{4294967296, true, true, false}));
    // The refused interval leaves the earlier value in place, but Paused is still written, so the
    // other settings do not depend on the interval.
    EXPECT_EQ(store.reg_query("IntervalMinutes"), dword(4294967295));  // the old value stays
    EXPECT_EQ(store.reg_query("Paused"), dword(1));                     // the others are written
}


TEST(TrayNoticeSwitches, UnusableValuesGiveTheDefaults) {
    // What a hand-edited key may hold: numbers of either sign, their text, other text, bytes.
    const struct {
        const char* name;
        std::optional<RegistryValue> stored;
        bool notifications;
        std::int64_t failure_after;
    } cases[] = {
        {"missing", std::nullopt, true, 3},
        {"zero", dword(0), false, 0},
        {"a number", dword(5), true, 5},
        {"negative", dword(-2), true, 3},
        {"its text", text(" 7 "), true, 7},
        {"zero as text", text("0"), false, 0},
        {"negative as text", text("-1"), true, 3},
        {"other text", text("nein"), true, 3},
        {"empty text", text(""), true, 3},
        {"bytes", RegistryValue{REG_TYPE_BINARY, RegistryBytes{0, 0, 0, 0}}, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        // Both NotificationsEnabled and FailureNoticeAfter get the same stored value in each row.
        if (c.stored) {
            store.reg_set("NotificationsEnabled", c.stored->data, c.stored->type);
            store.reg_set("FailureNoticeAfter", c.stored->data, c.stored->type);
        }
        // Zero turns notifications off and makes the count 0; a non-negative number or its trimmed
        // text is used as it is; negatives, other text, empty text, bytes or a missing value give
        // true and 3.
        EXPECT_EQ(notifications_enabled(store), c.notifications);
        EXPECT_EQ(failure_notice_after(store), c.failure_after);
    }
}

}  // namespace
}  // namespace quarn
