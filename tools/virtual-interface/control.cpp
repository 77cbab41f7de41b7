#include "control.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vif {
namespace {

sockaddr_un address_of(const std::string &name, socklen_t &size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = control_address(name);
    // Abstract: the first byte of sun_path is 0.
    std::memcpy(address.sun_path + 1, path.data(), std::min(path.size(), sizeof address.sun_path - 2));
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return address;
}

// A socket created in another network namespace, when one is named.
int socket_in(const std::string &netns) {
    if (netns.empty()) return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (setns(home, CLONE_NEWNET) != 0) abort();
    }
    if (home >= 0) close(home);
    if (target >= 0) close(target);
    return fd;
}

}  // namespace

std::string control_address(const std::string &name) { return "corvane-virtual/" + name; }

std::string to_hex(const std::uint8_t *bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool from_hex(const std::string &text, std::uint8_t *bytes, std::size_t size) {
    if (text.size() != 2 * size) return false;
    const auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

int listen_control(const std::string &name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t size = 0;
    const sockaddr_un address = address_of(name, size);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

std::string control_request(const std::string &name, const std::string &request, const std::string &netns) {
    const int fd = socket_in(netns);
    if (fd < 0) return std::string("error: no socket: ") + std::strerror(errno);
    socklen_t size = 0;
    const sockaddr_un address = address_of(name, size);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0) {
        const std::string error = std::string("error: simulator '") + name + "' not reachable: " + std::strerror(errno);
        close(fd);
        return error;
    }
    const std::string line = request + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return "error: request not sent";
    }
    std::string response;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        response.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    const std::string end = ".\n";
    if (response.size() >= end.size() && response.compare(response.size() - end.size(), end.size(), end) == 0) {
        response.resize(response.size() - end.size());
    }
    return response;
}

}  // namespace vif
