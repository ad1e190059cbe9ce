#pragma once
// The program's name and version, as every part of it shows them.

namespace quarn {

inline constexpr const char* APP_NAME = "QUARN Rudad Evuro Lite";
inline constexpr const char* APP_VERSION = "2026.05.25.5";

}  // namespace quarn
