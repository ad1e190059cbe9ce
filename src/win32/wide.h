#pragma once
// The one UTF-8 <-> UTF-16 conversion pair. UTF-16 lives only at Win32 calls.

#include <string>
#include <string_view>

namespace quarn::win32 {

// Invalid UTF-8 becomes U+FFFD (as everywhere in the program).
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view utf16);

}  // namespace quarn::win32
