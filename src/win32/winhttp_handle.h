#pragma once
// Owner for WinHTTP handles (session, connection, request). MinGW's winhttp.h and wininet.h clash:
// never include both in one translation unit.

#include <windows.h>
#include <winhttp.h>

#include "win32/handles.h"

namespace quarn::win32 {

struct WinHttpHandleTraits {
    using handle_type = HINTERNET;
    static HINTERNET invalid() noexcept { return nullptr; }
    static void close(HINTERNET h) noexcept { ::WinHttpCloseHandle(h); }
};
using unique_hinternet = UniqueHandle<WinHttpHandleTraits>;

}  // namespace quarn::win32
