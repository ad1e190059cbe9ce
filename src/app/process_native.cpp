#include <unistd.h>

#include "app/main_view.h"
#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "storage/paths.h"
#include "storage/log.h"

namespace quarn {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// The native build runs only the tests; there is no shell to hand an address to.
void open_url(const std::string& url) { append_log("OPEN_URL " + url); }

void open_with_default_action(const std::filesystem::path& file) {
    throw Error("ShellError", "Die Datei " + path_to_utf8(file.filename()) + " konnte nicht geoeffnet werden.");
}

}  // namespace quarn
