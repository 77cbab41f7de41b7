/*
 * Answers control requests from the caller's poll loop. The caller collects descriptors with
 * watch, waits, and hands the results to serve, which accepts new connections and moves each ready
 * client one step on: gather bytes up to a newline, call the handler once, then send the answer as
 * far as the socket takes it. The client's answered flag decides both which event it is watched
 * for and which half of serve_client runs. A connection carries one request and is then closed.
 */
#include "control_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "control.hpp"

namespace vif {

ControlServer::ControlServer(const std::string &name, Handler handler) : handler_(std::move(handler)) {
    listener_ = listen_control(name);
    if (listener_ < 0) {
        throw std::runtime_error("cannot listen on @" + control_address(name) + ": " + std::strerror(errno) +
                                 " (is a simulator of that name running already?)");
    }
}

ControlServer::~ControlServer() {
    for (const Client &client : clients_) close(client.fd);
    close(listener_);
}

void ControlServer::watch(std::vector<pollfd> &set) const {
    set.push_back({listener_, POLLIN, 0});
    for (const Client &client : clients_) {
        set.push_back({client.fd, static_cast<short>(client.answered ? POLLOUT : POLLIN), 0});
    }
}

void ControlServer::serve(const std::vector<pollfd> &ready) {
    for (const pollfd &entry : ready) {
        if (entry.revents == 0) continue;
        if (entry.fd == listener_) {
            accept_clients();
            continue;
        }
        const auto client = std::find_if(clients_.begin(), clients_.end(), [&](const Client &c) { return c.fd == entry.fd; });
        if (client != clients_.end() && !serve_client(*client, entry.revents)) {
            close(client->fd);
            clients_.erase(client);
        }
    }
}

void ControlServer::accept_clients() {
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // With 64 clients connected, a further one is accepted and closed at once; left waiting,
        // it would keep the listener readable and the poll loop spinning.
        if (clients_.size() >= kMaxClients) {
            close(fd);
            continue;
        }
        clients_.push_back({fd, {}, {}});
    }
}

bool ControlServer::serve_client(Client &client, short events) {
    if (!client.answered) {
        char buffer[kMaxRequest];
        const ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (got > 0) client.in.append(buffer, static_cast<std::size_t>(got));
        // The request ends at its first newline, and anything after that is dropped. Without a
        // newline, 4096 gathered bytes bring the error answer, so in never exceeds 4095 + 4096
        // bytes.
        const auto end = client.in.find('\n');
        if (end == std::string::npos && client.in.size() < kMaxRequest) return true;
        client.out = (end == std::string::npos ? "error: request too long\n" : handler_(client.in.substr(0, end))) + ".\n";
        client.answered = true;
    } else if (!(events & POLLOUT)) {
        return !(events & (POLLERR | POLLHUP));
    }
    while (client.sent < client.out.size()) {
        const ssize_t sent = send(client.fd, client.out.data() + client.sent, client.out.size() - client.sent,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer keeps the client, with sent marking where to resume; other errors
        // drop it.
        if (sent < 0) return errno == EAGAIN || errno == EINTR;
        client.sent += static_cast<std::size_t>(sent);
    }
    return false;
}

}  // namespace vif
