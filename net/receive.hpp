// Taking the datagrams that wait on a UDP socket in one system call, into
// buffers the caller owns (no allocation per datagram).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <span>

namespace net {

// How many datagrams one call takes at most.
inline constexpr std::size_t kReceiveBatch = 16;

// Fills datagrams (each with a buffer, a size and a source_ip) with what
// waits on fd: how many (0: none), or -1 on an error. A datagram longer than
// its buffer keeps a size beyond the buffer, so that it reads as too long.
template <typename Datagram>
int receive_datagrams(int fd, std::span<Datagram> datagrams) {
    const std::size_t count = std::min(datagrams.size(), kReceiveBatch);
    std::array<mmsghdr, kReceiveBatch> messages{};
    std::array<iovec, kReceiveBatch> vectors{};
    std::array<sockaddr_in, kReceiveBatch> sources{};
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i] = {datagrams[i].buffer.data(), datagrams[i].buffer.size()};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
    }
    int received;
    do {
        received = ::recvmmsg(fd, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
        datagrams[i].size = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) ? datagrams[i].buffer.size() + 1
                                                                          : messages[i].msg_len;
        datagrams[i].source_ip = ntohl(sources[i].sin_addr.s_addr);
    }
    return received;
}

}  // namespace net
