// The node's UDP socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "codec.hpp"
#include "transport.hpp"

namespace artnet {
namespace {

std::string with_reason(const char *what) { return std::string(what) + " " + std::strerror(errno); }

class UdpTransport final : public Transport {
public:
    ~UdpTransport() override { close(); }

    bool open(std::string &error) override {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error = with_reason("Could not create socket");
            return false;
        }
        const int on = 1;
        if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            error = with_reason("Failed to enable broadcast on socket");
            close();
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wire::kUdpPort);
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
        fd_ = -1;
    }

    int descriptor() const override { return fd_; }

    bool send(std::uint32_t ip, std::span<const std::uint8_t> datagram, std::string &error) override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wire::kUdpPort);
        address.sin_addr.s_addr = htonl(ip);
        const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<sockaddr *>(&address), sizeof address);
        if (sent == static_cast<ssize_t>(datagram.size())) return true;
        error = sent < 0 ? with_reason("Sendto failed:") : "Sendto failed: short send";
        return false;
    }

    int receive(int timeout_s, Datagram &datagram, std::string &error) override {
        for (;;) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd_, &readable);
            timeval timeout{timeout_s, 0};
            const int ready = ::select(fd_ + 1, &readable, nullptr, nullptr, &timeout);
            if (ready == 0) return 0;
            if (ready < 0) {
                if (errno == EINTR) continue;
                error = with_reason("Select error");
                return -1;
            }
            break;
        }
        // One byte more than any packet: a longer datagram shows as truncated.
        datagram.bytes.resize(wire::kMaxDatagram + 1);
        sockaddr_in source{};
        socklen_t source_size = sizeof source;
        const ssize_t size = ::recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr *>(&source), &source_size);
        if (size < 0) {
            error = with_reason("Recvfrom error");
            return -1;
        }
        datagram.bytes.resize(static_cast<std::size_t>(size) > wire::kMaxDatagram + 1
                                  ? wire::kMaxDatagram + 1
                                  : static_cast<std::size_t>(size));
        datagram.source_ip = ntohl(source.sin_addr.s_addr);
        return 1;
    }

private:
    int fd_ = -1;
};

class SteadyClock final : public Clock {
public:
    std::int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

std::unique_ptr<Transport> make_udp_transport() { return std::make_unique<UdpTransport>(); }

Clock &steady_clock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace artnet
