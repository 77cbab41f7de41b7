// A small HTTP client for tests (libcurl): one request, its status and body.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace test {

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, names in lower case
    // The first header of this name (lower case), empty when there is none.
    std::string header(const std::string &name) const;
};

// One request with headers of the test's choice.
struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::string body;                  // sent as it is, with the Content-Type the headers give
    std::vector<std::string> headers;  // "Name: value"
    long timeout_s = 10;
    std::string ca_file;  // for https: the certificate to trust
};
std::optional<HttpResponse> http_call(const HttpCall &call);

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
