#pragma once
// For the Windows tests that talk to the fixture servers on 127.0.0.1 (tests/fixtures/) or read
// their files under Wine.

#include <filesystem>
#include <string>

namespace quarn::testing {

// Sets `base` to the fixture web site's address from QUARN_FIXTURE_URL, without a trailing '/'.
// When it is not set, `base` stays empty and a fatal failure says how to start the site; called
// from SetUp, that keeps the test body from running against no server.
void read_fixture_site_url(std::string& base);

// A port on 127.0.0.1 that nothing listens on: bound, read and released again (0 when no socket
// could be had).
int closed_port();

// A Linux path (a fixture's folder) as this Windows process sees it: Wine maps the root to Z:.
// Any other path comes back as it is.
std::filesystem::path windows_path(std::string path);

}  // namespace quarn::testing
