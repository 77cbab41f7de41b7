// The status page and its API over HTTP or HTTPS (libmicrohttpd):
//   GET /                      the page: HTML, CSS and script, nothing from elsewhere
//   GET /api/status            the bridge's state as JSON
//   GET /api/ports/N/output    port N's output frame, 512 values as a JSON array
//   GET /api/ports/N/input     port N's input frame
//   GET /api/stream            Server-Sent Events: the state and every port's
//                              frames, as hexadecimal, 20 times a second
//   GET /metrics               the state's counts for Prometheus (metrics.hpp)
// and the routes added to it (add): the login's (access/access.hpp), and
// what changes the bridge. Each route says what a client must show
// (request.hpp's Need), and the guard (Access) admits or refuses every
// request before its route runs; without a guard, nothing that changes
// anything is served. A GET never changes anything. Other paths get 404,
// other methods 405. A POST or PUT body is gathered up to kMaxBody (or
// its route's max_body, the sender admitted first); a larger one gets 413. Each connection has a thread of its own, at most
// kMaxConnections of them, so a browser that stalls holds up only itself,
// until the idle time-out closes its connection. The HTTP side reads the
// status board (a copy under its lock) and the frames (byte by byte, no
// lock): it never waits for the DMX paths, nor they for it.
//
// Threads: the main thread constructs, adds routes, guards, starts and
// stops; routes, the guard and answer run on the connection threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "web/metrics.hpp"
#include "web/request.hpp"
#include "web/status.hpp"

struct MHD_Daemon;

namespace bridge {

class Access;

class HttpServer {
public:
    static constexpr unsigned kMaxConnections = 16;
    static constexpr unsigned kIdleTimeoutS = 30;
    static constexpr std::size_t kRequestMemory = 16 * 1024;  // headers and all of a request
    static constexpr int kSendBuffer = 64 * 1024;  // per connection: a dozen stream events
    static constexpr std::chrono::milliseconds kStreamInterval{50};
    // How often a live stream's client is admitted again: a stream ends
    // within this time of its session's end (http-login = all).
    static constexpr std::chrono::seconds kStreamRecheck{1};
    // A POST or PUT body: the settings of every port with room to spare.
    static constexpr std::size_t kMaxBody = 64 * 1024;

    // What it serves: the board, and each port's two frames.
    HttpServer(const StatusBoard &board, std::size_t ports, const std::uint8_t (*out)[CORVANE_FRAME_SIZE],
               const std::uint8_t (*in)[CORVANE_FRAME_SIZE]);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Serves route too. Before start.
    void add(HttpRoute route);
    // The largest body a request to url may send: kMaxBody, or its route's max_body.
    std::size_t body_limit(const std::string &method, const std::string &url) const;
    // Admits each request through access, and serves its routes. Before start.
    void guard(Access &access);

    // Listens on endpoint, over HTTPS when tls names its files (read
    // here); false, with error set, when it cannot.
    bool start(const HttpEndpoint &endpoint, const HttpTls &tls, std::string &error);
    // Ends every stream and stops serving.
    void stop();

    // Whether it serves HTTPS.
    bool tls() const { return tls_; }

    using Reply = HttpReply;
    // The answer to one request, its guard's refusal or its route's.
    Reply answer(const HttpRequest &request) const;
    Reply answer(const std::string &method, const std::string &url) const;
    // The guard's refusal of request to a route of need; nullopt: admitted.
    // still: a check of a stream that goes on, which leaves the session's
    // idle time running.
    std::optional<Reply> refusal(const HttpRequest &request, Need need, bool still = false) const;

    // One live-stream event: "data: {...}\n\n". Made at most once per
    // interval and shared by every client of the stream, so that more
    // clients cost no more than one.
    std::string stream_event() const;
    // Waits until the next event is due; false when the server stops.
    bool wait_for(std::chrono::steady_clock::time_point due) const;

    // Its clients now. libmicrohttpd's threads count them as connections
    // open and close and as streams start and end.
    HttpClients clients() const { return {connections_.load(), streams_.load()}; }
    void count_connection(int change) const { connections_ += change; }
    void count_stream(int change) const { streams_ += change; }

private:
    const StatusBoard &board_;
    std::size_t ports_;
    const std::uint8_t (*out_)[CORVANE_FRAME_SIZE];
    const std::uint8_t (*in_)[CORVANE_FRAME_SIZE];
    // Whether route serves url.
    static bool at(const HttpRoute &route, const std::string &url);

    std::vector<HttpRoute> routes_;
    Access *access_ = nullptr;
    std::string tls_certificate_, tls_key_;  // held while the daemon runs
    bool tls_ = false;
    MHD_Daemon *daemon_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable stopping_changed_;
    bool stopping_ = false;
    mutable std::mutex event_mutex_;
    mutable std::string event_;
    mutable std::chrono::steady_clock::time_point event_made_{};
    mutable std::atomic<unsigned> connections_{0}, streams_{0};
};

}  // namespace bridge
