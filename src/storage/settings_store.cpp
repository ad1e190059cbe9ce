#include "storage/settings_store.h"

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "common/utf8.h"

namespace quarn {

bool registry_data_fits(const RegistryData& data, std::uint32_t type) {
    switch (type) {
    case REG_TYPE_DWORD: {
        const auto* number = std::get_if<std::int64_t>(&data);
        return number != nullptr && *number >= 0 && *number <= REG_DWORD_MAX;
    }
    case REG_TYPE_SZ:
    case REG_TYPE_EXPAND_SZ: {
        const auto* text = std::get_if<std::string>(&data);
        return text != nullptr && text->find('\0') == std::string::npos;
    }
    default:
        return std::holds_alternative<RegistryBytes>(data);
    }
}

std::optional<RegistryData> SettingsStore::reg_get(std::string_view name) const {
    auto value = reg_query(name);
    if (!value) return std::nullopt;
    return std::move(value->data);
}

RegistryData SettingsStore::reg_get(std::string_view name, RegistryData default_value) const {
    auto value = reg_query(name);
    if (!value) return default_value;
    return std::move(value->data);
}

bool SettingsStore::reg_set(std::string_view name, const RegistryData& data, std::uint32_t type) {
    if (!registry_data_fits(data, type)) return false;
    return write_value(name, type, data);
}

// --- MemorySettingsStore ---------------------------------------------------------------------------

std::optional<RegistryValue> MemorySettingsStore::reg_query(std::string_view name) const {
    std::lock_guard lock(mutex_);
    if (fail_reads_) return std::nullopt;
    for (const auto& [stored_name, value] : values_) {
        if (iequals_ascii(stored_name, name)) return value;
    }
    return std::nullopt;
}

bool MemorySettingsStore::write_fails(std::string_view name) const {
    if (fail_all_writes_) return true;
    return std::any_of(failing_names_.begin(), failing_names_.end(),
                       [&](const std::string& failing) { return iequals_ascii(failing, name); });
}

bool MemorySettingsStore::write_value(std::string_view name, std::uint32_t type,
                                      const RegistryData& data) {
    std::lock_guard lock(mutex_);
    write_attempts_.emplace_back(name);
    if (write_fails(name)) return false;
    RegistryValue value{type, data};
    // The real store converts text to UTF-16, where ill-formed UTF-8 becomes U+FFFD.
    if (auto* text = std::get_if<std::string>(&value.data)) *text = utf8_sanitize(*text);
    for (auto& [stored_name, stored] : values_) {
        if (iequals_ascii(stored_name, name)) {
            stored = std::move(value);
            return true;
        }
    }
    values_.emplace_back(std::string(name), std::move(value));
    return true;
}

bool MemorySettingsStore::reg_delete(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (write_fails(name)) return false;
    std::erase_if(values_, [&](const auto& entry) { return iequals_ascii(entry.first, name); });
    return true;
}

RegistrySnapshot MemorySettingsStore::registry_snapshot() const {
    std::lock_guard lock(mutex_);
    RegistrySnapshot snapshot;
    if (fail_reads_) return snapshot;
    snapshot.reserve(values_.size());
    for (const auto& [name, value] : values_) snapshot.emplace_back(name, value.data);
    return snapshot;
}

void MemorySettingsStore::fail_all_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_all_writes_ = fail;
}

void MemorySettingsStore::fail_writes_to(std::string name) {
    std::lock_guard lock(mutex_);
    failing_names_.push_back(std::move(name));
}

void MemorySettingsStore::fail_reads(bool fail) {
    std::lock_guard lock(mutex_);
    fail_reads_ = fail;
}

std::vector<std::string> MemorySettingsStore::write_attempts() const {
    std::lock_guard lock(mutex_);
    return write_attempts_;
}

// --- Diagnostics -------------------------------------------------------------------------------------

std::string registry_type_name(std::uint32_t type) {
    switch (type) {
    case REG_TYPE_SZ: return "REG_SZ";
    case REG_TYPE_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_TYPE_BINARY: return "REG_BINARY";
    case REG_TYPE_DWORD: return "REG_DWORD";
    default: return std::to_string(type);
    }
}

RegistryValueReport registry_value(const SettingsStore& store, std::string_view name) {
    auto value = store.reg_query(name);
    if (!value) return {std::nullopt, "missing"};
    return {std::move(value->data), registry_type_name(value->type)};
}

std::string hex_upper(const RegistryBytes& bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0x0F];
    }
    return out;
}

std::string format_registry_value(const std::optional<RegistryData>& data) {
    if (!data) return "fehlt";
    if (const auto* number = std::get_if<std::int64_t>(&*data)) return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&*data)) return *text;
    return hex_upper(std::get<RegistryBytes>(*data));
}

std::optional<std::int64_t> registry_whole_number(const RegistryData& data) {
    if (const auto* number = std::get_if<std::int64_t>(&data)) return *number;
    const auto* stored_text = std::get_if<std::string>(&data);
    if (stored_text == nullptr) return std::nullopt;

    std::string_view text = trim(*stored_text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (saturated) continue;
        if (value < (LOWEST + digit) / 10) {
            saturated = true;
        } else {
            value = value * 10 - digit;
        }
    }
    if (saturated) return negative ? LOWEST : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    if (value == LOWEST) return std::numeric_limits<std::int64_t>::max();
    return -value;
}

}  // namespace quarn
