// The content type Windows associates with a file name's extension: the "Content Type" value of
// HKEY_CLASSES_ROOT\<.ext>, which the system and installed programs maintain (HKCR merges the
// per-user and the machine-wide classes). Read only; anything missing or unusable gives no type.

#include <windows.h>

#include <cstring>
#include <vector>

#include "app/error_report.h"
#include "win32/handles.h"
#include "win32/wide.h"

namespace quarn {
namespace {

// ".ext" of the name's last component as the shell finds it: from the last dot on, provided no
// blank follows it. A name that is only an extension (".quarntest") counts as one, as in Explorer.
std::wstring extension_of(std::string_view file_name) {
    const auto separator = file_name.find_last_of("\\/");
    const std::string_view name = separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    const std::string_view extension = name.substr(dot);
    if (extension.find(' ') != std::string_view::npos) return {};
    return win32::to_wide(extension);
}

}  // namespace

std::string associated_content_type(std::string_view file_name) {
    const std::wstring extension = extension_of(file_name);
    if (extension.empty()) return {};
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) {
        return {};
    }
    const win32::unique_hkey key(raw);

    // The value may grow between asking for its size and reading it; then ask again.
    std::vector<BYTE> buffer(128);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(buffer.size());
        const LSTATUS status = ::RegQueryValueExW(key.get(), L"Content Type", nullptr, &type, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) {
            buffer.resize(static_cast<std::size_t>(size) + sizeof(wchar_t));
            continue;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) return {};
        // Stored with or without its terminating NUL; the text ends at the first one.
        std::wstring text(size / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), buffer.data(), text.size() * sizeof(wchar_t));
        if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
        return win32::from_wide(text);
    }
    return {};
}

}  // namespace quarn
