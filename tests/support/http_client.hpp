// A small HTTP client for tests (libcurl): one request, its status and body.
#pragma once

#include <optional>
#include <string>

namespace test {

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;
};

// method "GET", "POST", "DELETE", ...; a body is sent as JSON. nullopt when
// no answer came (refused, closed, timed out after timeout_s).
std::optional<HttpResponse> http_request(const std::string &method, const std::string &url,
                                         const std::string &body = "", long timeout_s = 30);

inline std::optional<HttpResponse> http_get(const std::string &url) { return http_request("GET", url); }

// A client that sends "GET path" to address:port from the calling thread's
// network namespace and then never reads, with a small receive buffer: a
// browser that stalled. Returns its socket (the caller closes it), -1 when
// it could not connect.
int stalled_http_client(const char *address, unsigned port, const std::string &path);

}  // namespace test
