#include "alerting/notice_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

#define AE "\xC3\xA4"
#define OE "\xC3\xB6"
#define UE "\xC3\xBC"
#define SZ "\xC3\x9F"
#define UE_UPPER "\xC3\x9C"
#define SHY "\xC2\xAD"
#define NBSP "\xC2\xA0"
#define EN_DASH "\xE2\x80\x93"
#define DIAERESIS "\xCC\x88"

NoticeItem notice(std::string title, std::string category = "", std::string detail = "") {
    return {"14.03.2025", "06:15", std::move(category), std::move(title), "https://www.quarn-faehre.example/n/x",
            std::move(detail)};
}

TEST(NoticeFilter, WhatAGermanUserTypesFindsTheNotice) {
    const struct {
        const char* name;
        const char* include;
        const char* exclude;
        NoticeItem notice;
        bool passes;
    } cases[] = {
        {"no lists: every notice", "", "", notice("Sturm"), true},
        {"blank lines only: no filter", " \r\n\t\r\n", "\n\n", notice("Sturm"), true},
        {"a word of the title", "Sturm", "", notice("Sturmtief Quirin"), true},
        {"inside a compound word", "sturm", "", notice("Wintersturm erwartet"), true},
        {"not found anywhere", "Harnsand", "", notice("Oldemoor", "Service", "Bauarbeiten"), false},
        {"found in the category", "baumassnahmen", "", notice("Anleger", "Bauma" SZ "nahmen"), true},
        {"found in the detail text", "Windst" AE "rke 9", "", notice("Sturm", "", "Wegen der\nWindstärke 9 entfallen"), true},
        {"not across two fields", "Quirin Service", "", notice("Sturmtief Quirin", "Service"), false},
        {"upper case entry, lower case text", "ANLEGER", "", notice("Bauarbeiten am anleger"), true},
        {"ae finds the umlaut", "Faehre", "", notice("QUARN F" AE "hre"), true},
        {"the umlaut finds ae", "F" AE "hre", "", notice("QUARN Faehre"), true},
        {"ue finds an upper case umlaut", "ueberblick", "", notice("Im " UE_UPPER "berblick"), true},
        {"oe finds the umlaut", "Hoehe", "", notice("H" OE "he"), true},
        {"ss finds sharp s", "Strasse", "", notice("Stra" SZ "e gesperrt"), true},
        {"sharp s finds ss", "Stra" SZ "e", "", notice("STRASSE GESPERRT"), true},
        {"a decomposed umlaut", "Gepaeck", "", notice("Gepa" DIAERESIS "ckbef" OE "rderung"), true},
        {"other accents dropped", "Cafe", "", notice("Caf\xC3\xA9 am Hafen"), true},
        {"a soft hyphen inside the word", "Fahrplanaenderung", "", notice("Fahrplan" SHY AE "nderung"), true},
        {"dash and blanks as one separator", "Quarnsiel-Harnsand", "", notice("Linie Quarnsiel " EN_DASH " Harnsand"), true},
        {"no-break space and line break", "Linie Quarnsiel", "", notice("x", "", "Linie" NBSP "\n Quarnsiel"), true},
        {"typographic quotes ignored", "Sturmtief Quirin", "", notice("Sturmtief \xE2\x80\x9EQuirin\xE2\x80\x9C"), true},
        {"any of several entries", "Oldemoor\r\nHarnsand\r\n", "", notice("Anleger Harnsand"), true},
        {"LF alone separates entries", "Oldemoor\nHarnsand", "", notice("Anleger Harnsand"), true},
        {"a number is not found inside a longer one", "Linie 1", "", notice("Linie 12 entf" AE "llt"), false},
        {"a number is found on its own", "Linie 1", "", notice("Linie 12 und Linie 1 entfallen"), true},
        {"a clock time not inside another", "7:15", "", notice("Abfahrt 17:15"), false},
        {"a clock time in another spelling", "7:15", "", notice("Abfahrt 7.15 Uhr"), true},
        {"exclude alone", "", "Fundsachen", notice("Fundsachen aus dem Februar"), false},
        {"exclude alone lets the rest through", "", "Fundsachen", notice("Sturm"), true},
        {"exclude wins over include", "Harnsand", "Bauarbeiten", notice("Harnsand", "", "Bauarbeiten am Anleger"), false},
        {"exclude is umlaut-blind too", "", "gepaeck", notice("Gep" AE "ck"), false},
        {"an entry of punctuation only is no entry", "", "--\r\n!", notice("Sturm"), true},
        {"blanks around entries trimmed", "  Harnsand \t", "", notice("Harnsand"), true},
        {"no detail at all", "Harnsand", "", NoticeItem{"", "", "", "Harnsand", "u", std::nullopt}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notice_passes(make_notice_filter(c.include, c.exclude), c.notice), c.passes);
    }
}

TEST(NoticeFilter, FoldedForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"  Gr" UE SZ "e, \xC3\x84rger!  ", "gruesse aerger"},
        {"\xE1\xBA\x9E" "E", "sse"},  // capital sharp s
        {"\xC3\x86gir \xC3\x98resund", "aegir oresund"},
        {"Linie\t\t12 \xE2\x80\x94 13", "linie 12 13"},
        {"\xCE\xA3\xCE\xB9\xCF\x82 \xD0\x9F\xD0\xB0", "\xCF\x83\xCE\xB9\xCF\x83 \xD0\xBF\xD0\xB0"},  // Greek, Cyrillic
        {"\xFF\xFE" "Fahrt", "fahrt"},  // not UTF-8: a separator
        {"", ""},
        {"...", ""},
    };
    for (const auto& [text, folded] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fold_for_notice_filter(text), folded);
        EXPECT_EQ(fold_for_notice_filter(folded), folded);  // a fixed point
    }
}

TEST(NoticeFilter, EntriesAsStoredAndRead) {
    EXPECT_EQ(notice_filter_entries(" Sturm \r\n\r\nHarnsand\nFundsachen\r\n"),
              (std::vector<std::string>{"Sturm", "Harnsand", "Fundsachen"}));
    EXPECT_EQ(notice_filter_text({"Sturm", "Harnsand"}), "Sturm\r\nHarnsand");
    EXPECT_EQ(notice_filter_entries(notice_filter_text({"Sturm", "Gep" AE "ck"})),
              (std::vector<std::string>{"Sturm", "Gep" AE "ck"}));
    EXPECT_TRUE(notice_filter_entries("").empty());

    MemorySettingsStore store;
    EXPECT_FALSE(read_notice_filter(store).active());
    store.reg_set("FilterInclude", "Harnsand\r\nOldemoor");
    store.reg_set("FilterExclude", "Fundsachen", REG_TYPE_EXPAND_SZ);
    const NoticeFilter filter = read_notice_filter(store);
    EXPECT_EQ(filter.include, (std::vector<std::string>{"harnsand", "oldemoor"}));
    EXPECT_EQ(filter.exclude, std::vector<std::string>{"fundsachen"});
    // A value that is not text is no list.
    store.reg_set("FilterInclude", 1, REG_TYPE_DWORD);
    store.reg_set("FilterExclude", RegistryBytes{'a', 0, 0, 0}, REG_TYPE_MULTI_SZ);
    EXPECT_FALSE(read_notice_filter(store).active());
}

TEST(NoticeFilter, TooMuchInputNeverHidesANotice) {
    const std::string long_entry = "Harnsand " + std::string(NOTICE_FILTER_MAX_ENTRY_CHARACTERS, 'x');
    // A long include entry is shortened: it finds more.
    const NoticeFilter shortened = make_notice_filter(long_entry, "");
    ASSERT_EQ(shortened.include.size(), 1u);
    EXPECT_TRUE(notice_passes(shortened, notice("Harnsand " + std::string(NOTICE_FILTER_MAX_ENTRY_CHARACTERS - 9, 'x'))));
    // A long exclude entry is ignored; one at the limit counts.
    EXPECT_FALSE(make_notice_filter("", long_entry).active());
    const std::string at_limit(NOTICE_FILTER_MAX_ENTRY_CHARACTERS, 'x');
    EXPECT_FALSE(notice_passes(make_notice_filter("", at_limit), notice(at_limit)));
    // Characters count, not bytes.
    const std::string umlauts = [] {
        std::string text;
        for (std::size_t i = 0; i < NOTICE_FILTER_MAX_ENTRY_CHARACTERS; ++i) text += AE;
        return text;
    }();
    EXPECT_TRUE(make_notice_filter("", umlauts).active());

    // A list longer than the limit counts as empty, in either list.
    std::vector<std::string> many;
    for (std::size_t i = 0; i <= NOTICE_FILTER_MAX_ENTRIES; ++i) many.push_back("Wort" + std::to_string(i));
    EXPECT_FALSE(make_notice_filter(notice_filter_text(many), notice_filter_text(many)).active());
    many.pop_back();
    const NoticeFilter full = make_notice_filter(notice_filter_text(many), "");
    EXPECT_EQ(full.include.size(), NOTICE_FILTER_MAX_ENTRIES);
    EXPECT_TRUE(notice_passes(full, notice("Wort199")));
    EXPECT_FALSE(notice_passes(full, notice("Sturm")));
}

TEST(NoticeFilter, AChangedNoticeStaysTheUsersWhenItsWordsChange) {
    const NoticeFilter filter = make_notice_filter("Sturmtief", "Fundsachen");
    const NoticeItem all_clear = notice("Linie wieder frei");
    EXPECT_FALSE(changed_notice_passes(filter, all_clear, std::nullopt));  // a new notice
    EXPECT_TRUE(changed_notice_passes(filter, all_clear, notice("Sturmtief: Ausf" AE "lle")));
    EXPECT_TRUE(changed_notice_passes(filter, notice("Sturmtief: frei"), notice("Linie gesperrt")));
    EXPECT_FALSE(changed_notice_passes(filter, all_clear, notice("Fundsachen")));
}

}  // namespace
}  // namespace quarn
