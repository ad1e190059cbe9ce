/*
 * Supplies the Windows build's process id, read from the operating system.
 */
#include <windows.h>

#include "app/quarn_tray_app.h"

namespace quarn {

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace quarn
