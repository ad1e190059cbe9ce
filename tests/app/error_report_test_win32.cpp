// The error report's Windows steps against the real registry: the content type HKEY_CLASSES_ROOT
// gives an extension, and the registry report over a real key. Every scratch key is removed again.
//
// Scratch extensions are registered per user (HKCU\Software\Classes), which Windows merges into
// HKCR. Wine 8 does not: its HKCR shows HKLM\Software\Classes only. There the extensions go into
// the machine-wide classes of the test's private prefix instead.

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/error_report.h"
#include "win32/wide.h"

namespace quarn {
namespace {

class ErrorReportWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        tag_ = std::to_string(::GetCurrentProcessId()) + "x" + std::to_string(::GetTickCount64());
        classes_root_ = per_user_classes_merged() ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    }
    void TearDown() override {
        for (const auto& [root, key] : created_) ::RegDeleteTreeW(root, win32::to_wide(key).c_str());
    }

    static bool key_exists(HKEY root, const std::string& path) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(root, win32::to_wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        ::RegCloseKey(key);
        return true;
    }

    bool per_user_classes_merged() const {
        const std::string probe = ".quarnprobe" + tag_;
        HKEY key = nullptr;
        const std::wstring path = win32::to_wide("Software\\Classes\\" + probe);
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            return false;
        }
        ::RegCloseKey(key);
        const bool merged = key_exists(HKEY_CLASSES_ROOT, probe);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
        return merged;
    }

    // A fresh extension (".quarntest...") whose per-user class key holds "Content Type" with the
    // given type and raw data; no value at all when `data` is null.
    std::string register_extension(const std::string& name, DWORD type = REG_SZ, const void* data = nullptr,
                                   DWORD size = 0) {
        const std::string extension = ".quarntest" + name + tag_;
        const std::string key_path = "Software\\Classes\\" + extension;
        HKEY key = nullptr;
        EXPECT_EQ(::RegCreateKeyExW(classes_root_, win32::to_wide(key_path).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        created_.emplace_back(classes_root_, key_path);
        if (data != nullptr) {
            EXPECT_EQ(::RegSetValueExW(key, L"Content Type", 0, type, static_cast<const BYTE*>(data), size),
                      ERROR_SUCCESS);
        }
        ::RegCloseKey(key);
        return extension;
    }

    std::string register_content_type(const std::string& name, const std::wstring& text, DWORD type = REG_SZ,
                                      bool with_nul = true) {
        const auto size = static_cast<DWORD>((text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t));
        return register_extension(name, type, text.c_str(), size);
    }

    std::string scratch_settings_key() {
        const std::string key_path = "Software\\QUARN-Test-ErrorReport-" + tag_;
        created_.emplace_back(HKEY_CURRENT_USER, key_path);
        return key_path;
    }

    std::string tag_;
    HKEY classes_root_ = HKEY_CURRENT_USER;  // where scratch extensions are registered
    std::vector<std::pair<HKEY, std::string>> created_;
};

TEST_F(ErrorReportWin32, ContentTypeIsWhatTheClassesRootSaysForTheExtension) {
    const std::string ext = register_content_type("a", L"text/x-quarn-test");
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    const std::string unterminated = register_content_type("b", L"text/x-ohne-nul", REG_SZ, false);
    const std::string expandable = register_content_type("c", L"text/x-expand", REG_EXPAND_SZ);
    const std::string without_value = register_extension("d");

    struct Case {
        std::string file_name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bericht" + ext, "text/x-quarn-test"},
        {"BERICHT" + upper, "text/x-quarn-test"},  // the registry does not mind the letter case
        {"C:\\Daten \xC3\xA4\\bericht" + ext, "text/x-quarn-test"},
        {"C:/Daten/bericht" + ext, "text/x-quarn-test"},
        {ext, "text/x-quarn-test"},  // a name that is only an extension, as Explorer sees it
        {"bericht" + unterminated, "text/x-ohne-nul"},
        {"bericht" + expandable, ""},  // only a REG_SZ counts
        {"bericht" + without_value, ""},
        {"bericht" + ext + ".bak", ""},
        {"C:\\ordner" + ext + "\\datei", ""},
        {"bericht", ""},
        {"bericht.", ""},
        {"bericht.quarn-unbekannt-" + tag_, ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        EXPECT_EQ(associated_content_type(c.file_name), c.expected);
    }
}

TEST_F(ErrorReportWin32, ContentTypeIsOnlyReadAndGoneWithItsKey) {
    const std::string ext = register_content_type("e", L"text/x-quarn-test");
    EXPECT_EQ(associated_content_type("x" + ext), "text/x-quarn-test");
    EXPECT_EQ(associated_content_type("x" + ext), "text/x-quarn-test");
    ASSERT_EQ(::RegDeleteKeyW(classes_root_, win32::to_wide("Software\\Classes\\" + ext).c_str()), ERROR_SUCCESS);
    EXPECT_EQ(associated_content_type("x" + ext), "");
    HKEY key = nullptr;
    EXPECT_NE(::RegOpenKeyExW(HKEY_CLASSES_ROOT, win32::to_wide(ext).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

// The real store hands REG_MULTI_SZ over as raw bytes; the report still shows the strings.
TEST_F(ErrorReportWin32, RegistryReportOverARealKeyShowsEveryKindOfValue) {
    RegistrySettingsStore store(scratch_settings_key());
    ASSERT_TRUE(store.reg_set("AutostartEnabled", std::int64_t{1}, REG_TYPE_DWORD));
    ASSERT_TRUE(store.reg_set("BaseUrl", std::string("https://www.quarn-f\xC3\xA4hre.example"), REG_TYPE_SZ));
    const wchar_t list[] = L"eins\0zwei \u00fc\0";
    ASSERT_TRUE(store.reg_set("Liste", RegistryBytes(reinterpret_cast<const std::uint8_t*>(list),
                                                     reinterpret_cast<const std::uint8_t*>(list) + sizeof list),
                              REG_TYPE_MULTI_SZ));
    ASSERT_TRUE(store.reg_set("Roh", RegistryBytes{0x02, 0xFF}, REG_TYPE_BINARY));

    ErrorReportInputs inputs;
    inputs.settings = &store;
    inputs.autostart_diagnostics = Json::object();
    const auto report = parse_json(registry_report_text(inputs, "2026-05-25 12:34:56"));
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["values"],
              Json::parse("{\"AutostartEnabled\": 1, \"BaseUrl\": \"https://www.quarn-f\xC3\xA4hre.example\", "
                          "\"Liste\": [\"eins\", \"zwei \xC3\xBC\"], \"Roh\": \"02FF\"}"));
}

}  // namespace
}  // namespace quarn
