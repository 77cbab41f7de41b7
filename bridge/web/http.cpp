#include "web/http.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "access/access.hpp"
#include "status_page.hpp"

namespace bridge {
namespace {

constexpr const char *kJson = "application/json";
constexpr const char *kText = "text/plain; charset=utf-8";

// One client of the live stream: the request that began it, the event
// being sent, when the next is due, and when it is admitted again.
struct Stream {
    const HttpServer *server;
    HttpRequest request;
    std::string event;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point next{}, recheck{};
};

ssize_t read_stream(void *cls, std::uint64_t, char *buffer, std::size_t size) {
    auto &stream = *static_cast<Stream *>(cls);
    if (stream.sent == stream.event.size()) {
        // This connection's own thread waits here, and nobody else does.
        if (!stream.server->wait_for(stream.next)) return MHD_CONTENT_READER_END_OF_STREAM;
        const auto now = std::chrono::steady_clock::now();
        if (now >= stream.recheck) {
            if (stream.server->refusal(stream.request, Need::kView, true)) return MHD_CONTENT_READER_END_OF_STREAM;
            stream.recheck = now + HttpServer::kStreamRecheck;
        }
        stream.event = stream.server->stream_event();
        stream.sent = 0;
        stream.next = std::chrono::steady_clock::now() + HttpServer::kStreamInterval;
    }
    const std::size_t count = std::min(size, stream.event.size() - stream.sent);
    std::memcpy(buffer, stream.event.data() + stream.sent, count);
    stream.sent += count;
    return static_cast<ssize_t>(count);
}

void free_stream(void *cls) {
    auto *stream = static_cast<Stream *>(cls);
    stream->server->count_stream(-1);
    delete stream;
}

// Each connection counted while it is open, and given a fixed send buffer:
// without it the kernel lets the buffer of a client that stopped reading
// grow to megabytes, and the stream goes on being made for it until that is
// full.
void on_connection(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code) {
    const auto &server = *static_cast<const HttpServer *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) server.count_connection(-1);
    if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
    server.count_connection(1);
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    const int size = HttpServer::kSendBuffer;
    setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

MHD_Result queue(MHD_Connection *connection, unsigned status, MHD_Response *response) {
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result send_reply(MHD_Connection *connection, const HttpReply &reply) {
    MHD_Response *response =
        MHD_create_response_from_buffer(reply.body.size(), const_cast<char *>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", reply.content_type);
    for (const auto &[name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    return queue(connection, reply.status, response);
}

// A request being received: its body so far.
struct Upload {
    std::string body;
    std::size_t limit = HttpServer::kMaxBody;
    bool too_large = false;
};

void free_upload(void *, MHD_Connection *, void **con_cls, MHD_RequestTerminationCode) {
    delete static_cast<Upload *>(*con_cls);
    *con_cls = nullptr;
}

std::string header(MHD_Connection *connection, const char *name) {
    const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? value : "";
}

std::string client_address(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return "?";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr, text, sizeof text);
    return text;
}

HttpReply too_large(std::size_t limit) {
    return {MHD_HTTP_CONTENT_TOO_LARGE, kText, "a request body has at most " + std::to_string(limit) + " bytes\n", {}};
}

// The request as its headers tell it (no body yet).
HttpRequest request_of(const HttpServer &server, MHD_Connection *connection, const char *method, const char *url) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.cookie = header(connection, MHD_HTTP_HEADER_COOKIE);
    request.origin = header(connection, "Origin");
    request.host = header(connection, MHD_HTTP_HEADER_HOST);
    request.content_type = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    request.csrf_token = header(connection, Access::kTokenHeader);
    request.client = client_address(connection);
    request.tls = server.tls();
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) {
            static_cast<std::map<std::string, std::string> *>(cls)->emplace(key, value != nullptr ? value : "");
            return MHD_YES;
        },
        &request.query);
    return request;
}

// Called first when a request's headers are in, then once per piece of its
// body, then once more with none: the request is answered then.
MHD_Result dispatch(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                    const char *upload_data, std::size_t *upload_data_size, void **con_cls) {
    const auto &server = *static_cast<const HttpServer *>(cls);
    if (*con_cls == nullptr) {
        const std::size_t limit = server.body_limit(method, url);
        // A route that takes a large body admits its sender before reading it.
        if (limit > HttpServer::kMaxBody) {
            if (const auto refused = server.refusal(request_of(server, connection, method, url), Need::kChange)) {
                return send_reply(connection, *refused);
            }
        }
        // A body announced too large is refused before it is read.
        const std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (!length.empty() && (length.size() > 12 || std::stoull("0" + length) > limit)) {
            return send_reply(connection, too_large(limit));
        }
        *con_cls = new Upload{{}, limit};
        return MHD_YES;
    }
    auto &upload = *static_cast<Upload *>(*con_cls);
    if (*upload_data_size != 0) {
        if (upload.body.size() + *upload_data_size > upload.limit) upload.too_large = true;
        if (!upload.too_large) upload.body.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (upload.too_large) return send_reply(connection, too_large(upload.limit));
    HttpRequest request = request_of(server, connection, method, url);
    request.body = std::move(upload.body);
    if ((request.method == "GET" || request.method == "HEAD") && request.url == "/api/stream") {
        if (const auto refused = server.refusal(request, Need::kView)) return send_reply(connection, *refused);
        server.count_stream(1);
        const auto recheck = std::chrono::steady_clock::now() + HttpServer::kStreamRecheck;
        MHD_Response *response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, 4096, read_stream, new Stream{&server, std::move(request), {}, 0, {}, recheck}, free_stream);
        MHD_add_response_header(response, "Content-Type", "text/event-stream");
        return queue(connection, MHD_HTTP_OK, response);
    }
    return send_reply(connection, server.answer(request));
}

bool read_file(const std::string &path, std::string &text, std::string &error) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    if (file) content << file.rdbuf();
    if (!file || content.str().empty()) {
        error = "cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    text = content.str();
    return true;
}

// A port's frame from a path /api/ports/N/output or /input; nullptr otherwise.
const std::uint8_t *frame_at(const std::string &url, std::size_t ports, const std::uint8_t (*out)[CORVANE_FRAME_SIZE],
                             const std::uint8_t (*in)[CORVANE_FRAME_SIZE]) {
    const std::string prefix = "/api/ports/";
    if (url.rfind(prefix, 0) != 0) return nullptr;
    std::size_t end = prefix.size();
    while (end < url.size() && end < prefix.size() + 2 && std::isdigit(static_cast<unsigned char>(url[end]))) ++end;
    if (end == prefix.size()) return nullptr;
    const std::size_t port = std::stoul(url.substr(prefix.size(), end - prefix.size()));
    if (port < 1 || port > ports) return nullptr;
    const std::string rest = url.substr(end);
    if (rest == "/output") return out[port - 1];
    if (rest == "/input") return in[port - 1];
    return nullptr;
}

}  // namespace

HttpServer::HttpServer(const StatusBoard &board, std::size_t ports, const std::uint8_t (*out)[CORVANE_FRAME_SIZE],
                       const std::uint8_t (*in)[CORVANE_FRAME_SIZE])
    : board_(board), ports_(ports), out_(out), in_(in) {
    const auto page = [](const HttpRequest &) { return Reply{MHD_HTTP_OK, "text/html; charset=utf-8", kStatusPage, {}}; };
    const auto status = [this](const HttpRequest &) { return Reply{MHD_HTTP_OK, kJson, status_json(board_.latest()), {}}; };
    const auto metrics = [this](const HttpRequest &) {
        return Reply{MHD_HTTP_OK, kMetricsContentType, metrics_text(board_.latest(), clients()), {}};
    };
    const auto frame = [this](const HttpRequest &request) {
        if (const std::uint8_t *found = frame_at(request.url, ports_, out_, in_)) {
            return Reply{MHD_HTTP_OK, kJson, frame_json(found), {}};
        }
        return Reply{MHD_HTTP_NOT_FOUND, kText, "not found\n", {}};
    };
    // The stream itself is sent by the connection's thread; asked here, it is one event.
    const auto stream = [this](const HttpRequest &) { return Reply{MHD_HTTP_OK, "text/event-stream", stream_event(), {}}; };
    routes_ = {{"GET", "/", Need::kNothing, page},
               {"GET", "/api/status", Need::kView, status},
               {"GET", "/metrics", Need::kView, metrics},
               {"GET", "/api/ports/", Need::kView, frame},
               {"GET", "/api/stream", Need::kView, stream}};
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::add(HttpRoute route) { routes_.push_back(std::move(route)); }

std::size_t HttpServer::body_limit(const std::string &method, const std::string &url) const {
    for (const HttpRoute &route : routes_) {
        if (route.method == method && route.max_body > kMaxBody && route.need == Need::kChange && at(route, url)) {
            return route.max_body;
        }
    }
    return kMaxBody;
}

bool HttpServer::at(const HttpRoute &route, const std::string &url) {
    const bool below = route.path.size() > 1 && route.path.back() == '/';
    return below ? url.size() > route.path.size() && url.rfind(route.path, 0) == 0 : url == route.path;
}

void HttpServer::guard(Access &access) {
    access_ = &access;
    for (HttpRoute &route : access.routes()) add(std::move(route));
}

bool HttpServer::start(const HttpEndpoint &endpoint, const HttpTls &tls, std::string &error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    inet_pton(AF_INET, endpoint.address.c_str(), &address.sin_addr);
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (tls.on()) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            error = "cannot serve HTTPS: this libmicrohttpd is built without TLS";
            return false;
        }
        errno = 0;
        if (!read_file(tls.certificate, tls_certificate_, error) || !read_file(tls.key, tls_key_, error)) {
            error = "cannot serve HTTPS: " + error;
            return false;
        }
        flags |= MHD_USE_TLS;
    }
    tls_ = tls.on();
    errno = 0;
    daemon_ = MHD_start_daemon(
        flags, endpoint.port, nullptr, nullptr, &dispatch, this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory, MHD_OPTION_THREAD_STACK_SIZE,
        static_cast<std::size_t>(256 * 1024), MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this,
        MHD_OPTION_NOTIFY_COMPLETED, &free_upload, nullptr,
        // Without TLS the options end before the certificate and the key.
        tls.on() ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, tls_certificate_.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
        tls_key_.c_str(), MHD_OPTION_END);
    if (daemon_ == nullptr) {
        error = "cannot serve " + std::string(tls.on() ? "HTTPS" : "HTTP") + " on " + endpoint.address + ":" +
                std::to_string(endpoint.port) + ": " +
                (errno != 0 ? std::strerror(errno) : tls.on() ? "libmicrohttpd refused (is the key the certificate's?)"
                                                               : "libmicrohttpd refused");
        return false;
    }
    return true;
}

void HttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

bool HttpServer::wait_for(std::chrono::steady_clock::time_point due) const {
    std::unique_lock lock(mutex_);
    return !stopping_changed_.wait_until(lock, due, [&] { return stopping_; });
}

std::optional<HttpServer::Reply> HttpServer::refusal(const HttpRequest &request, Need need, bool still) const {
    if (access_ != nullptr) return access_->admit(request, need, still ? Access::Touch::kNo : Access::Touch::kYes);
    if (need != Need::kChange) return std::nullopt;
    return Reply{MHD_HTTP_FORBIDDEN, kText, "nothing may be changed: no login is offered\n", {}};
}

HttpServer::Reply HttpServer::answer(const HttpRequest &request) const {
    const bool reading = request.method == "GET" || request.method == "HEAD";
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    std::string allowed;
    for (const HttpRoute &route : routes_) {
        if (!at(route, request.url)) continue;
        if (route.method == method) {
            if (auto refused = refusal(request, route.need)) return std::move(*refused);
            return route.handle(request);
        }
        allowed += (allowed.empty() ? "" : ", ") + route.method + (route.method == "GET" ? ", HEAD" : "");
    }
    if (reading) return {MHD_HTTP_NOT_FOUND, kText, "not found\n", {}};
    return {MHD_HTTP_METHOD_NOT_ALLOWED, kText, request.method + " is not served here\n",
            {{"Allow", allowed.empty() ? "GET, HEAD" : allowed}}};
}

HttpServer::Reply HttpServer::answer(const std::string &method, const std::string &url) const {
    HttpRequest request;
    request.method = method;
    request.url = url;
    return answer(request);
}

std::string HttpServer::stream_event() const {
    std::lock_guard lock(event_mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!event_.empty() && now - event_made_ < kStreamInterval / 2) return event_;
    std::string frames = "[";
    for (std::size_t p = 0; p < ports_; ++p) {
        frames += (p > 0 ? ",{\"output\":\"" : "{\"output\":\"") + frame_hex(out_[p]) + "\",\"input\":\"" +
                  frame_hex(in_[p]) + "\"}";
    }
    event_ = "data: {\"status\":" + status_json(board_.latest()) + ",\"frames\":" + frames + "]}\n\n";
    event_made_ = now;
    return event_;
}

}  // namespace bridge
