#pragma once
// The program's own documents that are written through a temporary copy (write_bytes_replacing),
// known by name, so that start-up can tell the copies a killed run left behind from anything else
// in the folders the program shares with the user. Portable.

#include <string_view>

namespace quarn {

// Whether `file_name` names one of those documents: the state and runtime documents, the push
// queue, the log (emptied by replacing it), the archive page, the registry report, the error
// report's e-mail files ("quarn-faehre-fehlerbericht-{%Y%m%d-%H%M%S}.eml") and the four tray
// pictures. The archive itself
// is only ever appended to and is not one of them. Exact, case-sensitive names: the copies carry the
// name exactly as the program spells it.
bool is_program_document_name(std::string_view file_name);

// remove_stale_temporary_files for those documents. The program entry calls it once the
// single-instance lock is held and before anything writes; it never raises.
void remove_program_stale_temporary_files();

}  // namespace quarn
