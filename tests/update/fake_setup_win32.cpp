// A stand-in for a setup program, for the tests that start a verified setup. It appends one line
// saying how it was started,
//     RAN args=<its command line> cwd=<its working folder> std=<in>,<out>,<err>
// (each standard handle as "char", "disk", "pipe", "unknown" or "none") to the file named by the
// environment variable QUARN_FAKE_SETUP_RECORD, or to "<itself>.ran.txt", and exits. A windows
// program, as setup programs are, so that no console is made for it.

#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

const char* handle_kind(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR: return "char";
        case FILE_TYPE_DISK: return "disk";
        case FILE_TYPE_PIPE: return "pipe";
        default: return "unknown";
    }
}

std::wstring record_file() {
    std::wstring value(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"QUARN_FAKE_SETUP_RECORD", value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length > 0 && length < value.size()) return value.substr(0, length);
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return self + L".ran.txt";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::wstring cwd(32768, L'\0');
    cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    const std::string line = "RAN args=" + utf8(::GetCommandLineW()) + " cwd=" + utf8(cwd) +
                             " std=" + handle_kind(STD_INPUT_HANDLE) + "," +
                             handle_kind(STD_OUTPUT_HANDLE) + "," + handle_kind(STD_ERROR_HANDLE) +
                             "\r\n";
    // One write of the whole line, so that a reader sees it whole or not at all.
    const HANDLE file = ::CreateFileW(record_file().c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok && written == line.size() ? 0 : 1;
}
