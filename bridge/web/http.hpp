// The status page and its API over HTTP (libmicrohttpd), read-only but for
// the shows' API (web/show_api.hpp: its changes from the host itself only):
//   GET /                      the page: HTML, CSS and script, nothing from elsewhere
//   GET /api/status            the bridge's state as JSON
//   GET /api/ports/N/output    port N's output frame, 512 values as a JSON array
//   GET /api/ports/N/input     port N's input frame
//   GET /api/stream            Server-Sent Events: the state and every port's
//                              frames, as hexadecimal, 20 times a second
//   GET /metrics               the state's counts for Prometheus (metrics.hpp)
// Other paths get 404, other methods 405. Each connection has a thread of
// its own, at most kMaxConnections of them, so a browser that stalls holds
// up only itself, until the idle time-out closes its connection. The HTTP
// side reads the status board (a copy under its lock) and the frames (byte
// by byte, no lock): it never waits for the DMX paths, nor they for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "settings/config.hpp"
#include "web/metrics.hpp"
#include "web/show_api.hpp"
#include "web/status.hpp"

struct MHD_Daemon;

namespace bridge {

class HttpServer {
public:
    static constexpr unsigned kMaxConnections = 16;
    static constexpr unsigned kIdleTimeoutS = 30;
    static constexpr std::size_t kRequestMemory = 16 * 1024;  // headers and all of a request
    static constexpr int kSendBuffer = 64 * 1024;  // per connection: a dozen stream events
    static constexpr std::chrono::milliseconds kStreamInterval{50};
    // An uploaded show: a recording at its default size limit, with room to spare.
    static constexpr std::size_t kMaxUpload = shows::kDefaultMaxBytes + (1u << 20);

    // What it serves: the board, and each port's two frames.
    HttpServer(const StatusBoard &board, std::size_t ports, const std::uint8_t (*out)[CORVANE_FRAME_SIZE],
               const std::uint8_t (*in)[CORVANE_FRAME_SIZE]);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // The shows' API (web/show_api.hpp), served from then on.
    void serve_shows(const ShowApi *shows) { shows_ = shows; }
    const ShowApi *shows() const { return shows_; }

    // Listens on endpoint; false, with error set, when it cannot.
    bool start(const HttpEndpoint &endpoint, std::string &error);
    // Ends every stream and stops serving.
    void stop();

    // The answer to one request: the status and the body.
    struct Reply {
        unsigned status;
        const char *content_type;
        std::string body;
    };
    Reply answer(const std::string &method, const std::string &url) const;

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
    const ShowApi *shows_ = nullptr;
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
