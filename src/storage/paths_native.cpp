#include <cstdlib>
#include <system_error>

#include "storage/paths.h"

namespace quarn {

DataPaths data_paths_of_this_process() {
    std::error_code ec;
    std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", ec);
    // Without /proc the working folder stands in for the program folder.
    if (ec) executable = std::filesystem::current_path(ec) / "program";
    const char* local_app_data = std::getenv("LOCALAPPDATA");
    return make_data_paths(executable, local_app_data ? std::optional<std::string>(local_app_data)
                                                      : std::nullopt);
}

}  // namespace quarn
