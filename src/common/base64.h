#pragma once
// Base64 (RFC 4648 section 4, with "=" padding), for MIME parts and HTTP Basic credentials.

#include <string>
#include <string_view>

namespace quarn {

std::string base64_encode(std::string_view bytes);

}  // namespace quarn
