#include "web/http.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "status_page.hpp"

namespace bridge {
namespace {

constexpr const char *kJson = "application/json";
constexpr const char *kText = "text/plain; charset=utf-8";

// One client of the live stream: the event being sent, and when the next is due.
struct Stream {
    const HttpServer *server;
    std::string event;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point next{};
};

ssize_t read_stream(void *cls, std::uint64_t, char *buffer, std::size_t size) {
    auto &stream = *static_cast<Stream *>(cls);
    if (stream.sent == stream.event.size()) {
        // This connection's own thread waits here, and nobody else does.
        if (!stream.server->wait_for(stream.next)) return MHD_CONTENT_READER_END_OF_STREAM;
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

// A request that ends before it was answered (a client gone mid-upload)
// leaves the body gathered so far: only the shows' API keeps one.
void on_completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
    delete static_cast<std::string *>(*state);
    *state = nullptr;
}

// A request to the shows' API: its body gathered as it comes, then answered.
// Changes are taken only from the host itself (loopback).
MHD_Result shows_request(const HttpServer &server, MHD_Connection *connection, const char *url, const char *method,
                         const char *upload_data, std::size_t *upload_size, void **state) {
    auto *body = static_cast<std::string *>(*state);
    if (body == nullptr) {
        *state = new std::string;
        return MHD_YES;
    }
    if (*upload_size != 0) {
        if (body->size() + *upload_size > HttpServer::kMaxUpload) return MHD_NO;
        body->append(upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    const std::unique_ptr<std::string> owned(body);
    *state = nullptr;
    const std::string verb = method;
    ShowApi::Reply reply{403, kJson, "{\"error\":\"changes are taken from the host's own address only\"}\n", {}};
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const auto *peer = info != nullptr ? reinterpret_cast<const sockaddr_in *>(info->client_addr) : nullptr;
    const bool local = peer != nullptr && peer->sin_family == AF_INET && (ntohl(peer->sin_addr.s_addr) >> 24) == 127;
    if (verb == "GET" || verb == "HEAD" || local) {
        ShowApi::Query query;
        MHD_get_connection_values(
            connection, MHD_GET_ARGUMENT_KIND,
            [](void *cls, MHD_ValueKind, const char *key, const char *value) {
                (*static_cast<ShowApi::Query *>(cls))[key] = value != nullptr ? value : "";
                return MHD_YES;
            },
            &query);
        reply = server.shows()->answer(verb, url, query, *owned);
    }
    MHD_Response *response =
        MHD_create_response_from_buffer(reply.body.size(), const_cast<char *>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", reply.content_type.c_str());
    if (!reply.filename.empty()) {
        MHD_add_response_header(response, "Content-Disposition",
                                ("attachment; filename=\"" + reply.filename + "\"").c_str());
    }
    return queue(connection, reply.status, response);
}

MHD_Result dispatch(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                    const char *upload_data, std::size_t *upload_size, void **state) {
    const auto &server = *static_cast<const HttpServer *>(cls);
    if (server.shows() != nullptr && ShowApi::serves(url)) {
        return shows_request(server, connection, url, method, upload_data, upload_size, state);
    }
    if ((std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0) && std::strcmp(url, "/api/stream") == 0) {
        server.count_stream(1);
        MHD_Response *response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_stream,
                                                                   new Stream{&server, {}, 0, {}}, free_stream);
        MHD_add_response_header(response, "Content-Type", "text/event-stream");
        return queue(connection, MHD_HTTP_OK, response);
    }
    const HttpServer::Reply reply = server.answer(method, url);
    MHD_Response *response =
        MHD_create_response_from_buffer(reply.body.size(), const_cast<char *>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", reply.content_type);
    if (reply.status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, "Allow", "GET, HEAD");
    return queue(connection, reply.status, response);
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
    : board_(board), ports_(ports), out_(out), in_(in) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(const HttpEndpoint &endpoint, std::string &error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    inet_pton(AF_INET, endpoint.address.c_str(), &address.sin_addr);
    errno = 0;
    daemon_ = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, endpoint.port, nullptr,
        nullptr, &dispatch, this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory,
        MHD_OPTION_THREAD_STACK_SIZE, static_cast<std::size_t>(256 * 1024), MHD_OPTION_NOTIFY_CONNECTION,
        &on_connection, this, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        error = "cannot serve HTTP on " + endpoint.address + ":" + std::to_string(endpoint.port) + ": " +
                (errno != 0 ? std::strerror(errno) : "libmicrohttpd refused");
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

HttpServer::Reply HttpServer::answer(const std::string &method, const std::string &url) const {
    if (method != "GET" && method != "HEAD") return {MHD_HTTP_METHOD_NOT_ALLOWED, kText, "read-only: GET only\n"};
    if (url == "/") return {MHD_HTTP_OK, "text/html; charset=utf-8", kStatusPage};
    if (url == "/api/status") return {MHD_HTTP_OK, kJson, status_json(board_.latest())};
    if (url == "/metrics") return {MHD_HTTP_OK, kMetricsContentType, metrics_text(board_.latest(), clients())};
    if (const std::uint8_t *frame = frame_at(url, ports_, out_, in_)) return {MHD_HTTP_OK, kJson, frame_json(frame)};
    return {MHD_HTTP_NOT_FOUND, kText, "not found\n"};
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
