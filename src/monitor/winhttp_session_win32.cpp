// The request steps shared by the page fetch and the setup download (see winhttp_session.h).

#include "monitor/winhttp_session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/text.h"
#include "common/url.h"
#include "common/utf8.h"
#include "win32/errors.h"
#include "win32/wide.h"

namespace quarn {
namespace {

using win32::unique_hinternet;

// Wine reports a time-out with the socket's code and a failed handshake with the channel's code,
// where Windows gives 12002 and 12175; both of each pair mean the same to the caller.
constexpr DWORD WSA_TIMED_OUT = 10060;
constexpr DWORD TLS_ERROR_CODES[] = {
    ERROR_WINHTTP_SECURE_FAILURE,           ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
    ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
    ERROR_WINHTTP_SECURE_INVALID_CA,        ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
    ERROR_WINHTTP_SECURE_INVALID_CERT,      ERROR_WINHTTP_SECURE_CERT_REVOKED,
    ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,  ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED,
};

bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSA_TIMED_OUT; }

// WinHTTP's unit is the millisecond, and 0 would mean "no limit".
int wait_ms(int timeout_seconds) { return std::clamp(timeout_seconds, 1, INT_MAX / 1000) * 1000; }

// What ends the next wait: the per-wait limit, the whole exchange's deadline or the caller's own
// point in time.
enum class WaitEnd { per_wait, deadline, until };

struct Wait {
    WaitEnd end = WaitEnd::per_wait;
    int ms = 0;  // 0: that point has already passed
};

Wait next_wait(int timeout_seconds, WinHttpClock::time_point deadline, WinHttpClock::time_point until) {
    const auto now = WinHttpClock::now();
    const auto left_ms = [&](WinHttpClock::time_point at) -> long long {
        if (at == WinHttpClock::time_point::max()) return LLONG_MAX;
        if (at <= now) return 0;
        return std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
    };
    Wait wait{WaitEnd::per_wait, wait_ms(timeout_seconds)};
    if (const long long ms = left_ms(deadline); ms < wait.ms) wait = {WaitEnd::deadline, static_cast<int>(ms)};
    if (const long long ms = left_ms(until); ms < wait.ms) wait = {WaitEnd::until, static_cast<int>(ms)};
    return wait;
}

// Gives the request's next call `wait.ms` for every wait: WinHTTP reads the limits afresh for each
// call, so a limit set between two reads holds for the next one.
bool limit_next_call(HINTERNET request, const Wait& wait) {
    int ms = wait.ms;
    return ::WinHttpSetTimeouts(request, ms, ms, ms, ms) &&
           // Without this option a server that accepts and never answers holds the request forever
           // under Wine; WinHttpSetTimeouts does not cover that wait there.
           ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
}

// WinHTTP's own codes have their texts in winhttp.dll, the socket codes in the system.
HMODULE winhttp_module(DWORD code) {
    return code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST
               ? ::GetModuleHandleW(L"winhttp.dll")
               : nullptr;
}

[[noreturn]] void throw_invalid_url(std::string_view url, std::string_view reason) {
    throw Error("InvalidUrlError",
                "Ungueltige Adresse: " + printable_url(url) + " (" + std::string(reason) + ")");
}

// Characters that cannot go into a request line are refused rather than escaped: the request goes
// out exactly as given or not at all.
void check_sendable(std::string_view url) {
    if (url.empty()) throw_invalid_url(url, "leer");
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') throw_invalid_url(url, "enthaelt Leerzeichen");
        if (c < 0x20 || c == 0x7F) throw_invalid_url(url, "enthaelt Steuerzeichen");
        if (c >= 0x80) throw_invalid_url(url, "enthaelt Nicht-ASCII-Zeichen");
    }
    // WinHttpCrackUrl lets some addresses without a host through (under Wine "http://?x" is only
    // refused later, by name resolution), so scheme and host are checked by the generic syntax.
    const UrlParts parts = split_url(url);
    std::string scheme = parts.scheme;
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https") throw_invalid_url(url, "nur http und https");
    if (!parts.has_authority || split_authority(parts.authority).host.empty()) {
        throw_invalid_url(url, "ohne Servernamen");
    }
}

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    bool secure = false;
    std::wstring object;  // path and query, never the fragment
};

Target crack(const std::string& url) {
    check_sendable(url);
    const std::wstring wide = win32::to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        const DWORD code = ::GetLastError();
        throw_invalid_url(url, "nicht lesbar: " + win32::describe_error("WinHttpCrackUrl", code,
                                                                      winhttp_module(code)));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        throw_invalid_url(url, "nur http und https");
    }
    if (parts.dwHostNameLength == 0) throw_invalid_url(url, "ohne Servernamen");

    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    std::wstring_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    extra = extra.substr(0, extra.find(L'#'));
    target.object += extra;
    if (target.object.empty() || target.object.front() != L'/') target.object.insert(0, 1, L'/');
    return target;
}

unique_hinternet open_session() {
    // No agent here: the User-Agent goes in with the other headers so that they leave in the
    // documented order.
    unique_hinternet session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // Before Windows 8.1 the automatic type is unknown; the default type is its predecessor.
        session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    return session;
}

std::string status_text(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                               text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    text.resize(size / sizeof(wchar_t));
    return win32::from_wide(text);
}

}  // namespace

std::string printable_url(std::string_view url) {
    std::string out;
    for (const char ch : utf8_sanitize(url)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out;
}

void throw_deadline_error(const std::string& url, int deadline_seconds) {
    throw Error("TimeoutError", "Zeitlimit von " + std::to_string(deadline_seconds) +
                                    " s fuer die ganze Antwort ueberschritten bei " + printable_url(url));
}

void throw_winhttp_error(const char* operation, DWORD code, const std::string& url,
                         int timeout_seconds) {
    std::string kind = "FetchError";
    std::string summary = "Abruf fehlgeschlagen";
    if (is_timeout(code)) {
        kind = "TimeoutError";
        summary = "Zeitlimit von " + std::to_string(timeout_seconds) + " s ueberschritten";
    } else if (std::find(std::begin(TLS_ERROR_CODES), std::end(TLS_ERROR_CODES), code) !=
               std::end(TLS_ERROR_CODES)) {
        kind = "TlsError";
        summary = "TLS-Fehler (Verbindung oder Zertifikat)";
    } else if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
        kind = "ConnectionError";
        summary = "Servername nicht aufloesbar";
    } else if (code == ERROR_WINHTTP_CANNOT_CONNECT) {
        kind = "ConnectionError";
        summary = "Verbindung fehlgeschlagen";
    } else if (code == ERROR_WINHTTP_CONNECTION_ERROR) {
        kind = "ConnectionError";
        summary = "Verbindung abgebrochen";
    } else if (code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
        summary = "Ungueltige Serverantwort";
    } else if (code == ERROR_WINHTTP_REDIRECT_FAILED) {
        summary = "Weiterleitung fehlgeschlagen";
    }
    throw Error(kind, summary + " bei " + printable_url(url) + ": " +
                          win32::describe_error(operation, code, winhttp_module(code)));
}

WinHttpResponse winhttp_get(const std::string& url, int timeout_seconds, const std::wstring& headers) {
    WinHttpRequestOptions options;
    options.headers = headers;
    return winhttp_send(url, timeout_seconds, options);
}

WinHttpResponse winhttp_send(const std::string& url, int timeout_seconds,
                             const WinHttpRequestOptions& options) {
    WinHttpResponse response;
    response.url = url;
    response.timeout_seconds = timeout_seconds;
    response.deadline_seconds = std::max(0, options.deadline_seconds);
    if (response.deadline_seconds > 0) {
        response.deadline = WinHttpClock::now() + std::chrono::seconds(response.deadline_seconds);
    }
    const Target target = crack(url);
    const auto fail = [&](const char* operation) {
        throw_winhttp_error(operation, ::GetLastError(), url, timeout_seconds);
    };
    // A step whose wait the deadline cut, and that ran out of time, failed for the deadline.
    const auto fail_wait = [&](const char* operation, const Wait& wait) {
        const DWORD code = ::GetLastError();
        if (is_timeout(code) && wait.end == WaitEnd::deadline) {
            throw_deadline_error(url, response.deadline_seconds);
        }
        throw_winhttp_error(operation, code, url, timeout_seconds);
    };
    const auto limit_wait = [&](HINTERNET request) {
        const Wait wait = next_wait(timeout_seconds, response.deadline, WinHttpClock::time_point::max());
        if (wait.ms == 0) throw_deadline_error(url, response.deadline_seconds);
        if (!limit_next_call(request, wait)) fail("WinHttpSetTimeouts");
        return wait;
    };

    response.session = open_session();
    if (!response.session) fail("WinHttpOpen");
    const int timeout_ms = wait_ms(timeout_seconds);
    if (!::WinHttpSetTimeouts(response.session.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms)) {
        fail("WinHttpSetTimeouts");
    }

    response.connection.reset(
        ::WinHttpConnect(response.session.get(), target.host.c_str(), target.port, 0));
    if (!response.connection) fail("WinHttpConnect");

    // Escaping is switched off: the checks above leave nothing that would need it, and the path
    // and query must leave exactly as the caller wrote them.
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (target.secure ? WINHTTP_FLAG_SECURE : 0);
    response.request.reset(::WinHttpOpenRequest(response.connection.get(), options.method,
                                                target.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!response.request) fail("WinHttpOpenRequest");
    const HINTERNET request = response.request.get();

    // Cookies set along a redirect chain would add a header of their own.
    DWORD features = WINHTTP_DISABLE_COOKIES;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
        fail("WinHttpSetOption(DISABLE_FEATURE)");
    }
    // Set rather than left to the default: a redirect from https to http would hand the request
    // and the answer to anyone on the way.
    DWORD redirects = options.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                               : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) {
        fail("WinHttpSetOption(REDIRECT_POLICY)");
    }

    if (!options.headers.empty() &&
        !::WinHttpAddRequestHeaders(request, options.headers.c_str(),
                                    static_cast<DWORD>(options.headers.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        fail("WinHttpAddRequestHeaders");
    }
    if (options.body.size() > MAXDWORD) {
        throw Error("FetchError", "Anfrage zu gross fuer " + printable_url(url));
    }
    const auto body_size = static_cast<DWORD>(options.body.size());
    void* body = body_size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(options.body.data());
    const Wait sending = limit_wait(request);
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size,
                              body_size, 0)) {
        fail_wait("WinHttpSendRequest", sending);
    }
    const Wait receiving = limit_wait(request);
    if (!::WinHttpReceiveResponse(request, nullptr)) fail_wait("WinHttpReceiveResponse", receiving);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        fail("WinHttpQueryHeaders(STATUS_CODE)");
    }
    response.status = status;
    if (options.require_success && (status < 200 || status > 299)) {
        const std::string reason = status_text(request);
        throw Error("HttpStatusError", "HTTP-Status " + std::to_string(status) +
                                           (reason.empty() ? "" : " (" + reason + ")") + " bei " +
                                           printable_url(url));
    }
    return response;
}

std::optional<DWORD> winhttp_read(const WinHttpResponse& response, char* buffer, DWORD size,
                                  WinHttpClock::time_point until) {
    const HINTERNET request = response.request.get();
    const Wait wait = next_wait(response.timeout_seconds, response.deadline, until);
    const auto ran_out = [&]() -> std::optional<DWORD> {
        if (wait.end == WaitEnd::until) return std::nullopt;
        throw_deadline_error(response.url, response.deadline_seconds);
    };
    if (wait.ms == 0) return ran_out();
    if (!limit_next_call(request, wait)) {
        throw_winhttp_error("WinHttpSetTimeouts", ::GetLastError(), response.url, response.timeout_seconds);
    }
    // WinHttpReadData alone would wait until the whole buffer is filled (under Wine it does, one
    // trickled byte after the other, each within the limit): asking what has arrived waits only
    // for the first byte, and the read that follows takes what is there without waiting.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available)) {
        const DWORD code = ::GetLastError();
        if (is_timeout(code) && wait.end != WaitEnd::per_wait) return ran_out();
        throw_winhttp_error("WinHttpQueryDataAvailable", code, response.url, response.timeout_seconds);
    }
    if (available == 0 || size == 0) return 0;
    DWORD read = 0;
    if (!::WinHttpReadData(request, buffer, std::min(size, available), &read)) {
        throw_winhttp_error("WinHttpReadData", ::GetLastError(), response.url, response.timeout_seconds);
    }
    return read;
}

std::string winhttp_read_body(const WinHttpResponse& response, std::size_t max_bytes,
                              const std::string& too_large) {
    const auto refuse = [&] { throw Error("FetchError", too_large); };
    // An announced length over the limit fails before anything is read.
    if (winhttp_content_length(response.request.get()) > max_bytes) refuse();
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
        // One byte beyond the limit is enough to know the body is too large.
        const std::size_t room = std::min(sizeof buffer, max_bytes - body.size() + 1);
        const DWORD read = winhttp_read(response, buffer, static_cast<DWORD>(room)).value_or(0);
        if (read == 0) break;
        if (body.size() + read > max_bytes) refuse();
        body.append(buffer, read);
    }
    return utf8_sanitize(body);
}

std::uint64_t winhttp_content_length(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return 0;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                               text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        return 0;
    }
    text.resize(size / sizeof(wchar_t));
    const std::string value(trim(win32::from_wide(text)));
    if (value.empty()) return 0;
    std::uint64_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (length > (UINT64_MAX - digit) / 10) return 0;
        length = length * 10 + digit;
    }
    return length;
}

}  // namespace quarn
