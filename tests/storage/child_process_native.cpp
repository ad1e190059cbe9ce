/*
 * Starts a helper program with fork and execv, polls it with a non-blocking waitpid, and kills it
 * with SIGKILL and a blocking waitpid that reaps it. pid_ and exit_code_ are shared by all
 * methods: once exit_code_ holds a value, kill and the destructor do nothing more to the process.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::filesystem::path>& args) {
    // The argument array is built before fork, so the child only calls system functions before
    // execv; argv points into the strings argv_text owns.
    std::vector<std::string> argv_text{program.native()};
    for (const auto& arg : args) argv_text.push_back(arg.native());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A test that dies must not leave its writer running: the writer dies with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal never comes, so the
        // changed parent id ends the child with 126.
        if (::getppid() != parent) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    if (!exit_code_) kill();
}

std::optional<int> ChildProcess::exit_code() {
    if (exit_code_) return exit_code_;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // A program ended by a signal is given 128 plus the signal number, so SIGKILL (9) gives 137.
    if (done == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

void ChildProcess::kill() {
    if (exit_code_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Retrying on EINTR makes sure the child is reaped before the kill exit code is set.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = 128 + SIGKILL;
}

bool kill_may_finish_last_call() { return false; }

std::filesystem::path this_program_folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace quarn::testing
