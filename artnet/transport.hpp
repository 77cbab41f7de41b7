// The node's seams to the outside: its UDP socket and its clock. The node
// uses them only through these interfaces, so tests and the fuzzer can drive
// it without a network and move time on at will.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace artnet {

struct Datagram {
    std::uint32_t source_ip = 0;  // host byte order
    std::vector<std::uint8_t> bytes;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Binds 0.0.0.0 on the Art-Net port with broadcast sending allowed.
    virtual bool open(std::string &error) = 0;
    virtual void close() = 0;
    virtual int descriptor() const = 0;
    virtual bool send(std::uint32_t ip, std::span<const std::uint8_t> datagram, std::string &error) = 0;
    // 1: a datagram was received; 0: none within timeout_s seconds; -1: error.
    virtual int receive(int timeout_s, Datagram &datagram, std::string &error) = 0;
};

std::unique_ptr<Transport> make_udp_transport();

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() = 0;
};

// A monotonic clock: wall-clock steps do not expire merge sources.
Clock &steady_clock();

}  // namespace artnet
