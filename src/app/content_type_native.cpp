// Natively there is no registry of file types to ask: every attachment goes out as
// application/octet-stream.

#include "app/error_report.h"

namespace quarn {

std::string associated_content_type(std::string_view) { return {}; }

}  // namespace quarn
