#include "monitor/change.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

NoticeItem notice(std::string title, std::string detail = "Text", std::string time = "07:04") {
    return NoticeItem{"25.05.2026", std::move(time), "Fahrplan", std::move(title),
                      "https://ferry.test/n/" + std::to_string(std::hash<std::string>{}(title) % 1000),
                      std::move(detail)};
}

TEST(Fingerprint, HashesTheExactCanonicalBytes) {
    // Reference bytes: {"category": ..., "date": ..., "detail": ..., ...}, umlauts raw, "\n" and
    // "\u001f" escaped, a notice without detail holding five keys.
    const std::vector<NoticeItem> items = {
        {"25.05.2026", "07:04", "Fahrplan\xC3\xA4nderungen",
         "F\xC3\xA4hre \xE2\x80\x9EOstwind\xE2\x80\x9C f\xC3\xA4llt aus",
         "https://f\xC3\xA4hre.test/n?id=1&x=2", std::string("Zeile 1\nZeile\t2 \x1f")},
        {"24.05.2026", "18:30", "", "Sturm", "https://x.test/a", std::nullopt},
    };
    EXPECT_EQ(canonical_json(to_json(items)),
              "[{\"category\": \"Fahrplan\xC3\xA4nderungen\", \"date\": \"25.05.2026\", "
              "\"detail\": \"Zeile 1\\nZeile\\t2 \\u001f\", \"time\": \"07:04\", "
              "\"title\": \"F\xC3\xA4hre \xE2\x80\x9EOstwind\xE2\x80\x9C f\xC3\xA4llt aus\", "
              "\"url\": \"https://f\xC3\xA4hre.test/n?id=1&x=2\"}, {\"category\": \"\", \"date\": "
              "\"24.05.2026\", \"time\": \"18:30\", \"title\": \"Sturm\", \"url\": \"https://x.test/a\"}]");
    EXPECT_EQ(fingerprint(items), "74b8ba901286be882def3f664482c0ed3f480f3ecee13d35ca353eba8ad67c62");
    EXPECT_EQ(fingerprint({}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");  // "[]"
}

TEST(Fingerprint, ChangesWithOrderAndUntrimmedText) {
    const auto a = notice("A"), b = notice("B");
    EXPECT_NE(fingerprint({a, b}), fingerprint({b, a}));
    auto spaced = a;
    spaced.title += " ";
    EXPECT_NE(fingerprint({a}), fingerprint({spaced}));
    EXPECT_EQ(item_identity(a), item_identity(spaced));
}

TEST(ItemIdentity, UsesSixTrimmedFieldsInKeyOrder) {
    const NoticeItem item{" 25.05.2026", "07:04\xC2\xA0", "\tKat", "Titel ", "u", std::string("\nD\n")};
    EXPECT_EQ(item_identity(item),
              "{\"category\": \"Kat\", \"date\": \"25.05.2026\", \"detail\": \"D\", \"time\": \"07:04\", "
              "\"title\": \"Titel\", \"url\": \"u\"}");
    // A stored record: missing fields read as empty, extra keys do not count.
    Json stored = to_json(item);
    stored["extra"] = "ignored";
    EXPECT_EQ(item_identity(stored), item_identity(item));
    EXPECT_EQ(item_identity(Json{{"title", "Titel"}}),
              "{\"category\": \"\", \"date\": \"\", \"detail\": \"\", \"time\": \"\", \"title\": "
              "\"Titel\", \"url\": \"\"}");
}

TEST(DetectNewOrChanged, ComparesIdentitiesAgainstStoredRecords) {
    const auto a = notice("A"), b = notice("B"), c = notice("C");
    auto a_detail = a;
    a_detail.detail = "Neuer Text";
    auto a_moved = a;
    a_moved.time = "08:00";
    auto a_trailing = a;
    a_trailing.title = "A ";

    struct Case {
        const char* name;
        Json stored;
        std::vector<NoticeItem> current;
        std::vector<NoticeItem> expected;
    } cases[] = {
        {"nothing stored: nothing is new", Json::array(), {a, b}, {}},
        {"stored is not an array", Json("x"), {a}, {}},
        {"only non-records stored: everything is new", Json::array({"x", 1, Json::array()}), {a, b}, {a, b}},
        {"reorder only", to_json(std::vector{a, b}), {b, a}, {}},
        {"new notice, in current order", to_json(std::vector{a}), {c, a, b}, {c, b}},
        {"detail edited", to_json(std::vector{a, b}), {a_detail, b}, {a_detail}},
        {"time moved", to_json(std::vector{a}), {a_moved}, {a_moved}},
        {"trailing space is not a change", to_json(std::vector{a}), {a_trailing}, {}},
        {"removed notice gives nothing", to_json(std::vector{a, b}), {a}, {}},
        {"duplicates judged one by one", to_json(std::vector{a}), {c, c}, {c, c}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(detect_new_or_changed_items(tc.stored, tc.current), tc.expected);
    }
}

TEST(DetectNewOrChanged, ReadsStoredFieldsOfAnyType) {
    // A hand-edited state file may hold numbers or nulls; they must not throw.
    Json stored = Json::array({Json{{"title", 5}, {"date", nullptr}, {"url", Json::array()}}});
    const NoticeItem item{"", "", "", "5", "[]", std::nullopt};
    EXPECT_TRUE(detect_new_or_changed_items(stored, {item}).empty());
}

}  // namespace
}  // namespace quarn
