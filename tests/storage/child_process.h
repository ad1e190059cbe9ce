#pragma once
// A program a test starts and then kills without warning: SIGKILL natively, TerminateProcess on
// Windows. Neither lets the program run another instruction of its own, which is the point: what
// it leaves behind is what a crash or a power-off of the process would leave.

#include <filesystem>
#include <optional>
#include <vector>

namespace quarn::testing {

class ChildProcess {
public:
    // Starts `program` with `args`, its standard input and output on the null device and its
    // standard error shared with the test. Raises std::runtime_error when it cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& args);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the program if it still runs.
    ~ChildProcess();

    // The exit code once the program has ended by itself; no value while it runs. After kill() the
    // code is that of the kill and means nothing.
    std::optional<int> exit_code();
    // Kills the program at once and waits until the system reports it gone.
    void kill();

private:
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
    std::optional<int> exit_code_;
};

// Whether a killed program may still finish the one system call it was in after kill() returned.
// Never natively, nor on Windows itself; under Wine, whose TerminateProcess reports the process gone
// as soon as it has sent its threads the signal that ends them.
bool kill_may_finish_last_call();

// The folder of the running test program, where the build puts the helper programs beside it.
std::filesystem::path this_program_folder();

}  // namespace quarn::testing
