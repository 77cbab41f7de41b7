// Building malformed datagrams for table tests: a named case, and small
// edits of a well-formed packet.
#pragma once

#include <cstdint>
#include <ostream>

#include "artnet.h"
#include "codec.hpp"

namespace test {

struct Malformed {
    const char *name;
    artnet::wire::Bytes datagram;
    // The node's counter that counts it as dropped; none for a datagram that
    // is ignored rather than refused.
    std::uint64_t artnet_counters_t::*counter = nullptr;
    friend void PrintTo(const Malformed &m, std::ostream *out) { *out << m.name; }
};

// The packet cut to size bytes.
inline artnet::wire::Bytes cut(artnet::wire::Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The packet with one byte replaced.
inline artnet::wire::Bytes with(artnet::wire::Bytes bytes, std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}

}  // namespace test
