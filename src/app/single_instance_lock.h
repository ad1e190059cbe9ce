#pragma once
// The guard that keeps a second copy of the program from running beside the first: a named,
// machine-wide mutex owned by the UI thread for the whole run. Windows ties mutex ownership to a
// thread, so creation, wait and close all happen on the thread that runs the program entry.

#include <cstdint>
#include <string>

namespace quarn {

inline constexpr const char* MUTEX_NAME = "Global\\QUARNDavodeTrayLiteAppSingleInstance";

class SingleInstanceLock {
public:
    // Creates (or opens) the mutex, asking for initial ownership. Raises quarn::Error with the
    // message "[Errno {code}] CreateMutexW failed" when there is no handle.
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when the calling thread owns the mutex afterwards; an abandoned mutex counts as acquired.
    bool wait_for_turn(std::uint32_t timeout_ms);
    // Releases ownership if held and closes the handle; later calls do nothing.
    void close() noexcept;

    bool already_running() const { return already_running_; }
    bool owns_mutex() const { return owns_mutex_; }
    bool has_handle() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
    bool already_running_ = false;
    bool owns_mutex_ = false;
};

}  // namespace quarn
