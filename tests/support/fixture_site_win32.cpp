/*
 * Helpers for the Windows tests that use the fixture servers: the site's address from the
 * environment, a loopback port that nothing listens on, and Linux paths mapped to the Z: drive.
 */
#include "support/fixture_site_win32.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/paths.h"

namespace quarn::testing {

void read_fixture_site_url(std::string& base) {
    // Cleared first, so that a failed assertion below, which returns from this function, leaves
    // `base` empty rather than holding an earlier value.
    base.clear();
    const char* url = std::getenv("QUARN_FIXTURE_URL");
    ASSERT_TRUE(url && *url)
        << "QUARN_FIXTURE_URL is not set: run through ctest (fixture fixture_server) or start "
           "tests/fixtures/fixture_server.py and export its address, e.g. "
           "QUARN_FIXTURE_URL=http://127.0.0.1:PORT";
    base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
}

int closed_port() {
    WSADATA wsa_data{};
    if (::WSAStartup(MAKEWORD(2, 2), &wsa_data) != 0) return 0;
    int port = 0;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        // The port stays zero, so bind lets the system pick a free one, and getsockname reads back
        // which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
        ::closesocket(s);
    }
    ::WSACleanup();
    return port;
}

// Only absolute Linux paths change: "/tmp/site" becomes "Z:\tmp\site"; a relative or Windows path
// is passed on unchanged.
std::filesystem::path windows_path(std::string path) {
    if (path.starts_with("/")) {
        for (char& c : path) c = c == '/' ? '\\' : c;
        path.insert(0, "Z:");
    }
    return path_from_utf8(path);
}

}  // namespace quarn::testing
