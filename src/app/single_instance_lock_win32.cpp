/*
 * Implements the single-instance guard with a Win32 named mutex. The constructor creates or opens
 * the mutex and asks for ownership, and the last error tells whether another copy already held it.
 * wait_for_turn blocks until ownership arrives. close, which the destructor also runs, releases
 * any owned mutex and closes the handle.
 */
#include "app/single_instance_lock.h"

#include <windows.h>

#include "common/error.h"
#include "win32/wide.h"

namespace quarn {

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    const std::wstring wide_name = win32::to_wide(name);
    HANDLE handle = ::CreateMutexW(nullptr, TRUE, wide_name.c_str());
    // Read at once: any later call (even freeing a temporary string) may change it.
    const DWORD error = ::GetLastError();
    if (!handle) {
        throw Error("OSError", "[Errno " + std::to_string(error) + "] CreateMutexW failed");
    }
    handle_ = handle;
    // An existing mutex is opened without granting ownership.
    already_running_ = error == ERROR_ALREADY_EXISTS;
    owns_mutex_ = !already_running_;
}

SingleInstanceLock::~SingleInstanceLock() { close(); }

bool SingleInstanceLock::wait_for_turn(std::uint32_t timeout_ms) {
    if (owns_mutex_) return true;
    if (!handle_) return false;
    const DWORD result = ::WaitForSingleObject(static_cast<HANDLE>(handle_), timeout_ms);
    // A timeout or WAIT_FAILED falls through and leaves owns_mutex_ false, so close will not
    // release a mutex this thread never got.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        owns_mutex_ = true;
        return true;
    }
    return false;
}

void SingleInstanceLock::close() noexcept {
    if (!handle_) return;
    if (owns_mutex_) {
        ::ReleaseMutex(static_cast<HANDLE>(handle_));
        owns_mutex_ = false;
    }
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

}  // namespace quarn
