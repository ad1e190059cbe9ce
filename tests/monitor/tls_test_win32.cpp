// Certificate checks and the rule against redirects from https to http, for page fetching and the
// setup download, against the https fixture (tests/fixtures/tls_fixture_server.py) on 127.0.0.1.
// Its folder comes in QUARN_TLS_FIXTURE_DIR; the test certificate authority in it is trusted in the
// Root store of this test's own Wine prefix only (LocalMachine: no prompt, and on a real Windows
// without elevation a clear refusal instead of a security dialog).

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "monitor/fetch.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "support/fixture_site_win32.h"
#include "update/file_sha256.h"
#include "update/setup_download.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

constexpr int TIMEOUT_SECONDS = 20;

struct StoreCloser {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using unique_store = std::unique_ptr<void, StoreCloser>;

// The Root store of the local machine, which the system's chain engine (and so WinHTTP) trusts.
unique_store open_machine_root() {
    unique_store store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                       CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    EXPECT_TRUE(store) << "CertOpenStore(LocalMachine Root): " << ::GetLastError();
    return store;
}

// Puts the fixture's authority into the prefix's Root store. It stays there: tests in other
// processes of the same run may be using it, and nothing can be signed with it once the fixture
// has stopped (its key is made anew, under a new name, at every start). Under Wine, taking old
// entries out of the store in the same breath also lost the one just added.
void trust_test_authority(const std::string& der) {
    const unique_store store = open_machine_root();
    ASSERT_TRUE(store);
    ASSERT_TRUE(::CertAddEncodedCertificateToStore(
        store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr))
        << "CertAddEncodedCertificateToStore: " << ::GetLastError();
}

// The fixture's servers, read from its servers.json.
struct TlsFixture {
    fs::path dir;
    int trusted = 0;     // https, a certificate for 127.0.0.1 from the authority trusted here
    int untrusted = 0;   // https, a certificate for 127.0.0.1 from an authority nobody trusts
    int wrong_name = 0;  // https, trusted authority, a certificate for another name
    int expired = 0;     // https, trusted authority, expired
    int plain = 0;       // plain http
    std::string ca_der;

    std::string https(int port, const std::string& target) const {
        return "https://127.0.0.1:" + std::to_string(port) + target;
    }
    std::string http(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(plain) + target;
    }
    // What the server on `port` has logged: one JSON line per request that got past the handshake.
    std::string requests(const char* server) const {
        return read_bytes(dir / path_from_utf8(server) / path_from_utf8("requests.jsonl"));
    }
};

std::optional<TlsFixture> load_fixture() {
    const char* dir = std::getenv("QUARN_TLS_FIXTURE_DIR");
    if (!dir || !*dir) {
        ADD_FAILURE() << "QUARN_TLS_FIXTURE_DIR is not set: run through ctest (fixture "
                         "tls_fixture_server) or start tests/fixtures/tls_fixture_server.py "
                         "--daemon --state-dir DIR and export QUARN_TLS_FIXTURE_DIR=DIR";
        return std::nullopt;
    }
    TlsFixture fixture;
    fixture.dir = testing::windows_path(dir);
    const std::optional<Json> servers = parse_json(read_bytes(fixture.dir / "servers.json"));
    if (!servers || !servers->is_object()) {
        ADD_FAILURE() << "no servers.json in " << dir;
        return std::nullopt;
    }
    fixture.trusted = servers->at("trusted").get<int>();
    fixture.untrusted = servers->at("untrusted").get<int>();
    fixture.wrong_name = servers->at("wrong_name").get<int>();
    fixture.expired = servers->at("expired").get<int>();
    fixture.plain = servers->at("plain").get<int>();
    fixture.ca_der = read_bytes(fixture.dir / path_from_utf8(json_text(*servers, "ca")));
    if (fixture.ca_der.empty()) {
        ADD_FAILURE() << "no test authority in " << dir;
        return std::nullopt;
    }
    return fixture;
}

bool running_under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A mark that no other request of this run carries, to find a request in a server's log.
std::string unique_mark() {
    static std::mt19937_64 random{std::random_device{}()};
    return "m" + std::to_string(random());
}

// "%3A" and friends: a target given to /__redirect?to= as one query value.
std::string query_escaped(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The body that /__setup sends: the bytes 0..250 repeated, "Inno Setup" over its head.
std::string setup_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
    const std::string inno(INNO_SETUP_MARKERS[0]);
    body.replace(0, inno.size(), inno);
    return body;
}

constexpr std::size_t SETUP_SIZE = 1048581;  // past the smallest size a setup may have
const std::string SETUP_TARGET = "/__setup?size=" + std::to_string(SETUP_SIZE) + "&marker=head";

// How a request goes out: the page fetch (with or without the cache bypass) or the setup download.
enum class Way { Fetch, FetchBypassingCaches, Download };

const char* way_name(Way way) {
    switch (way) {
        case Way::Fetch: return "fetch";
        case Way::FetchBypassingCaches: return "fetch bypassing caches";
        case Way::Download: return "setup download";
    }
    return "?";
}

constexpr Way ALL_WAYS[] = {Way::Fetch, Way::FetchBypassingCaches, Way::Download};

class TlsWin32Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture_ = load_fixture();
        // Before any TLS connection of this process, whose chain engine may keep what it read.
        if (fixture_) trust_test_authority(fixture_->ca_der);
    }
    static void TearDownTestSuite() { fixture_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(fixture_) << "the https fixture is missing";
    }

    const TlsFixture& fx() const { return *fixture_; }

    // Fetches `url` one way; the download's bytes come back as its body. An earlier file in the
    // download's place must survive a download that fails before the body.
    std::string get(Way way, const std::string& url) {
        switch (way) {
            case Way::Fetch: return fetch(url, TIMEOUT_SECONDS);
            case Way::FetchBypassingCaches: return fetch(url, TIMEOUT_SECONDS, true);
            case Way::Download: break;
        }
        const fs::path file = folder_.path() / path_from_utf8(SETUP_DOWNLOAD_FILE);
        write_bytes(file, EARLIER_FILE);
        try {
            downloader_->download_file(url, file, TIMEOUT_SECONDS, DownloadProgress{}, DownloadLimits{});
        } catch (...) {
            EXPECT_EQ(read_bytes(file), EARLIER_FILE) << "a refused download touched the file";
            throw;
        }
        return read_bytes(file);
    }

    static inline const std::string EARLIER_FILE = "die Datei von vorher";
    static inline std::optional<TlsFixture> fixture_;
    TempFolder folder_;
    std::unique_ptr<SetupDownloader> downloader_ = make_system_setup_downloader();
};

TEST_F(TlsWin32Test, TrustedCertificateServesPagesAndTheSetup) {
    const std::string page = "Fahrplan \xC3\xA4nderung";
    std::string page_hex;
    for (const unsigned char c : page) {
        static const char HEX[] = "0123456789abcdef";
        page_hex += HEX[c >> 4];
        page_hex += HEX[c & 15];
    }
    EXPECT_EQ(fetch(fx().https(fx().trusted, "/__bytes/" + page_hex), TIMEOUT_SECONDS), page);

    const std::string mark = unique_mark();
    const std::string echo =
        fetch(fx().https(fx().trusted, "/__echo?mark=" + mark), TIMEOUT_SECONDS, true);
    EXPECT_NE(echo.find("/__echo?mark=" + mark + "&_="), std::string::npos) << echo;
    EXPECT_NE(echo.find(HTTP_USER_AGENT), std::string::npos) << echo;
    EXPECT_NE(fx().requests("trusted").find(mark), std::string::npos);

    const std::string body = get(Way::Download, fx().https(fx().trusted, SETUP_TARGET));
    EXPECT_EQ(body.size(), SETUP_SIZE);
    EXPECT_TRUE(body == setup_body(SETUP_SIZE)) << "the downloaded bytes differ";
    const fs::path file = folder_.path() / path_from_utf8(SETUP_DOWNLOAD_FILE);
    EXPECT_EQ(validate_setup_download(file, SETUP_SIZE).second, file_sha256(file));
}

TEST_F(TlsWin32Test, CertificateThatFailsTheCheckRefusesTheConnectionBeforeAnyRequest) {
    struct Case {
        const char* name;
        const char* server;  // the one whose certificate fails
        int port;
        std::string url;
    };
    const std::string redirected = fx().https(fx().untrusted, "/__echo");
    const Case cases[] = {
        {"authority nobody trusts", "untrusted", fx().untrusted, fx().https(fx().untrusted, "/__echo")},
        {"certificate for another name", "wrong_name", fx().wrong_name,
         fx().https(fx().wrong_name, "/__echo")},
        {"expired certificate", "expired", fx().expired, fx().https(fx().expired, "/__echo")},
        // The certificate of every hop is checked, not only the first one's.
        {"trusted server redirecting to an untrusted one", "untrusted", fx().untrusted,
         fx().https(fx().trusted, "/__redirect?to=" + query_escaped(redirected))},
    };
    for (const Case& c : cases) {
        for (const Way way : ALL_WAYS) {
            SCOPED_TRACE(std::string(c.name) + ", " + way_name(way));
            try {
                const std::string body = get(way, c.url);
                ADD_FAILURE() << "no error; got " << body.size() << " bytes";
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), "TlsError") << e.message();
                EXPECT_TRUE(e.message().starts_with("TLS-Fehler (Verbindung oder Zertifikat) bei https://"))
                    << e.message();
            }
        }
    }
    // Not one request, and so not one header, reached a server whose certificate failed.
    for (const char* server : {"untrusted", "wrong_name", "expired"}) {
        SCOPED_TRACE(server);
        EXPECT_EQ(fx().requests(server), "");
    }
}

TEST_F(TlsWin32Test, RedirectFromHttpsToHttpIsRefused) {
    for (const Way way : ALL_WAYS) {
        SCOPED_TRACE(way_name(way));
        // The plain page itself answers, so a refusal below is the rule's and not a dead server's.
        const std::string reachable = unique_mark();
        EXPECT_NE(get(way, fx().http("/__echo?" + reachable)).find(reachable), std::string::npos);

        const std::string mark = unique_mark();
        const std::string url =
            fx().https(fx().trusted, "/__redirect?to=" + query_escaped(fx().http("/__echo?" + mark)));
        try {
            const std::string body = get(way, url);
            ADD_FAILURE() << "followed to http: " << body;
        } catch (const Error& e) {
            if (running_under_wine()) {
                // Wine's WinHTTP ends the exchange at a refused downgrade instead of handing the
                // redirect back, so its status cannot be read there.
                EXPECT_EQ(e.kind(), "FetchError") << e.message();
                EXPECT_TRUE(e.message().starts_with("Weiterleitung fehlgeschlagen bei " +
                                                    fx().https(fx().trusted, "/__redirect?to=")))
                    << e.message();
                EXPECT_NE(e.message().find("12156"), std::string::npos) << e.message();
            } else {
                EXPECT_EQ(e.kind(), "HttpStatusError") << e.message();
                EXPECT_NE(e.message().find("HTTP-Status 302"), std::string::npos) << e.message();
            }
        }
        EXPECT_EQ(fx().requests("plain").find(mark), std::string::npos)
            << "the request went out over http";
    }
}

TEST_F(TlsWin32Test, RedirectsThatKeepOrGainTlsAreFollowed) {
    struct Case {
        const char* name;
        std::string from;  // the redirecting server's address, up to the target
    };
    const Case cases[] = {
        {"https to https", fx().https(fx().trusted, "")},
        {"http to https", fx().http("")},
    };
    for (const Case& c : cases) {
        for (const Way way : ALL_WAYS) {
            SCOPED_TRACE(std::string(c.name) + ", " + way_name(way));
            const std::string mark = unique_mark();
            // The setup target carries the mark as an extra parameter that the server ignores.
            const std::string target =
                way == Way::Download ? SETUP_TARGET + "&" + mark : "/__echo?" + mark;
            const std::string body =
                get(way, c.from + "/__redirect?to=" + query_escaped(fx().https(fx().trusted, target)));
            if (way == Way::Download) {
                EXPECT_TRUE(body == setup_body(SETUP_SIZE)) << body.size() << " bytes";
            } else {
                EXPECT_NE(body.find(mark), std::string::npos) << body;
            }
            EXPECT_NE(fx().requests("trusted").find(mark), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quarn
