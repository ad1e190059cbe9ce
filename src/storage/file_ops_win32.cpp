// Win32 file steps. Paths reach the API as the wide strings std::filesystem keeps on Windows.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "storage/file_ops.h"
#include "win32/handles.h"

namespace quarn::file_ops {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FileRenameInfoEx; the headers declare it only for _WIN32_WINNT of Windows 10 1709 and later, while
// the program builds for every Windows 10 and finds out at run time.
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Closes the handle now; a failed close can report a write the system could not complete.
bool close_now(win32::unique_hfile& file) { return CloseHandle(file.release()) != FALSE; }

// Folders whose volume or system refused the POSIX rename: it is not tried there again, which saves
// opening every document's temporary file twice. A handful at most (the data folder, the update's
// download folder); past that, nothing more is remembered.
class PosixRenameRefusals {
public:
    bool refused_in(const std::filesystem::path& folder) {
        const std::lock_guard lock(mutex_);
        return holds(folder);
    }
    void remember(const std::filesystem::path& folder) {
        const std::lock_guard lock(mutex_);
        if (!holds(folder) && folders_.size() < 16) folders_.push_back(folder.native());
    }

private:
    bool holds(const std::filesystem::path& folder) const {
        return std::find(folders_.begin(), folders_.end(), folder.native()) != folders_.end();
    }

    std::mutex mutex_;
    std::vector<std::wstring> folders_;
};
// Never destroyed: a detached worker may still write while the process exits.
PosixRenameRefusals& posix_rename_refusals() {
    static auto* refusals = new PosixRenameRefusals;
    return *refusals;
}

// Rename with POSIX semantics (Windows 10 1709 and later, NTFS): the old file is replaced even
// while a reader holds it open with FILE_SHARE_DELETE, as the program's readers do. A classic
// rename fails then, and the document would go to a legacy location. Elsewhere (FAT volumes,
// older systems, Wine) the call is refused (ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED or
// ERROR_INVALID_FUNCTION) and MoveFileExW takes over, from then on straight away for that folder.
bool rename_replacing_posix(const std::filesystem::path& source, const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    if (posix_rename_refusals().refused_in(folder)) return false;
    const win32::unique_hfile handle(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, SHARE_ALL,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    const std::wstring& name = target.native();
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, name.c_str(), name_bytes + sizeof(wchar_t));
    if (SetFileInformationByHandle(handle.get(), FILE_RENAME_INFO_EX, info,
                                   static_cast<DWORD>(buffer.size()))) {
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION) {
        posix_rename_refusals().remember(folder);
    }
    return false;
}

}  // namespace

bool write_new_file(const std::filesystem::path& file, std::string_view bytes, FlushToDisk flush) {
    // No sharing while it is written: nobody else has a reason to open a temporary file.
    win32::unique_hfile handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    const bool ok = write_all(handle.get(), bytes) &&
                    (flush == FlushToDisk::no || FlushFileBuffers(handle.get())) && close_now(handle);
    if (!ok) {
        handle.reset();
        DeleteFileW(file.c_str());
    }
    return ok;
}

bool replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                  FlushToDisk flush) {
    if (rename_replacing_posix(source, target)) return true;
    // Older systems and other file systems: MoveFileExW rather than ReplaceFileW, which needs an
    // existing target and carries the old file's attributes and streams over, neither of which a
    // freshly written document wants.
    DWORD flags = MOVEFILE_REPLACE_EXISTING;
    if (flush == FlushToDisk::yes) flags |= MOVEFILE_WRITE_THROUGH;
    return MoveFileExW(source.c_str(), target.c_str(), flags) != FALSE;
}

bool rename_without_replacing(const std::filesystem::path& source,
                              const std::filesystem::path& target) {
    return MoveFileExW(source.c_str(), target.c_str(), 0) != FALSE;
}

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file, whatever
    // another process did to it meanwhile.
    win32::unique_hfile handle(CreateFileW(file.c_str(), GENERIC_READ | FILE_APPEND_DATA, SHARE_ALL,
                                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return false;
    std::optional<char> last;
    if (size.QuadPart > 0) {
        OVERLAPPED at{};
        const auto offset = static_cast<ULONGLONG>(size.QuadPart - 1);
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        char c = 0;
        DWORD read = 0;
        if (!ReadFile(handle.get(), &c, 1, &read, &at) || read != 1) return false;
        last = c;
    }
    std::string record(line_break_before_append(last));
    record.append(bytes);
    return write_all(handle.get(), record) && close_now(handle);
}

bool empty_file(const std::filesystem::path& file) {
    win32::unique_hfile handle(CreateFileW(file.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    // OPEN_ALWAYS leaves the position at the start: the end moves there.
    return SetEndOfFile(handle.get()) != FALSE && close_now(handle);
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
    const win32::unique_hfile handle(CreateFileW(file.c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle.get(), buffer, sizeof buffer, &read, nullptr)) return std::nullopt;
        if (read == 0) return content;
        content.append(buffer, read);
    }
}

}  // namespace quarn::file_ops
