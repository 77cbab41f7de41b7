// Building E1.31 datagrams for tests: the encoders into a vector, and small
// edits of a well-formed packet.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sacn/codec.hpp"

namespace test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(sacn::wire::View view) { return Bytes(view.begin(), view.end()); }

inline Bytes data_packet(const sacn::wire::DataHeader &header, const Bytes &slots) {
    sacn::wire::Buffer buffer;
    return bytes_of(sacn::wire::encode_data(buffer, header, slots));
}

inline Bytes sync_packet(const sacn::Cid &cid, std::uint8_t sequence, std::uint16_t address) {
    sacn::wire::Buffer buffer;
    return bytes_of(sacn::wire::encode_sync(buffer, cid, sequence, address));
}

inline Bytes discovery_packet(const sacn::Cid &cid, std::uint8_t page, std::uint8_t last_page,
                              const std::vector<std::uint16_t> &universes) {
    sacn::wire::Buffer buffer;
    return bytes_of(sacn::wire::encode_discovery(buffer, cid, sacn::wire::source_name("Desk"), page, last_page,
                                                 universes));
}

// The packet with one octet replaced.
inline Bytes with(Bytes bytes, std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}

// The packet with a 16-bit field replaced.
inline Bytes with16(Bytes bytes, std::size_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<std::uint8_t>(value >> 8);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value & 0xff);
    return bytes;
}

// The packet cut or padded to size octets, its PDU lengths made to match
// again (a third layer's too when its offset is given), so that only what
// follows them is wrong.
inline Bytes resized(Bytes bytes, std::size_t size, std::size_t third_layer = 0) {
    bytes.resize(size, 0);
    for (std::size_t offset : {sacn::wire::root::kFlagsLength, sacn::wire::framing::kFlagsLength, third_layer}) {
        if (offset != 0) bytes = with16(bytes, offset, sacn::wire::flags_and_length(size - offset));
    }
    return bytes;
}

}  // namespace test
