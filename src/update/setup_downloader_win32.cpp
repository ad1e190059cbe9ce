// The setup download over WinHTTP, streamed into its file, and the start of the verified setup
// program with the file held against replacement until the new process exists.

#include "monitor/winhttp_session.h"  // first: it brings <windows.h> and <winhttp.h>

#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "monitor/fetch.h"
#include "storage/paths.h"
#include "update/setup_download.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/wide.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using win32::unique_handle;
using win32::unique_hfile;

constexpr const char* DOWNLOAD_ACCEPT = "application/octet-stream,*/*";

std::wstring download_headers() {
    return L"User-Agent: " + win32::to_wide(HTTP_USER_AGENT) + L"\r\nAccept: " +
           win32::to_wide(DOWNLOAD_ACCEPT) + L"\r\n";
}

[[noreturn]] void raise_file_error(const fs::path& file, const char* what, const char* operation,
                                   DWORD code) {
    throw Error("FileSystemError", "Datei " + path_to_utf8(file) + " " + what + ": " +
                                       win32::describe_error(operation, code));
}

// The download's target, written through the handle so that a failure keeps its system code.
class DownloadFile {
public:
    explicit DownloadFile(fs::path file) : file_(std::move(file)) {
        // Others may look at the growing file, but nobody may write to it or move it meanwhile.
        handle_.reset(::CreateFileW(file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_) {
            raise_file_error(file_, "konnte nicht angelegt werden", "CreateFileW", ::GetLastError());
        }
    }

    void write(const char* data, DWORD size) {
        DWORD written = 0;
        if (!::WriteFile(handle_.get(), data, size, &written, nullptr)) {
            raise_file_error(file_, "konnte nicht geschrieben werden", "WriteFile", ::GetLastError());
        }
        if (written != size) {
            raise_file_error(file_, "konnte nicht geschrieben werden", "WriteFile", ERROR_WRITE_FAULT);
        }
    }

private:
    fs::path file_;
    unique_hfile handle_;
};

void create_parent_folder(const fs::path& target) {
    const fs::path folder = target.parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw Error("FileSystemError", "Ordner " + path_to_utf8(folder) +
                                           " konnte nicht angelegt werden: " + ec.message());
    }
}

// The signer's chain, as WinVerifyTrust built it, under the Authenticode chain policy: ERROR_SUCCESS
// when it ends in a trusted root. WinVerifyTrust has applied that policy already, so on Windows this
// only repeats its answer; Wine 8's skips it for a signer certificate signed with SHA-256 (what
// authorities issue today) and takes a chain that stops short of any root, and would let any
// signature with a matching digest through.
LONG signer_chain_status(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer =
        provider != nullptr ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->pChainContext == nullptr) return TRUST_E_NOSIGNATURE;
    if (signer->pChainContext->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) {
        return CERT_E_CHAINING;
    }
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    CERT_CHAIN_POLICY_STATUS policy{};
    policy.cbSize = sizeof policy;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, signer->pChainContext,
                                            &para, &policy)) {
        return static_cast<LONG>(::GetLastError());
    }
    return static_cast<LONG>(policy.dwError);
}

// WinVerifyTrust's answer on the file's digital signature, checked through `held`, the handle that
// keeps the file as it was validated, and the signer's chain checked once more (signer_chain_status):
// ERROR_SUCCESS when the system trusts it. Revocation is checked for every certificate of the chain
// except its root, which is trusted by being in the system's store and has nobody to revoke it.
LONG signature_trust_status(const fs::path& file, HANDLE held) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = file.c_str();
    file_info.hFile = held;

    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file_info;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: there is nobody to ask, whatever the policy would like to show.
    const auto no_user = static_cast<HWND>(INVALID_HANDLE_VALUE);
    LONG status = ::WinVerifyTrust(no_user, &action, &trust);
    if (status == ERROR_SUCCESS) status = signer_chain_status(trust.hWVTStateData);
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(no_user, &action, &trust);
    return status;
}

// The status as the verifier's documentation writes it ("0x800B0100"), so that a refusal can be
// looked up.
std::string status_hex(LONG status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(status)));
    return text;
}

// Why a setup without a trusted signature is refused: nothing vouches for it, or only a checksum
// from a manifest that may have been changed on its way over plain http.
std::string unvouched_message(bool has_sha256, LONG status) {
    const std::string verifier = " WinVerifyTrust meldet " + status_hex(status) + ".";
    if (!has_sha256) {
        return "Der heruntergeladene Installer ist weder durch eine SHA256-Pruefsumme aus update.json noch "
               "durch eine gueltige digitale Signatur bestaetigt." + verifier;
    }
    return "Die SHA256-Pruefsumme des heruntergeladenen Installers stammt aus einer update.json, die nicht "
           "ueber https geladen wurde, und bestaetigt ihn daher nicht allein; eine gueltige digitale "
           "Signatur fehlt." + verifier;
}

[[noreturn]] void raise_start_error(const fs::path& setup, const char* operation, DWORD code) {
    throw Error("UpdateError", "Installer " + path_to_utf8(setup) +
                                   " konnte nicht gestartet werden: " +
                                   win32::describe_error(operation, code));
}

// The attribute list that hands exactly the given handles to the new process, however many other
// handles this process has made inheritable on other threads in the meantime.
class InheritOnly {
public:
    InheritOnly(const fs::path& setup, HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // asks for the size only
        memory_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            raise_start_error(setup, "InitializeProcThreadAttributeList", ::GetLastError());
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         count * sizeof(HANDLE), nullptr, nullptr)) {
            const DWORD code = ::GetLastError();
            ::DeleteProcThreadAttributeList(list_);
            raise_start_error(setup, "UpdateProcThreadAttribute", code);
        }
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    ~InheritOnly() { ::DeleteProcThreadAttributeList(list_); }

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> memory_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts `setup` directly: no shell, no arguments, its own folder as working folder, all three
// standard handles on the null device (a program without a console would otherwise get none, and
// a setup that writes to them must not fail for it). `before_create` runs once everything but the
// creation itself is ready. Does not wait.
void start_process(const fs::path& setup, const std::function<void()>& before_create) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    const unique_hfile null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) raise_start_error(setup, "CreateFileW(NUL)", ::GetLastError());

    HANDLE inherited[] = {null_device.get()};
    const InheritOnly inherit_only(setup, inherited, std::size(inherited));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = null_device.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = inherit_only.get();

    // The program is named by lpApplicationName, so nothing is looked up on the search path; the
    // command line only repeats it, quoted, as a program expects its own name there.
    std::wstring command_line = L"\"" + setup.wstring() + L"\"";
    const fs::path folder = setup.parent_path();
    PROCESS_INFORMATION process{};
    before_create();
    if (!::CreateProcessW(setup.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                          &startup.StartupInfo, &process)) {
        raise_start_error(setup, "CreateProcessW", ::GetLastError());
    }
    const unique_handle thread(process.hThread);
    const unique_handle handle(process.hProcess);
}

class WinSetupDownloader final : public SetupDownloader {
public:
    void download_file(const std::string& url, const fs::path& target, int timeout_seconds,
                       const DownloadProgress& progress, const DownloadLimits& limits) override {
        create_parent_folder(target);
        const WinHttpResponse response = winhttp_get(url, timeout_seconds, download_headers());
        const std::uint64_t total = winhttp_content_length(response.request.get());
        std::uint64_t received = 0;
        if (progress) progress(0, total);

        DownloadFile file(target);
        DownloadGuard guard(limits, WinHttpClock::now());
        // On the heap: a piece is too large for a worker thread's stack.
        std::vector<char> piece(DOWNLOAD_PIECE_BYTES);
        DWORD filled = 0;
        // WinHTTP hands out whatever has arrived, often a few kilobytes; a piece is filled before it
        // is written so that each report (one message to the UI thread) stands for a full piece.
        const auto write_piece = [&] {
            if (filled == 0) return;
            file.write(piece.data(), filled);
            received += filled;
            filled = 0;
            if (progress) progress(received, total);
        };
        for (;;) {
            // Never more than one byte beyond the size limit: that byte is enough to stop.
            const std::uint64_t counted = received + filled;
            const std::uint64_t allowed = guard.size_limit() - std::min(counted, guard.size_limit());
            const auto room = static_cast<DWORD>(
                std::min<std::uint64_t>(piece.size() - filled, allowed == UINT64_MAX ? allowed : allowed + 1));
            std::optional<DWORD> read;
            try {
                read = winhttp_read(response, piece.data() + filled, room, guard.stall_deadline());
            } catch (const Error& e) {
                write_piece();  // what did arrive stays in the file, and counts below
                // A connection that ends before the announced length is a short download, however
                // the transport words it.
                if (e.kind() == "ConnectionError" && total > 0 && received < total) break;
                throw;
            }
            if (!read) guard.stalled();  // the progress window ended while nothing arrived
            if (*read == 0) break;
            filled += *read;
            guard.received(received + filled, WinHttpClock::now());
            if (filled == piece.size()) write_piece();
        }
        write_piece();

        // A server that closes early ends the body without an error on some systems; the announced
        // length is the only way to tell.
        if (total > 0 && received < total) {
            throw Error("DownloadError", "Download unvollstaendig: erwartet " + std::to_string(total) +
                                             " Bytes, erhalten " + std::to_string(received) +
                                             " Bytes.");
        }
        if (total > 0 && received > total) {
            throw Error("DownloadError", "Download laenger als angekuendigt: erwartet " +
                                             std::to_string(total) + " Bytes, erhalten " +
                                             std::to_string(received) + " Bytes.");
        }
    }

    void start_verified_setup(const fs::path& setup_path, std::uintmax_t expected_size,
                              std::string_view expected_sha256, bool sha256_vouches,
                              const SetupStarting& before_start) override {
        std::error_code ec;
        fs::path setup = fs::absolute(setup_path, ec);
        if (ec) setup = setup_path;
        setup.make_preferred();  // the command line shows the path as programs expect it
        // Read access shared with readers only: until the new process exists, nobody can write,
        // replace, rename or delete the file that is checked below and then started.
        const unique_hfile held(::CreateFileW(setup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held) {
            raise_file_error(setup, "konnte nicht zur Pruefung geoeffnet werden", "CreateFileW",
                             ::GetLastError());
        }
        const auto [size, sha256] = validate_setup_download(setup, expected_size, expected_sha256);
        // Downloaded code is never started unchecked: without a checksum from a manifest that
        // arrived over https only a signature that the system trusts vouches for the file.
        const bool has_sha256 = !trim(expected_sha256).empty();
        if (!(has_sha256 && sha256_vouches)) {
            const LONG status = signature_trust_status(setup, held.get());
            if (status != ERROR_SUCCESS) throw Error("UpdateError", unvouched_message(has_sha256, status));
        }
        start_process(setup, [&, size = size, sha256 = sha256] {
            if (before_start) before_start(size, sha256);
        });
    }
};

}  // namespace

std::unique_ptr<SetupDownloader> make_system_setup_downloader() {
    return std::make_unique<WinSetupDownloader>();
}

}  // namespace quarn
