// The autostart file steps over std::filesystem, for the portable build and its tests. Failures
// follow the Win32 steps: a missing file or a missing folder on the way to it means "not there".

#include <system_error>

#include "common/error.h"
#include "shell/autostart.h"
#include "storage/paths.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void raise_file_error(const std::string& what, const std::error_code& ec) {
    throw Error("FileSystemError", what + ": " + ec.message());
}

class NativeAutostartFiles final : public AutostartFiles {
public:
    bool exists(const fs::path& file) override {
        std::error_code ec;
        return fs::is_regular_file(file, ec);
    }

    void create_directories(const fs::path& folder) override {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // An existing file of that name is no folder, whatever create_directories made of it.
        if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) raise_file_error("cannot create the folder " + path_to_utf8(folder), ec);
    }

    void copy_file(const fs::path& source, const fs::path& target) override {
        const std::string what = "cannot copy " + path_to_utf8(source) + " to " + path_to_utf8(target);
        std::error_code ec;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) raise_file_error(what, ec);
        const auto written = fs::last_write_time(source, ec);
        if (ec) raise_file_error(what, ec);
        fs::last_write_time(target, written, ec);
        if (ec) raise_file_error(what, ec);
    }

    bool remove_file(const fs::path& file) override {
        std::error_code ec;
        // fs::remove would take an empty folder as well; DeleteFileW refuses folders, and so does
        // this step.
        if (fs::is_directory(fs::symlink_status(file, ec))) {
            raise_file_error("cannot delete " + path_to_utf8(file),
                             std::make_error_code(std::errc::is_a_directory));
        }
        if (fs::remove(file, ec)) return true;
        // A file where a folder of the path should be: the path leads nowhere, as Windows reports it.
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
        raise_file_error("cannot delete " + path_to_utf8(file), ec);
    }

    void create_shortcut(const fs::path& shortcut, const fs::path& target) override {
        throw Error("FileSystemError", "cannot make the shortcut " + path_to_utf8(shortcut) + " to " +
                                           path_to_utf8(target) +
                                           ": shortcuts cannot be made on this platform");
    }
};

}  // namespace

std::unique_ptr<AutostartFiles> make_system_autostart_files() {
    return std::make_unique<NativeAutostartFiles>();
}

}  // namespace quarn
