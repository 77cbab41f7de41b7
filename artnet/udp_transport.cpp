// The node's UDP socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "codec.hpp"
#include "net/receive.hpp"
#include "transport.hpp"

namespace artnet {
namespace {

// Carries Art-Net datagrams over one IPv4 UDP socket and supplies a millisecond clock. open() has
// to succeed before send() and receive(), which share its descriptor until close(). Both
// directions use the same UDP port: the socket is bound to it, and every datagram is addressed to
// it. Failures come back as a return value plus a text that includes errno's reason where a system
// call set one.
std::string with_reason(const char *what) { return std::string(what) + " " + std::strerror(errno); }

class UdpTransport final : public Transport {
public:
    ~UdpTransport() override { close(); }

    bool open(const std::string &device, std::string &error) override {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error = with_reason("Could not create socket");
            return false;
        }
        const int on = 1;
        if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            // The text is built before close(), which may change errno.
            error = with_reason("Failed to enable broadcast on socket");
            close();
            return false;
        }
        if (!device.empty() &&
            ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0) {
            error = with_reason(("Failed to bind the socket to " + device).c_str());
            close();
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wire::kUdpPort);
        // Binding to any address, not the interface's own, lets Linux deliver broadcasts here as
        // well as unicast.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            error = with_reason("Failed to bind to socket");
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second close() harmless, such as the destructor's after a failed open(); the old
        // number may by then belong to another descriptor.
        fd_ = -1;
    }

    int descriptor() const override { return fd_; }

    bool send(std::uint32_t ip, std::span<const std::uint8_t> datagram, std::string &error) override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wire::kUdpPort);
        // ip is in host byte order: 0x0A000001 is sent to 10.0.0.1.
        address.sin_addr.s_addr = htonl(ip);
        const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<sockaddr *>(&address), sizeof address);
        if (sent == static_cast<ssize_t>(datagram.size())) return true;
        // A short send leaves no errno, so its text is fixed.
        error = sent < 0 ? with_reason("Sendto failed:") : "Sendto failed: short send";
        return false;
    }

    int receive(int timeout_s, std::span<Datagram> datagrams, std::string &error) override {
        // What is waiting is taken in one call; a wait happens only when
        // nothing is, and only when the caller asked for one.
        for (;;) {
            const int received = receive_waiting(datagrams);
            if (received != 0) {
                if (received < 0) error = with_reason("Recvfrom error");
                return received;
            }
            if (timeout_s <= 0) return 0;
            pollfd readable{fd_, POLLIN, 0};
            const int ready = ::poll(&readable, 1, timeout_s * 1000);
            if (ready == 0) return 0;
            // A signal (EINTR) or a readable socket goes round the loop to read again. If still
            // nothing is waiting, poll starts over with the full timeout: interrupted 3 s into a 5
            // s wait, the call may last 8 s.
            if (ready < 0 && errno != EINTR) {
                error = with_reason("Select error");
                return -1;
            }
        }
    }

private:
    // 0 when nothing is waiting.
    int receive_waiting(std::span<Datagram> datagrams) { return net::receive_datagrams(fd_, datagrams); }

    int fd_ = -1;
};

class SteadyClock final : public Clock {
public:
    // Counts from an arbitrary start, so only differences between two readings mean anything;
    // changes to the wall clock don't affect them.
    std::int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

std::unique_ptr<Transport> make_udp_transport() { return std::make_unique<UdpTransport>(); }

Clock &steady_clock() {
    // Built on the first call and shared by all callers, who must not delete it.
    static SteadyClock clock;
    return clock;
}

}  // namespace artnet
