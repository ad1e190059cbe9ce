#include "monitor/change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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


// A notice with an address of its own for each title.
NoticeItem listed(const std::string& title) {
    NoticeItem item = notice(title);
    item.url = "https://ferry.test/n/" + title;
    return item;
}

// Titles of the withdrawn notices, in stored order.
std::vector<std::string> withdrawn_titles(const std::vector<NoticeItem>& stored, const std::vector<NoticeItem>& current) {
    std::vector<std::string> titles;
    for (const auto& item : withdrawn_items(to_json(stored), current)) titles.push_back(item.title);
    return titles;
}

TEST(WithdrawnItems, NoticesPushedOntoTheNextPageAreNotWithdrawn) {
    // A full page of twelve, newest first, all with the same date and time: the dates must not
    // matter, only the order of the list.
    std::vector<NoticeItem> page;
    for (int i = 1; i <= 12; ++i) page.push_back(listed("M" + std::to_string(i)));
    const auto n1 = listed("Neu1"), n2 = listed("Neu2");
    const auto without = [&page](std::initializer_list<int> gone) {
        std::vector<NoticeItem> rest;
        for (int i = 1; i <= 12; ++i) {
            if (std::find(gone.begin(), gone.end(), i) == gone.end()) rest.push_back(page[static_cast<std::size_t>(i - 1)]);
        }
        return rest;
    };
    const auto with_new = [](std::vector<NoticeItem> front, std::vector<NoticeItem> rest) {
        front.insert(front.end(), rest.begin(), rest.end());
        return front;
    };
    using Titles = std::vector<std::string>;
    const struct {
        const char* name;
        std::vector<NoticeItem> current;
        Titles withdrawn;
    } cases[] = {
        {"one new pushes the last one off", with_new({n1}, without({12})), {}},
        {"two new push two off", with_new({n1, n2}, without({11, 12})), {}},
        {"one new and a middle one withdrawn", with_new({n1}, without({5, 12})), {"M5"}},
        {"one new, two gone at the bottom: one moved on, one withdrawn", with_new({n1}, without({11, 12})), {"M11"}},
        {"the last one gone with nothing new", without({12}), {"M12"}},
        {"a middle one gone with nothing new", without({3}), {"M3"}},
        {"the list reordered", with_new({page[11]}, without({12})), {}},
        {"a new one at the bottom still pushes the last one off", with_new(without({12}), {n1}), {}},
        {"two new, one gone at the bottom and one in the middle", with_new({n1, n2}, without({4, 12})), {"M4"}},
        {"everything replaced by two new", {n1, n2}, {"M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9", "M10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withdrawn_titles(page, c.current), c.withdrawn);
    }
    // A notice without a usable date is sorted to the end of the list: kept there, it does not
    // hide that the last dated notice was pushed off.
    auto undated = listed("Ohne Datum");
    undated.date = "bald";
    std::vector<NoticeItem> sorted_page(page.begin(), page.end() - 1);
    sorted_page.push_back(undated);
    std::vector<NoticeItem> next = with_new({n1}, std::vector<NoticeItem>(page.begin(), page.end() - 2));
    next.push_back(undated);
    EXPECT_EQ(withdrawn_titles(sorted_page, next), Titles{});
    // Gone itself while one arrived: it moved on as the bottom-most.
    next.pop_back();
    next.push_back(page[10]);
    EXPECT_EQ(withdrawn_titles(sorted_page, next), Titles{});
    // The page's own order decides when it is known. A page with an old notice pinned at its top
    // and one without a date: sorted newest first, both sit below the page's real last notice.
    auto dated = [](std::string title, std::string date) {
        auto item = listed(title);
        item.date = std::move(date);
        return item;
    };
    const auto pinned = dated("Winterfahrplan", "01.11.2024");
    const auto gepaeck = dated("Gepaeck", "31.02.2025");  // no such day: no usable date
    const auto a = dated("A", "07.03.2025"), b = dated("B", "06.03.2025"), last = dated("App", "05.03.2025");
    const auto fresh = dated("Neu", "08.03.2025");
    const std::vector<NoticeItem> on_page = {pinned, a, gepaeck, b, last};  // the page's order
    const std::vector<NoticeItem> stored_sorted = {a, b, last, pinned, gepaeck};
    const std::vector<NoticeItem> next_sorted = {fresh, a, b, pinned, gepaeck};  // "App" pushed off
    EXPECT_EQ(withdrawn_titles(stored_sorted, next_sorted), Titles{"App"});  // the sorted order is fooled
    EXPECT_TRUE(withdrawn_items(to_json(stored_sorted), next_sorted, page_order_of(on_page)).empty());
    // Still withdrawn when it was not the page's last one.
    const std::vector<NoticeItem> b_gone = {fresh, a, last, pinned, gepaeck};
    ASSERT_EQ(withdrawn_items(to_json(stored_sorted), b_gone, page_order_of(on_page)).size(), 1u);
    EXPECT_EQ(withdrawn_items(to_json(stored_sorted), b_gone, page_order_of(on_page))[0].title, "B");
    // A page order that does not name every stored record is not used.
    EXPECT_EQ(withdrawn_items(to_json(stored_sorted), next_sorted, {"https://ferry.test/n/App"}).size(), 1u);
    // A stored record without an address can never be matched: withdrawn, never moved on.
    auto no_address = listed("Ohne Adresse");
    no_address.url = "";
    EXPECT_EQ(withdrawn_titles({page[0], no_address}, {n1, page[0]}), Titles{"Ohne Adresse"});
    EXPECT_TRUE(withdrawn_items(Json("x"), {n1}).empty());
}

}  // namespace
}  // namespace quarn
