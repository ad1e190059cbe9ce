// The signature check of a setup download, with setups signed at test time
// (tests/fixtures/signed_setup_fixture.py, its folder in QUARN_SIGNED_SETUP_DIR): each comes through
// a manifest read over plain http from 127.0.0.1, so only a digital signature that Windows trusts
// may let it start. The fixture's test authority is trusted in the Root store of this test's own
// Wine prefix only; on a real Windows machine no store is touched and the trusted case is skipped.

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/text.h"
#include "monitor/fetch.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "storage/settings_store.h"
#include "support/fixture_site_win32.h"
#include "update/file_sha256.h"
#include "update/setup_download.h"
#include "update/update_discovery.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

constexpr int TIMEOUT_SECONDS = 20;

bool running_under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct StoreCloser {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using unique_store = std::unique_ptr<void, StoreCloser>;

// Puts the fixture's authority into the local machine's Root store, as the TLS tests do with
// theirs (no prompt). It stays there: nothing can be signed with it once the fixture has stopped
// (its key is made anew, under a new name, at every start).
void trust_test_authority(const std::string& der) {
    ASSERT_TRUE(running_under_wine()) << "the test authority is trusted only inside a Wine prefix";
    const unique_store store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                             CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    ASSERT_TRUE(store) << "CertOpenStore(LocalMachine Root): " << ::GetLastError();
    ASSERT_TRUE(::CertAddEncodedCertificateToStore(
        store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr))
        << "CertAddEncodedCertificateToStore: " << ::GetLastError();
}

// What the fixture made, read from its signed-setups.json.
struct SignedSetups {
    int port = 0;
    std::string ca_der;
    std::map<std::string, std::uintmax_t> sizes;  // by setup name ("signiert", "fremd", ...)

    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }
};

std::optional<SignedSetups> load_signed_setups() {
    const char* dir = std::getenv("QUARN_SIGNED_SETUP_DIR");
    if (!dir || !*dir) {
        ADD_FAILURE() << "QUARN_SIGNED_SETUP_DIR is not set: run through ctest (fixture signed_setup) "
                         "or start tests/fixtures/signed_setup_fixture.py --fake-setup EXE --state-dir "
                         "DIR and export QUARN_SIGNED_SETUP_DIR=DIR";
        return std::nullopt;
    }
    const fs::path folder = testing::windows_path(dir);
    const std::optional<Json> ready = parse_json(read_bytes(folder / "signed-setups.json"));
    if (!ready || !ready->is_object()) {
        ADD_FAILURE() << "no signed-setups.json in " << dir;
        return std::nullopt;
    }
    SignedSetups setups;
    setups.port = ready->at("port").get<int>();
    setups.ca_der = read_bytes(folder / path_from_utf8(json_text(*ready, "ca")));
    for (const auto& [name, size] : ready->at("setups").items()) {
        setups.sizes[name] = size.get<std::uintmax_t>();
    }
    if (setups.ca_der.empty()) {
        ADD_FAILURE() << "no test authority in " << dir;
        return std::nullopt;
    }
    return setups;
}

std::vector<std::string> record_lines(const fs::path& record) {
    const std::string text = read_bytes(record);  // outlives the views split_lines gives
    std::vector<std::string> lines;
    for (const auto line : split_lines(text)) lines.emplace_back(line);
    return lines;
}

// How one installation went: the refusal, if any, and whether the setup was reported as verified
// and starting.
struct Outcome {
    std::string error;
    bool told = false;
};

class SignedSetupWin32Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setups_ = load_signed_setups();
        // Before any signature check of this process, whose chain engine may keep what it read.
        if (setups_ && running_under_wine()) trust_test_authority(setups_->ca_der);
    }
    static void TearDownTestSuite() { setups_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(setups_) << "the signed setups are missing";
        // Every address the update check may try, on this machine: the version page answers 404.
        store_.reg_set("VersionUrl", setups_->url("/keine-versionen"));
        store_.reg_set("SetupUrl", setups_->url("/kein-setup.exe"));
    }

    void TearDown() override { ::SetEnvironmentVariableW(L"QUARN_FAKE_SETUP_RECORD", nullptr); }

    // Installs as the program does from the manifest update-<manifest>.json: reads it (over http),
    // downloads the setup into the data folder, checks it, moves it into place and starts it. The
    // stand-in setup records its start in `record`.
    Outcome install(const std::string& manifest, const fs::path& record) {
        store_.reg_set("UpdateManifestUrl", setups_->url("/update-" + manifest + ".json"));
        const std::unique_ptr<HttpClient> http = make_system_http_client();
        const UpdateInfo info = fetch_update_info(*http, store_);
        EXPECT_EQ(info.source, "manifest");
        EXPECT_FALSE(info.manifest_over_https);
        EXPECT_FALSE(setup_sha256_vouches(info)) << "a manifest over http vouched for the setup";

        const fs::path download = appdata_file(SETUP_DOWNLOAD_FILE);
        const fs::path setup = appdata_file(SETUP_FILE);
        const auto size = static_cast<std::uintmax_t>(info.setup_size);
        Outcome outcome;
        try {
            downloader_->download_file(info.setup_url, download, TIMEOUT_SECONDS, {},
                                       {.expected_bytes = size});
            validate_setup_download(download, size, info.setup_sha256);
            fs::remove(setup);  // what an earlier row left
            fs::rename(download, setup);
            ::SetEnvironmentVariableW(L"QUARN_FAKE_SETUP_RECORD", record.c_str());
            downloader_->start_verified_setup(
                setup, size, info.setup_sha256, setup_sha256_vouches(info),
                [&](std::uintmax_t, const std::string&) { outcome.told = true; });
        } catch (const Error& e) {
            outcome.error = e.message();
        }
        return outcome;
    }

    // Waits, for a bounded time, for the stand-in's record line, then for the stand-in to end (its
    // file can be deleted once nothing runs from it).
    std::vector<std::string> wait_for_record(const fs::path& record) {
        const fs::path setup = appdata_file(SETUP_FILE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (record_lines(record).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (fs::exists(setup) && !::DeleteFileW(setup.c_str()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return record_lines(record);
    }

    static inline std::optional<SignedSetups> setups_;
    testing::TestFolders folders_;
    MemorySettingsStore store_;
    std::unique_ptr<SetupDownloader> downloader_ = make_system_setup_downloader();
};

// The accepting branch: a setup whose signature chains to an authority that Windows trusts starts
// from a manifest over http, with no checksum and with one (which over http vouches for nothing by
// itself).
TEST_F(SignedSetupWin32Test, SetupSignedByATrustedAuthorityStarts) {
    if (!running_under_wine()) {
        GTEST_SKIP() << "the test authority is trusted only inside a Wine prefix";
    }
    for (const char* manifest : {"signiert", "signiert-mit-pruefsumme"}) {
        SCOPED_TRACE(manifest);
        const fs::path record = folders_.root() / path_from_utf8(std::string("ran-") + manifest + ".txt");
        const Outcome outcome = install(manifest, record);
        EXPECT_EQ(outcome.error, "");
        EXPECT_TRUE(outcome.told) << "not reported as verified and starting";
        if (!outcome.error.empty()) continue;
        const std::vector<std::string> lines = wait_for_record(record);
        ASSERT_EQ(lines.size(), 1u) << "the setup did not start";
        const fs::path setup = appdata_file(SETUP_FILE);
        EXPECT_EQ(lines[0], "RAN args=\"" + path_to_utf8(setup) + "\" cwd=" +
                                path_to_utf8(setup.parent_path()) + " std=char,char,char");
    }
}

// Each of these passes every other check (the manifest's size, the setup marker), so the signature
// check alone stands between it and its start.
TEST_F(SignedSetupWin32Test, SetupWithoutATrustedValidSignatureIsRefusedWithTheStatus) {
    const std::string UNVOUCHED =
        "Der heruntergeladene Installer ist weder durch eine SHA256-Pruefsumme aus update.json noch "
        "durch eine gueltige digitale Signatur bestaetigt. WinVerifyTrust meldet ";
    struct Case {
        const char* name;
        const char* manifest;
        const char* status;  // as the verifier's documentation lists it
    };
    const Case cases[] = {
        // CERT_E_UNTRUSTEDROOT
        {"signed by an authority nobody trusts here", "fremd", "0x800B0109"},
        // CERT_E_CHAINING: the authority is neither in the signature nor in a store
        {"signed with a chain that stops short of any root", "ohne-kette", "0x800B010A"},
        // TRUST_E_BAD_DIGEST: the signature's digest covers the headers and what follows the image
        {"a byte of the program's headers changed after signing", "kopf-geaendert", "0x80096010"},
        {"a byte of the data after the program image changed after signing", "daten-geaendert",
         "0x80096010"},
        // TRUST_E_NOSIGNATURE
        {"not signed", "unsigniert", "0x800B0100"},
    };
    std::vector<fs::path> records;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.push_back(folders_.root() / path_from_utf8(std::string("ran-") + c.manifest + ".txt"));
        const Outcome outcome = install(c.manifest, records.back());
        EXPECT_EQ(outcome.error, UNVOUCHED + c.status + ".");
        EXPECT_FALSE(outcome.told) << "a refused setup was reported as verified and starting";
        // Refused files stay for the caller to delete.
        EXPECT_EQ(fs::file_size(appdata_file(SETUP_FILE)), setups_->sizes.at(c.manifest));
    }
    // Nor did any of them start behind the report's back (the stand-in writes its line first
    // thing; the earlier rows have had the later rows' downloads to do so).
    for (const fs::path& record : records) {
        EXPECT_FALSE(fs::exists(record)) << path_to_utf8(record);
    }
}

}  // namespace
}  // namespace quarn
