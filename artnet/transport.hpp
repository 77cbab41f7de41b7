// The node's seams to the outside: its UDP socket and its clock. The node
// uses them only through these interfaces, so tests and the fuzzer can drive
// it without a network and move time on at will.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "codec.hpp"
#include "net/receive.hpp"

namespace artnet {

// A received datagram in a buffer of its own, one byte larger than any
// packet this node handles, so that a longer one shows as too long.
struct Datagram {
    std::uint32_t source_ip = 0;  // host byte order
    std::size_t size = 0;         // as sent, even when it did not fit
    std::array<std::uint8_t, wire::kMaxDatagram + 1> buffer;

    wire::View bytes() const { return wire::View(buffer.data(), size < buffer.size() ? size : buffer.size()); }
};

// How many datagrams the node takes from its socket in one call.
inline constexpr std::size_t kReceiveBatch = net::kReceiveBatch;

class Transport {
public:
    virtual ~Transport() = default;
    // Binds 0.0.0.0 on the Art-Net port with broadcast sending allowed; to
    // the network interface named device alone when that is not empty.
    virtual bool open(const std::string &device, std::string &error) = 0;
    virtual void close() = 0;
    virtual int descriptor() const = 0;
    virtual bool send(std::uint32_t ip, std::span<const std::uint8_t> datagram, std::string &error) = 0;
    // Receives the datagrams waiting, as many as fit in datagrams; with
    // timeout_s above 0 it waits that many seconds for the first. Returns
    // how many were received (0: none), or -1 on error.
    virtual int receive(int timeout_s, std::span<Datagram> datagrams, std::string &error) = 0;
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
