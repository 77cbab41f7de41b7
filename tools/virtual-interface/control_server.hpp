// The simulator's side of the control channel, served from its one event
// loop without ever waiting on a client: requests are read and responses
// written as far as the socket allows, so a slow client holds up nobody.
#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

namespace vif {

class ControlServer {
public:
    // Answers one request line with the response's text (its first line
    // "ok" or "error: ..."); the final "." is added here.
    using Handler = std::function<std::string(const std::string &line)>;

    // Listens on the simulator's control address; throws std::runtime_error
    // saying why it cannot.
    ControlServer(const std::string &name, Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Adds the descriptors to wait on, with the events wanted.
    void watch(std::vector<pollfd> &set) const;
    // Serves what the wait reported for those descriptors.
    void serve(const std::vector<pollfd> &ready);

private:
    static constexpr std::size_t kMaxClients = 64;
    static constexpr std::size_t kMaxRequest = 4096;

    struct Client {
        int fd;
        std::string in;
        std::string out;
        std::size_t sent = 0;
        bool answered = false;
    };

    void accept_clients();
    // false when the client is done with (answered in full, or gone).
    bool serve_client(Client &client, short events);

    int listener_ = -1;
    Handler handler_;
    std::vector<Client> clients_;
};

}  // namespace vif
