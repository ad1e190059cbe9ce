#include <windows.h>

#include <string>

#include "storage/paths.h"
#include "win32/handles.h"
#include "win32/wide.h"

namespace quarn {
namespace {

std::wstring module_file_name() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // truncated: the name is longer than the buffer
    }
}

// The final path of an existing file, links and junctions resolved, without the "\\?\" prefix that
// GetFinalPathNameByHandleW puts in front; empty when the file cannot be opened.
std::wstring final_path(const std::wstring& file) {
    const win32::unique_hfile handle(CreateFileW(file.c_str(), 0,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                 nullptr));
    if (!handle) return {};
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle.get(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);  // n is the size needed, terminating null included
    }
    if (buffer.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + buffer.substr(8);
    if (buffer.starts_with(L"\\\\?\\")) return buffer.substr(4);
    return buffer;
}

std::optional<std::string> environment_variable(const wchar_t* name) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;  // not set, or set to the empty text
        if (n < buffer.size()) {
            buffer.resize(n);
            return win32::from_wide(buffer);
        }
        buffer.resize(n);  // n is the size needed, terminating null included
    }
}

}  // namespace

DataPaths data_paths_of_this_process() {
    const std::wstring module = module_file_name();
    std::wstring resolved = final_path(module);
    if (resolved.empty()) resolved = module;
    return make_data_paths(std::filesystem::path(resolved),
                           environment_variable(L"LOCALAPPDATA"));
}

}  // namespace quarn
