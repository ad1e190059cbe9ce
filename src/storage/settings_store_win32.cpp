// The settings store over the real registry (HKEY_CURRENT_USER). Each operation opens its own
// handle and closes it before returning, so callers on different threads never share one.

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "storage/settings_store.h"
#include "win32/handles.h"
#include "win32/wide.h"

namespace quarn {
namespace {

using win32::unique_hkey;

// Opens the key for reading; no handle when it is missing or cannot be opened. Never creates it.
unique_hkey open_for_reading(const std::string& key_path) {
    HKEY key = nullptr;
    const std::wstring path = win32::to_wide(key_path);
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return unique_hkey();
    }
    return unique_hkey(key);
}

// Opens the key for writing, creating it and any missing parents.
unique_hkey open_for_writing(const std::string& key_path) {
    HKEY key = nullptr;
    const std::wstring path = win32::to_wide(key_path);
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return unique_hkey();
    }
    return unique_hkey(key);
}

// Raw registry data in the natural form; no value when it cannot be read that way. Text ends at its
// first NUL, and a value stored without its terminating NUL (other programs write such values)
// reads the same.
std::optional<RegistryData> decode(DWORD type, const BYTE* bytes, DWORD size) {
    switch (type) {
    case REG_DWORD: {
        if (size != sizeof(DWORD)) return std::nullopt;
        DWORD number = 0;
        std::memcpy(&number, bytes, sizeof number);
        return RegistryData(static_cast<std::int64_t>(number));
    }
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::wstring text(size / sizeof(wchar_t), L'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes, text.size() * sizeof(wchar_t));
        const auto nul = text.find(L'\0');
        if (nul != std::wstring::npos) text.resize(nul);
        return RegistryData(win32::from_wide(text));
    }
    default:
        return RegistryData(RegistryBytes(bytes, bytes + size));
    }
}

// Reads one value of an open key. The size asked for first can grow before the second call when
// another process rewrites the value in between; the loop then asks again.
std::optional<RegistryValue> query(HKEY key, const std::wstring& name) {
    std::vector<BYTE> buffer(256);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(buffer.size());
        const LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) {
            buffer.resize(std::max<std::size_t>(size, buffer.size() * 2));
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        auto data = decode(type, buffer.data(), size);
        if (!data) return std::nullopt;
        return RegistryValue{static_cast<std::uint32_t>(type), std::move(*data)};
    }
    return std::nullopt;
}

}  // namespace

RegistrySettingsStore::RegistrySettingsStore(std::string key_path) : key_path_(std::move(key_path)) {}

std::optional<RegistryValue> RegistrySettingsStore::reg_query(std::string_view name) const {
    const unique_hkey key = open_for_reading(key_path_);
    if (!key) return std::nullopt;
    return query(key.get(), win32::to_wide(name));
}

bool RegistrySettingsStore::write_value(std::string_view name, std::uint32_t type,
                                        const RegistryData& data) {
    std::vector<BYTE> bytes;
    if (const auto* number = std::get_if<std::int64_t>(&data)) {
        const DWORD dword = static_cast<DWORD>(*number);  // range checked by reg_set
        bytes.resize(sizeof dword);
        std::memcpy(bytes.data(), &dword, sizeof dword);
    } else if (const auto* text = std::get_if<std::string>(&data)) {
        // Stored with its terminating NUL, as the registry's own tools expect.
        const std::wstring wide = win32::to_wide(*text);
        bytes.resize((wide.size() + 1) * sizeof(wchar_t));
        std::memcpy(bytes.data(), wide.c_str(), bytes.size());
    } else {
        const auto& raw = std::get<RegistryBytes>(data);
        bytes.assign(raw.begin(), raw.end());
    }
    if (bytes.size() > MAXDWORD) return false;

    const unique_hkey key = open_for_writing(key_path_);
    if (!key) return false;
    const std::wstring wide_name = win32::to_wide(name);
    return ::RegSetValueExW(key.get(), wide_name.c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                            static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

bool RegistrySettingsStore::reg_delete(std::string_view name) {
    const unique_hkey key = open_for_writing(key_path_);
    if (!key) return false;
    const std::wstring wide_name = win32::to_wide(name);
    const LSTATUS status = ::RegDeleteValueW(key.get(), wide_name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

RegistrySnapshot RegistrySettingsStore::registry_snapshot() const {
    RegistrySnapshot snapshot;
    const unique_hkey key = open_for_reading(key_path_);
    if (!key) return snapshot;

    DWORD max_data = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
        max_data = 0;
    }
    // Value names are at most 16383 characters long.
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data(std::max<DWORD>(max_data, 256));
    DWORD index = 0;
    for (int retries = 0; retries < 8;) {
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LSTATUS status =
            ::RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The value grew since the key's maximum was read.
            data.resize(std::max<std::size_t>(size, data.size() * 2));
            ++retries;
            continue;
        }
        if (status != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or a value that cannot be read
        auto decoded = decode(type, data.data(), size);
        if (!decoded) break;
        snapshot.emplace_back(win32::from_wide(std::wstring_view(name.data(), name_length)),
                              std::move(*decoded));
        ++index;
        retries = 0;
    }
    return snapshot;
}

RegistryValueReport registry_value(std::string_view key_path, std::string_view name) {
    return registry_value(RegistrySettingsStore(std::string(key_path)), name);
}

}  // namespace quarn
