#include "child_process.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace quarn::testing {
namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with the backslashes before a quote
// (and before the closing quote) doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& args) {
    std::wstring line;
    append_quoted(line, program.native());
    for (const auto& arg : args) {
        line += L' ';
        append_quoted(line, arg.native());
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    BOOL started = FALSE;
    DWORD error = 0;
    // Under load, Wine now and then reports ERROR_INTERNAL_ERROR: the new process ended during its
    // start-up, before any of its own code ran. That says nothing about what the test looks at, so
    // the start is tried again (a few times, then the error stands).
    for (int attempt = 0; attempt < 3; ++attempt) {
        started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &info);
        error = started ? 0 : GetLastError();
        if (started || error != ERROR_INTERNAL_ERROR) break;
        std::fprintf(stderr, "CreateProcessW: error %lu, the program is started again\n",
                     static_cast<unsigned long>(error));
    }
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) throw std::runtime_error("CreateProcessW failed with error " + std::to_string(error));
    CloseHandle(info.hThread);
    process_ = info.hProcess;
}

ChildProcess::~ChildProcess() {
    if (!exit_code_) kill();
    CloseHandle(process_);
}

std::optional<int> ChildProcess::exit_code() {
    if (exit_code_) return exit_code_;
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        exit_code_ = static_cast<int>(code);
    }
    return exit_code_;
}

void ChildProcess::kill() {
    if (exit_code_) return;
    TerminateProcess(process_, 137);
    WaitForSingleObject(process_, INFINITE);
    exit_code_ = 137;
}

bool kill_may_finish_last_call() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::filesystem::path this_program_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw std::runtime_error("GetModuleFileNameW failed");
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace quarn::testing
