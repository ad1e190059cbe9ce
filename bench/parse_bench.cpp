// Parsing cost of one check pass: a list page of about 300 KB with 60 notices, their 60 detail pages,
// and the fingerprint of the finished list.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "monitor/change.h"
#include "monitor/parse.h"

namespace quarn {
namespace {

// BM_ParseList requires parse_list to return exactly this many notices. The list page also holds
// block 60 inside a template element, so the check passes only if that extra block yields no
// notice.
constexpr int NOTICE_COUNT = 60;
// Passed to parse_list together with the list page. The hrefs from href_of come in relative,
// root-relative, query-carrying and absolute forms.
constexpr std::string_view BASE_URL = "http://127.0.0.1:8765/";

// One of eight notice templates, reused in rotation. Their strings carry entities, inline tags and
// wrapped whitespace for the parser to handle.
struct Topic {
    const char* category;  // empty: the notice has none
    const char* title;
    const char* slug;
    const char* teaser;
};

// Indexed by i % 8 everywhere, so notice 9 repeats topic 1. Its slug suffix "-9" keeps its links
// and image names apart from those of notice 1.
const Topic TOPICS[] = {
    {"Fahrplanänderungen", "Sturmtief: Ausfälle auf der Linie Quarnsiel – Harnsand", "sturm-ausfaelle",
     "Wegen der erwarteten Windstärke 9 entfallen alle Abfahrten ab 12:00 Uhr."},
    {"Fahrplanänderungen", "\n                Ge&auml;nderte Abfahrtszeiten\n                am Wochenende\n              ",
     "abfahrtszeiten-wochenende", "Von Freitag bis Sonntag fahren wir nach einem Sonderfahrplan."},
    {"Tidenabh&auml;ngige Fahrten", "Niedrigwasser: Tidenabhängige Abfahrten nach Oldemoor", "niedrigwasser",
     "Wegen des niedrigen Wasserstands verschieben sich die Abfahrten nach Oldemoor."},
    {"Service", "<strong>Achtung:</strong> Fahrkartenautomaten am Hafen au&szlig;er Betrieb",
     "automaten-hafen", "Tickets erhalten Sie bis auf Weiteres am Schalter im Hafengebäude."},
    {"", "Fundsachen aus dem Vormonat", "fundsachen", "Brillen, Handschuhe und ein Kinderrucksack warten im Fundbüro."},
    {"Baumaßnahmen", "Bauarbeiten am Anleger Oldemoor", "anleger-bauarbeiten",
     "Der Fußweg zum Anleger wird erneuert; bitte beachten Sie die Umleitung."},
    {"Ausflugsfahrten", "Sonderfahrten zur Seehundbank", "seehundbank",
     "Ab April bieten wir wieder Ausflugsfahrten zu den Seehundbänken an."},
    {"Service", "Parkplatz Quarnsiel: Neue Preise ab dem nächsten Monat", "parkplatz-preise",
     "Die Tagestarife auf dem Hafenparkplatz ändern sich zum Monatsersten."},
};

// n % 100 keeps at most two digits; for example, 5 gives "05" and 123 gives "23".
std::string two_digits(int n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", n % 100);
    return buffer;
}

// Every page, list or detail, starts with 120 CSS rules, an 80-route JSON configuration and a
// ten-link navigation, all of which come before the content the parser looks for.
std::string page_head(const std::string& title) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>" + title +
                      " | QUARN Fährlinien</title>\n  <style>\n";
    // Sites inline a good deal of CSS and configuration; it is text the parser has to walk past.
    for (int i = 0; i < 120; ++i) {
        out += "    .news-item-wrap .teaser-" + std::to_string(i) +
               " { margin: 0 0 1rem; padding: .25rem .5rem; color: #1a3c5a; border-left: 3px solid #e8f1f8; }\n";
    }
    // The route objects are joined with ", ", so the first has no separator in front of it.
    out += "  </style>\n  <script>\n    window.quarnConfig = {\"lang\": \"de\", \"routes\": [";
    for (int i = 0; i < 80; ++i) {
        if (i) out += ", ";
        out += "{\"id\": " + std::to_string(i) + ", \"path\": \"/fahrplan/route-" + std::to_string(i) +
               "\", \"label\": \"Quarnsiel – Harnsand " + std::to_string(i) + "\"}";
    }
    out += "]};\n  </script>\n</head>\n<body>\n<header class=\"site-header\">\n  <nav class=\"main-nav\">\n    <ul>\n";
    for (const char* entry : {"Fahrplan", "Tickets &amp; Preise", "Harnsand", "Oldemoor", "Aktuelle Meldungen",
                              "Kontakt", "Gruppenreisen", "Gepäck", "Parken", "Barrierefreiheit"}) {
        out += "      <li class=\"nav-item\"><a class=\"nav-link\" href=\"/bereich\">" + std::string(entry) + "</a></li>\n";
    }
    out += "    </ul>\n  </nav>\n</header>\n<main id=\"content\">\n";
    return out;
}

std::string page_foot() {
    return "</main>\n<footer class=\"site-footer\">\n  <p>QUARN Fährlinien GmbH &middot; Hafenstraße 3 &middot; "
           "26999 Quarnsiel</p>\n</footer>\n<script src=\"/assets/js/quarn.min.js\" defer></script>\n</body>\n</html>\n";
}

// For example, slug_of(9) gives "abfahrtszeiten-wochenende-9", which is unique for each index.
std::string slug_of(int i) { return std::string(TOPICS[i % std::size(TOPICS)].slug) + "-" + std::to_string(i); }

// Cycles through the four link forms by i % 4. For example, i = 2 adds a query with an escaped
// &amp;, and i = 3 gives an absolute URL on the same host as BASE_URL.
std::string href_of(int i) {
    switch (i % 4) {
    case 0: return "news-service/meldung/" + slug_of(i);
    case 1: return "/news-service/meldung/" + slug_of(i);
    case 2: return "news-service/meldung/" + slug_of(i) + "?ansicht=detail&amp;quelle=ticker";
    default: return "http://127.0.0.1:8765/news-service/meldung/" + slug_of(i);
    }
}

std::string list_block(int i) {
    const Topic& topic = TOPICS[i % std::size(TOPICS)];
    // Newest first on the page, a few minutes apart, with an occasional impossible date.
    const int day = 28 - i / 3;
    // Indexes 16, 33 and 50 get "31.02.2025", a date that does not exist.
    const std::string date = i % 17 == 16 ? "31.02.2025" : two_digits(day) + ".03.2025";
    // The hour cycles through 23, 16 and 9, and the minute counts down from 59. For example, i = 0
    // gives "23:59" and i = 1 gives "16:58".
    const std::string time = two_digits(23 - (i % 3) * 7) + ":" + two_digits((119 - i) % 60);

    std::string out = "      <div class=\"news-item-wrap col-12 col-md-6 col-xl-4\" data-uid=\"" +
                      std::to_string(4711 + i) + "\">\n        <div class=\"news-item card h-100\">\n";
    out += "          <picture class=\"news-image\">\n";
    // Four source elements, each naming a 1x and a 2x image, add markup around the content that
    // the parser has to walk past.
    for (int w : {320, 640, 960, 1280}) {
        out += "            <source media=\"(max-width: " + std::to_string(w) + "px)\" srcset=\"/fileadmin/_processed_/"
               "meldungen/" + slug_of(i) + "-" + std::to_string(w) + "w.webp 1x, /fileadmin/_processed_/meldungen/" +
               slug_of(i) + "-" + std::to_string(2 * w) + "w.webp 2x\" type=\"image/webp\">\n";
    }
    out += "            <img src=\"/fileadmin/meldungen/" + slug_of(i) +
           ".jpg\" alt=\"\" loading=\"lazy\" width=\"640\" height=\"360\">\n          </picture>\n";
    out += "          <div class=\"date\">\n            <span>" + date + "</span>\n            <span class=\"d-none\">" +
           time + "</span>\n          </div>\n";
    // The category div is written only when the category is non-empty, so notices using topic 4 (i
    // = 4, 12, 20, …) have none.
    if (*topic.category) out += "          <div class=\"title\">" + std::string(topic.category) + "</div>\n";
    // The same href appears again in the "Weiterlesen" link below, so each block holds the
    // notice's link twice.
    out += "          <h2 class=\"mainline\"><a href=\"" + href_of(i) + "\">" + topic.title + "</a></h2>\n";
    out += "          <div class=\"teaser\">\n";
    // Twelve repeated teaser paragraphs, each with an &nbsp;, make up most of each block's size.
    for (int p = 0; p < 12; ++p) {
        out += "            <p>" + std::string(topic.teaser) +
               " Bitte informieren Sie sich vor Ihrer Abreise&nbsp;erneut auf dieser Seite und in der QUARN-App.</p>\n";
    }
    out += "          </div>\n          <ul class=\"news-tags\">\n";
    for (const char* tag : {"Harnsand", "Oldemoor", "Quarnsiel", "Fahrplan", "Service"}) {
        out += "            <li><a href=\"/news-service/tag/" + std::string(tag) + "\" class=\"badge\">" + tag + "</a></li>\n";
    }
    out += "          </ul>\n          <a class=\"more stretched-link\" href=\"" + href_of(i) +
           "\" aria-label=\"Weiterlesen\">Weiterlesen</a>\n        </div>\n      </div>\n";
    return out;
}

std::string list_page() {
    std::string out = page_head("Aktuelle Meldungen");
    out += "  <div class=\"container\">\n    <h1>Aktuelle Meldungen</h1>\n    <div class=\"news-list row\">\n";
    for (int i = 0; i < NOTICE_COUNT; ++i) out += list_block(i);
    // A pagination area that wraps one more complete notice block in a template element. It sits
    // after the 60 real blocks and before the page foot.
    out += "    </div>\n    <div class=\"ajax-navigation d-flex\" data-next-page=\"2\">\n"
           "      <a class=\"btn\" href=\"?seite=2\">Weitere Meldungen laden</a>\n"
           "      <template>\n" + list_block(NOTICE_COUNT) + "      </template>\n    </div>\n  </div>\n";
    return out + page_foot();
}

// Uses the same head as the list page, with the slug as its title. The text has twelve paragraphs
// with <br /> inside them.
std::string detail_page(int i) {
    const Topic& topic = TOPICS[i % std::size(TOPICS)];
    std::string out = page_head(slug_of(i));
    out += "  <div class=\"container news-detail\">\n    <div class=\"news-backlink\"><a href=\"/news-service/"
           "aktuelle-meldungen\">Zurück zum Ticker</a></div>\n    <article>\n";
    if (*topic.category) out += "      <span class=\"news-category\">" + std::string(topic.category) + "</span>\n";
    out += "      <h1>" + std::string(topic.title) + "</h1>\n      <div class=\"news-text\">\n";
    for (int p = 0; p < 12; ++p) {
        out += "        <p>" + std::string(topic.teaser) + " Abschnitt " + std::to_string(p + 1) +
               ":<br />\n        Die Abfahrten ab Quarnsiel verschieben sich um etwa 20&nbsp;Minuten; "
               "Fahrzeuge m&uuml;ssen vorab angemeldet werden.</p>\n";
        // After every fourth paragraph (p = 3, 7, 11) comes a timetable list and an &nbsp;
        // paragraph.
        if (p % 4 == 3) {
            out += "        <ul>\n          <li>ab Quarnsiel: 08:00, 12:30 und 16:45 Uhr</li>\n"
                   "          <li>ab Harnsand: 09:15, 13:45 und 18:00 Uhr</li>\n        </ul>\n        <p>&nbsp;</p>\n";
        }
    }
    out += "      </div>\n    </article>\n    <div class=\"news-backlink\"><a href=\"/news-service/"
           "aktuelle-meldungen\">Zurück zum Ticker</a></div>\n  </div>\n";
    return out + page_foot();
}

// The pages are kept as text for the parse benchmarks. The parsed notices with their detail texts
// filled in are what BM_Fingerprint60 hashes.
struct Site {
    std::string list;
    std::vector<std::string> details;
    std::vector<NoticeItem> notices;  // parsed, details filled
    std::size_t detail_bytes = 0;
};

const Site& site() {
    // This static local is built on the first call to site(). Each benchmark calls site() before
    // its timing loop, so page building and the first parse are never timed.
    static const Site built = [] {
        Site s;
        s.list = list_page();
        for (int i = 0; i < NOTICE_COUNT; ++i) {
            s.details.push_back(detail_page(i));
            s.detail_bytes += s.details.back().size();
        }
        s.notices = parse_list(s.list, BASE_URL);
        // Notice i is paired with detail page i by position, bounded by both sizes, so a list that
        // parses short leaves the remaining pages unused.
        for (std::size_t i = 0; i < s.notices.size() && i < s.details.size(); ++i) {
            s.notices[i].detail = parse_detail(s.details[i]);
        }
        return s;
    }();
    return built;
}

void BM_ParseList(benchmark::State& state) {
    const Site& s = site();
    // If the parser does not give 60 notices, the benchmark reports an error instead of timing
    // different work.
    if (s.notices.size() != NOTICE_COUNT) {
        state.SkipWithError("the generated list page does not give 60 notices");
        return;
    }
    for (auto _ : state) {
        auto items = parse_list(s.list, BASE_URL);
        benchmark::DoNotOptimize(items);
    }
    // Each iteration counts the list page's size, so the reported throughput is list-page bytes
    // per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.list.size()));
    state.counters["page_kib"] = static_cast<double>(s.list.size()) / 1024.0;
}
BENCHMARK(BM_ParseList)->Unit(benchmark::kMicrosecond);

void BM_ParseDetail60(benchmark::State& state) {
    const Site& s = site();
    for (auto _ : state) {
        // One iteration parses all 60 detail pages, so the time per iteration covers the whole
        // set.
        for (const auto& page : s.details) {
            auto text = parse_detail(page);
            benchmark::DoNotOptimize(text);
        }
    }
    // detail_bytes is summed while the pages are built, so this matches the bytes parsed in one
    // iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.detail_bytes));
    state.counters["pages_kib"] = static_cast<double>(s.detail_bytes) / 1024.0;
}
BENCHMARK(BM_ParseDetail60)->Unit(benchmark::kMicrosecond);

void BM_Fingerprint60(benchmark::State& state) {
    const Site& s = site();
    for (auto _ : state) {
        // Hashes the 60 notices with their detail texts filled in. No bytes counter is set here,
        // so only the time per digest is reported.
        auto digest = fingerprint(s.notices);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_Fingerprint60)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarn
