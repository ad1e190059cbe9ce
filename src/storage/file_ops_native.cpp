// POSIX file steps, for the native build and its tests.

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/file_ops.h"

namespace quarn::file_ops {
namespace {

class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (a delayed write error shows here).
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// After a rename the folder entry itself must reach the disk for the new name to survive a crash.
void sync_folder(const std::filesystem::path& dir) {
    const Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

bool write_new_file(const std::filesystem::path& file, std::string_view bytes, FlushToDisk flush) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return false;
    const bool ok = write_all(fd.get(), bytes) && (flush == FlushToDisk::no || ::fsync(fd.get()) == 0) &&
                    fd.close();
    if (!ok) {
        fd.close();
        ::unlink(file.c_str());
    }
    return ok;
}

bool replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                  FlushToDisk flush) {
    if (::rename(source.c_str(), target.c_str()) != 0) return false;
    if (flush == FlushToDisk::yes) sync_folder(target.parent_path());
    return true;
}

bool rename_without_replacing(const std::filesystem::path& source,
                              const std::filesystem::path& target) {
    // rename() would silently replace `target`; a hard link fails when the name is taken. A file
    // system without hard links makes the rename fail, which only postpones a log rotation.
    if (::link(source.c_str(), target.c_str()) != 0) return false;
    if (::unlink(source.c_str()) != 0) {
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
    Fd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::optional<char> last;
    if (info.st_size > 0) {
        char c = 0;
        if (::pread(fd.get(), &c, 1, info.st_size - 1) != 1) return false;
        last = c;
    }
    std::string record(line_break_before_append(last));
    record.append(bytes);
    return write_all(fd.get(), record) && fd.close();
}

bool empty_file(const std::filesystem::path& file) {
    // Without O_TRUNC and with O_NONBLOCK: something other than a regular file in its place (a FIFO
    // would block the open) is refused before anything happens to it.
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::ftruncate(fd.get(), 0) == 0 && fd.close();
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
    const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace quarn::file_ops
