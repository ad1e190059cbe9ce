// The autostart file steps with Win32 and the shell's link object, and the real autostart places.
// Paths reach the API as the wide strings std::filesystem keeps on Windows.

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <optional>
#include <string>

#include "common/error.h"
#include "shell/autostart.h"
#include "storage/paths.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/wide.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using win32::unique_com;
using win32::unique_hfile;

// Failures of these steps are file-system failures to the caller, whichever call failed.
[[noreturn]] void raise_file_error(const std::string& what, std::string_view operation, DWORD code) {
    throw Error("FileSystemError", what + ": " + win32::describe_error(operation, code));
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_folder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// COM for one shell call. A thread already in another apartment (RPC_E_CHANGED_MODE) can still use
// the link object, and is left as it was; every successful initialise, S_FALSE included, is
// balanced by exactly one CoUninitialize.
class ComApartment {
public:
    explicit ComApartment(const std::string& what) {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (SUCCEEDED(hr)) {
            uninitialize_ = true;
        } else if (hr != RPC_E_CHANGED_MODE) {
            raise_file_error(what, "CoInitializeEx", static_cast<DWORD>(hr));
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (uninitialize_) ::CoUninitialize();
    }

private:
    bool uninitialize_ = false;
};

class Win32AutostartFiles final : public AutostartFiles {
public:
    bool exists(const fs::path& file) override {
        const DWORD attributes = ::GetFileAttributesW(file.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    void create_directories(const fs::path& folder) override {
        const std::string what = "cannot create the folder " + path_to_utf8(folder);
        // Level by level from the root, so that a file in the way is reported at its own level.
        fs::path level = folder.root_path();
        for (const fs::path& part : folder.relative_path()) {
            if (part.empty()) continue;  // a trailing separator
            level /= part;
            if (is_folder(::GetFileAttributesW(level.c_str()))) continue;
            if (::CreateDirectoryW(level.c_str(), nullptr)) continue;
            const DWORD code = ::GetLastError();
            // Another process may have made it in between.
            if (code == ERROR_ALREADY_EXISTS && is_folder(::GetFileAttributesW(level.c_str()))) continue;
            raise_file_error(what, "CreateDirectoryW(" + path_to_utf8(level) + ")", code);
        }
    }

    void copy_file(const fs::path& source, const fs::path& target) override {
        const std::string what = "cannot copy " + path_to_utf8(source) + " to " + path_to_utf8(target);
        // CopyFileW keeps the modification time only; the creation and access times come over too,
        // so that the copy looks like the setup's shortcut in every column of Explorer. They are
        // read before the copy, whose reading may move the source's access time.
        FILETIME created{}, accessed{}, written{};
        {
            const unique_hfile from(::CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!from) raise_file_error(what, "CreateFileW(source)", ::GetLastError());
            if (!::GetFileTime(from.get(), &created, &accessed, &written)) {
                raise_file_error(what, "GetFileTime", ::GetLastError());
            }
        }
        if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) {
            raise_file_error(what, "CopyFileW", ::GetLastError());
        }
        const unique_hfile to(::CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, SHARE_ALL, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!to) raise_file_error(what, "CreateFileW(target)", ::GetLastError());
        if (!::SetFileTime(to.get(), &created, &accessed, &written)) {
            raise_file_error(what, "SetFileTime", ::GetLastError());
        }
    }

    bool remove_file(const fs::path& file) override {
        if (::DeleteFileW(file.c_str())) return true;
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
        raise_file_error("cannot delete " + path_to_utf8(file), "DeleteFileW", code);
    }

    void create_shortcut(const fs::path& shortcut, const fs::path& target) override {
        const std::string what =
            "cannot make the shortcut " + path_to_utf8(shortcut) + " to " + path_to_utf8(target);
        const auto check = [&](HRESULT hr, std::string_view operation) {
            if (FAILED(hr)) raise_file_error(what, operation, static_cast<DWORD>(hr));
        };
        const ComApartment apartment(what);

        void* out = nullptr;
        check(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &out),
              "CoCreateInstance(ShellLink)");
        const unique_com<IShellLinkW> link(static_cast<IShellLinkW*>(out));
        check(link.get()->SetPath(target.c_str()), "IShellLinkW.SetPath");
        check(link.get()->SetArguments(L""), "IShellLinkW.SetArguments");
        // The program finds its files next to itself; started from the Startup folder it would
        // otherwise run in whatever folder Explorer chose.
        check(link.get()->SetWorkingDirectory(target.parent_path().c_str()), "IShellLinkW.SetWorkingDirectory");
        check(link.get()->SetIconLocation(target.c_str(), 0), "IShellLinkW.SetIconLocation");

        out = nullptr;
        check(link.get()->QueryInterface(IID_IPersistFile, &out), "QueryInterface(IPersistFile)");
        const unique_com<IPersistFile> file(static_cast<IPersistFile*>(out));
        check(file.get()->Save(shortcut.c_str(), TRUE), "IPersistFile.Save");
    }
};

// The variable's value; no value when it is not set or set to the empty text (Windows cannot tell
// them apart).
std::optional<std::wstring> environment_variable(const wchar_t* name) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);  // n is the size needed, terminating null included
    }
}

}  // namespace

std::unique_ptr<AutostartFiles> make_system_autostart_files() {
    return std::make_unique<Win32AutostartFiles>();
}

AutostartPlaces system_autostart_places(SettingsStore& settings) {
    AutostartPlaces places;
    places.settings = &settings;
    places.run = std::make_unique<RegistrySettingsStore>(std::string(RUN_REG_PATH));
    places.run_approved = std::make_unique<RegistrySettingsStore>(std::string(STARTUP_APPROVED_RUN_REG_PATH));
    places.startup_folder_approved =
        std::make_unique<RegistrySettingsStore>(std::string(STARTUP_APPROVED_STARTUP_FOLDER_REG_PATH));
    places.files = make_system_autostart_files();
    const auto appdata = environment_variable(L"APPDATA");
    places.appdata = appdata ? fs::path(*appdata) : appdata_dir();
    places.executable = data_paths().executable;
    return places;
}

}  // namespace quarn
