#pragma once
// The per-user settings key and the small store interface over it. Every operation opens the key,
// does its work and closes it again, so no handle is ever shared between threads; failures never
// raise: reads give the default (or no value), writes and deletes answer false.
//
// Two stores implement the interface: RegistrySettingsStore over a key below HKEY_CURRENT_USER
// (Windows build only), and MemorySettingsStore, which behaves the same way in memory for the
// portable tests.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarn {

// The settings key below HKEY_CURRENT_USER.
inline constexpr std::string_view REG_PATH = "Software\\QUARN Rozava Razu";

// Registry value types by their numbers in the Windows registry. (Not named REG_SZ and so on:
// <windows.h> defines those as macros.)
inline constexpr std::uint32_t REG_TYPE_NONE = 0;
inline constexpr std::uint32_t REG_TYPE_SZ = 1;
inline constexpr std::uint32_t REG_TYPE_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_TYPE_BINARY = 3;
inline constexpr std::uint32_t REG_TYPE_DWORD = 4;
inline constexpr std::uint32_t REG_TYPE_MULTI_SZ = 7;

inline constexpr std::int64_t REG_DWORD_MAX = 4294967295;

// Stored data in its natural form:
// - a number for REG_DWORD. Values read back are always 0..4294967295; the type is wider so that a
//   caller can hand any whole number to reg_set and be told "no" when it does not fit;
// - UTF-8 text for REG_SZ and REG_EXPAND_SZ (the latter never expanded);
// - the raw bytes for REG_BINARY and every other type (REG_MULTI_SZ, REG_QWORD, ...).
using RegistryBytes = std::vector<std::uint8_t>;
using RegistryData = std::variant<std::int64_t, std::string, RegistryBytes>;

// One stored value: its registry type and its data.
struct RegistryValue {
    std::uint32_t type = REG_TYPE_NONE;
    RegistryData data;

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// Value names with their data, in the registry's enumeration order.
using RegistrySnapshot = std::vector<std::pair<std::string, RegistryData>>;

// True when `data` can be written as `type`: REG_DWORD takes a number in 0..4294967295; REG_SZ and
// REG_EXPAND_SZ take text without NUL characters (the registry would cut it at the first one); every
// other type takes bytes.
bool registry_data_fits(const RegistryData& data, std::uint32_t type);

class SettingsStore {
public:
    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    virtual ~SettingsStore() = default;

    // The value with its type; no value when the key or the value is missing or cannot be read
    // (a REG_DWORD that is not four bytes long counts as unreadable).
    virtual std::optional<RegistryValue> reg_query(std::string_view name) const = 0;

    // The stored data; no value (or `default_value`) when missing or unreadable.
    std::optional<RegistryData> reg_get(std::string_view name) const;
    RegistryData reg_get(std::string_view name, RegistryData default_value) const;

    // True when written. Creates the key (with missing parents) when it does not exist. Data that
    // does not fit the type (registry_data_fits) is refused with false.
    bool reg_set(std::string_view name, const RegistryData& data, std::uint32_t type = REG_TYPE_SZ);

    // True when the value is gone afterwards, also when it never existed. Creates the key like
    // reg_set.
    virtual bool reg_delete(std::string_view name) = 0;

    // Every value of the key in enumeration order; empty when the key cannot be opened. Enumeration
    // stops at the first value that cannot be read and keeps what came before it.
    virtual RegistrySnapshot registry_snapshot() const = 0;

protected:
    // Called by reg_set with data that fits the type.
    virtual bool write_value(std::string_view name, std::uint32_t type, const RegistryData& data) = 0;
};

// The real registry: the key `key_path` below HKEY_CURRENT_USER. Defined in the Windows build only.
class RegistrySettingsStore final : public SettingsStore {
public:
    explicit RegistrySettingsStore(std::string key_path = std::string(REG_PATH));

    const std::string& key_path() const noexcept { return key_path_; }

    std::optional<RegistryValue> reg_query(std::string_view name) const override;
    bool reg_delete(std::string_view name) override;
    RegistrySnapshot registry_snapshot() const override;

protected:
    bool write_value(std::string_view name, std::uint32_t type, const RegistryData& data) override;

private:
    std::string key_path_;
};

// A key held in memory. Values keep their insertion order (rewriting a value keeps its place) and
// names compare without regard to ASCII letter case, as in the registry. Failures can be switched
// on to exercise the callers' failure paths. Safe to use from several threads.
class MemorySettingsStore final : public SettingsStore {
public:
    MemorySettingsStore() = default;

    std::optional<RegistryValue> reg_query(std::string_view name) const override;
    bool reg_delete(std::string_view name) override;
    RegistrySnapshot registry_snapshot() const override;

    // Every write and delete fails (as with a key that cannot be opened for writing).
    void fail_all_writes(bool fail);
    // Writes and deletes of this one value fail.
    void fail_writes_to(std::string name);
    // Every read fails as with a key that cannot be opened: reg_query gives no value, the snapshot
    // is empty.
    void fail_reads(bool fail);

    // The names of every write attempted through reg_set that reached the store (refused data
    // does not), failed ones included, in call order.
    std::vector<std::string> write_attempts() const;

protected:
    bool write_value(std::string_view name, std::uint32_t type, const RegistryData& data) override;

private:
    bool write_fails(std::string_view name) const;  // with the lock held

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, RegistryValue>> values_;
    std::vector<std::string> write_attempts_;
    std::vector<std::string> failing_names_;
    bool fail_all_writes_ = false;
    bool fail_reads_ = false;
};

// Diagnostics.

// "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", or the type number in decimal ("7").
std::string registry_type_name(std::uint32_t type);

// (data, type name) of one value, or (no value, "missing") when the key or the value is missing or
// unreadable.
using RegistryValueReport = std::pair<std::optional<RegistryData>, std::string>;
RegistryValueReport registry_value(const SettingsStore& store, std::string_view name);
// The same for any key below HKEY_CURRENT_USER, opened for reading only (a missing key is not
// created). Defined in the Windows build only.
RegistryValueReport registry_value(std::string_view key_path, std::string_view name);

// Upper-case hexadecimal, two digits per byte, no separators.
std::string hex_upper(const RegistryBytes& bytes);

// "fehlt" for no value; bytes as hex_upper; numbers in decimal; text unchanged.
std::string format_registry_value(const std::optional<RegistryData>& data);

// Stored data taken as a whole number: a number as it is; text when it is a whole decimal number,
// with Unicode white space around it allowed, an optional sign ("+15", "-3") and ASCII digits only
// (a number beyond the 64-bit range saturates, which keeps every comparison the program makes with
// it right); anything else, bytes included, gives no value.
std::optional<std::int64_t> registry_whole_number(const RegistryData& data);

}  // namespace quarn
