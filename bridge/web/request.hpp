// One HTTP request as the status page's server hands it to a route, the
// answer a route gives, and a route: what it serves and what a client must
// show before it is served. Plain values: the server fills a request on the
// connection's thread, and a route answers on that same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bridge {

struct HttpRequest {
    std::string method;  // "GET", "HEAD", "POST", "PUT", "DELETE", ...
    std::string url;     // the path, without the query
    // The headers the access rules read; empty when the client sent none.
    std::string cookie, origin, host, content_type, csrf_token;
    std::string client;  // the client's address, as the log shows it
    std::map<std::string, std::string> query;  // the URL's arguments, decoded
    std::string body;    // of a POST or PUT, at most HttpServer::kMaxBody bytes (or the route's max_body)
    bool tls = false;    // served over HTTPS
};

struct HttpReply {
    unsigned status = 200;
    const char *content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // more headers: Set-Cookie, Retry-After, ...
};

// What a client must show before a route serves it.
enum class Need : std::uint8_t {
    kNothing,  // the page shell, the login and the session's state: never locked
    kView,     // reading the status: a session only when http-login = all
    kChange,   // anything that changes something: a session, its anti-forgery token and a matching Origin
};

struct HttpRoute {
    std::string method;  // "GET" also answers HEAD
    std::string path;    // exact; one that ends in '/' takes every path below it
    Need need = Need::kChange;
    std::function<HttpReply(const HttpRequest &)> handle;
    // A larger body than HttpServer::kMaxBody (an uploaded show); a route
    // that takes one needs kChange, and the guard is asked before the body
    // is read, so that only a session can send that much.
    std::size_t max_body = 0;
};

}  // namespace bridge
