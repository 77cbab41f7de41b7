/*
 * Encodes and decodes E1.31 packets at fixed offsets. decode checks the size and the root and
 * framing layers common to the three kinds, then hands the datagram to the decoder its two vectors
 * select; that one checks its own size before it reads further. The encoders go the other way:
 * write_layers clears the packet and writes the common layers, and the encoder then fills in the
 * fields of its kind. Nothing is allocated: decoded slots and lists are views of the datagram,
 * encoded packets views of the caller's buffer.
 */
#include "codec.hpp"

#include <algorithm>
#include <cstring>

namespace sacn::wire {
namespace {

// The readers do not check the offset; the size checks in decode and the three decoders must come
// first.
std::uint16_t be16(View bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}
std::uint32_t be32(View bytes, std::size_t offset) {
    // The octets are widened before the shift, because a high octet of 0x80 or more shifted by 24
    // does not fit an int.
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}
void put_be16(Buffer &bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xff);
}
void put_be32(Buffer &bytes, std::size_t offset, std::uint32_t value) {
    put_be16(bytes, offset, static_cast<std::uint16_t>(value >> 16));
    put_be16(bytes, offset + 2, static_cast<std::uint16_t>(value & 0xffff));
}

// A PDU starting at offset runs to the end of the datagram.
bool spans_to_end(View datagram, std::size_t offset) {
    // One comparison checks both the flags and the length. For a datagram of 638 octets the root
    // layer, at offset 16, must hold 0x7000 | 622, which is 0x726e.
    return be16(datagram, offset) == flags_and_length(datagram.size() - offset);
}

Cid cid_at(View datagram) {
    Cid cid;
    std::copy_n(datagram.begin() + root::kCid, cid.bytes.size(), cid.bytes.begin());
    return cid;
}

// The name field, cut at its first NUL and always terminated.
SourceName name_at(View datagram, std::size_t offset) {
    const std::uint8_t *field = datagram.data() + offset;
    // The search leaves out the last octet of the field: without a NUL before it, 63 octets are
    // copied and the zero already in name ends them.
    const auto *nul = static_cast<const std::uint8_t *>(std::memchr(field, 0, kSourceNameSize - 1));
    SourceName name{};
    std::memcpy(name.data(), field, nul != nullptr ? static_cast<std::size_t>(nul - field) : kSourceNameSize - 1);
    return name;
}

Decoded decode_data(View d) {
    // From here on each fixed offset up to the START code is inside the datagram.
    if (d.size() < data::kMinSize || d.size() > data::kMaxSize) return Discard::kSize;
    if (!spans_to_end(d, data::kDmpFlagsLength)) return Discard::kDmpFlagsLength;
    if (d[data::kDmpVector] != data::kVectorSetProperty) return Discard::kDmpVector;
    if (d[data::kAddressType] != data::kAddressTypeRange) return Discard::kAddressType;
    if (be16(d, data::kFirstAddress) != 0) return Discard::kFirstAddress;
    if (be16(d, data::kIncrement) != 1) return Discard::kIncrement;
    // The count includes the START code: with 3 slots the datagram has 129 octets and the count
    // must be 129 - 125 = 4. The size limits above thereby hold it to 1-513.
    if (be16(d, data::kCount) != d.size() - data::kStartCode) return Discard::kPropertyCount;
    Data packet;
    packet.universe = be16(d, data::kUniverse);
    if (!valid_universe(packet.universe)) return Discard::kUniverse;
    packet.sync_address = be16(d, data::kSyncAddress);
    // In a data packet 0 means not synchronized, so it passes here; decode_sync refuses it.
    if (packet.sync_address != 0 && !valid_universe(packet.sync_address)) return Discard::kSyncAddress;
    packet.cid = cid_at(d);
    packet.name = name_at(d, data::kSourceName);
    packet.priority = d[data::kPriority];
    packet.sequence = d[data::kSequence];
    packet.options = d[data::kOptions];
    packet.start_code = d[data::kStartCode];
    // This is empty when the datagram ends with the START code. The view is valid only as long as
    // the datagram's memory.
    packet.slots = d.subspan(data::kSlots);
    return packet;
}

Decoded decode_sync(View d) {
    // A synchronization packet has a fixed size, so other lengths are refused outright.
    if (d.size() != sync::kSize) return Discard::kSize;
    Sync packet;
    packet.sync_address = be16(d, sync::kSyncAddress);
    if (!valid_universe(packet.sync_address)) return Discard::kSyncAddress;
    packet.cid = cid_at(d);
    packet.sequence = d[sync::kSequence];
    return packet;
}

Decoded decode_discovery(View d) {
    if (d.size() < discovery::kMinSize) return Discard::kSize;
    if (!spans_to_end(d, discovery::kFlagsLength)) return Discard::kDiscoveryFlagsLength;
    if (be32(d, discovery::kVector) != discovery::kVectorUniverseList) return Discard::kDiscoveryVector;
    Discovery packet;
    packet.page = d[discovery::kPage];
    packet.last_page = d[discovery::kLastPage];
    packet.list = d.subspan(discovery::kUniverses);
    // An empty list passes. An odd number of octets would leave half an entry that count()
    // silently drops.
    if (packet.page > packet.last_page || packet.list.size() % 2 != 0) return Discard::kDiscoveryList;
    packet.cid = cid_at(d);
    packet.name = name_at(d, discovery::kSourceName);
    return packet;
}

// The root and framing layers common to all three kinds.
std::size_t write_layers(Buffer &bytes, std::size_t size, std::uint32_t root_vector, const Cid &cid,
                         std::uint32_t framing_vector) {
    // Clearing first gives the reserved fields their zeros and removes what an earlier packet left
    // in the buffer. It also means that write_layers must run before the other fields are written.
    std::fill_n(bytes.begin(), size, 0);
    put_be16(bytes, root::kPreambleSize, root::kPreamble);
    put_be16(bytes, root::kPostambleSize, root::kPostamble);
    std::copy(root::kAcnIdentifier.begin(), root::kAcnIdentifier.end(), bytes.begin() + root::kIdentifier);
    // Each layer's length counts from its own flags field to the end of the packet. With 638
    // octets the root layer has 622 and the framing layer 600.
    put_be16(bytes, root::kFlagsLength, flags_and_length(size - root::kFlagsLength));
    put_be32(bytes, root::kVector, root_vector);
    std::copy(cid.bytes.begin(), cid.bytes.end(), bytes.begin() + root::kCid);
    put_be16(bytes, framing::kFlagsLength, flags_and_length(size - framing::kFlagsLength));
    put_be32(bytes, framing::kVector, framing_vector);
    return size;
}

void put_name(Buffer &bytes, std::size_t offset, const SourceName &name) {
    std::memcpy(bytes.data() + offset, name.data(), name.size());
    // Callers may fill a SourceName without source_name, so the terminator is forced here, at the
    // cost of a 64th character.
    bytes[offset + name.size() - 1] = 0;
}

}  // namespace

SourceName source_name(std::string_view text) {
    std::size_t length = std::min(text.size(), kSourceNameSize - 1);
    // Back up over continuation octets (10xxxxxx) and the lead octet they follow.
    if (length < text.size()) {
        while (length > 0 && (static_cast<std::uint8_t>(text[length]) & 0xc0) == 0x80) --length;
    }
    SourceName name{};
    std::copy_n(text.begin(), length, name.begin());
    return name;
}

std::string_view describe(Discard reason) {
    // The names stand in the order of Discard, whose value is the index: a new reason needs its
    // name at the same place. Discard::kCount is no reason and must not be passed.
    static constexpr std::array<std::string_view, kDiscardReasons> kNames{
        "size",          "preamble",         "post-amble",       "identifier",
        "root length",   "root vector",      "framing length",   "framing vector",
        "DMP length",    "DMP vector",       "address type",     "first address",
        "increment",     "property count",   "universe",         "sync address",
        "discovery length", "discovery vector", "discovery list",
    };
    return kNames[static_cast<std::size_t>(reason)];
}

Decoded decode(View d) {
    // The minimum of 49 octets covers the root layer and the framing vector, which ends at octet
    // 43, so the reads below need no further size check.
    if (d.size() < kMinDatagram || d.size() > kMaxDatagram) return Discard::kSize;
    if (be16(d, root::kPreambleSize) != root::kPreamble) return Discard::kPreamble;
    if (be16(d, root::kPostambleSize) != root::kPostamble) return Discard::kPostamble;
    if (!std::equal(root::kAcnIdentifier.begin(), root::kAcnIdentifier.end(), d.begin() + root::kIdentifier)) {
        return Discard::kIdentifier;
    }
    if (!spans_to_end(d, root::kFlagsLength)) return Discard::kRootFlagsLength;
    const std::uint32_t root_vector = be32(d, root::kVector);
    if (root_vector != root::kVectorData && root_vector != root::kVectorExtended) return Discard::kRootVector;
    if (!spans_to_end(d, framing::kFlagsLength)) return Discard::kFramingFlagsLength;
    const std::uint32_t framing_vector = be32(d, framing::kVector);
    // The framing vector has a meaning only together with the root vector: 2 is data under
    // kVectorData but discovery under kVectorExtended.
    if (root_vector == root::kVectorData) {
        if (framing_vector != framing::kVectorData) return Discard::kFramingVector;
        return decode_data(d);
    }
    if (framing_vector == framing::kVectorSynchronization) return decode_sync(d);
    if (framing_vector == framing::kVectorDiscovery) return decode_discovery(d);
    return Discard::kFramingVector;
}

View encode_data(Buffer &buffer, const DataHeader &header, View slots) {
    // Slots beyond 512 are dropped, which keeps the packet within 638 octets and so within the
    // buffer.
    const std::size_t count = std::min(slots.size(), kMaxSlots);
    const std::size_t size =
        write_layers(buffer, data::kSlots + count, root::kVectorData, header.cid, framing::kVectorData);
    put_name(buffer, data::kSourceName, header.name);
    buffer[data::kPriority] = header.priority;
    put_be16(buffer, data::kSyncAddress, header.sync_address);
    buffer[data::kSequence] = header.sequence;
    buffer[data::kOptions] = header.options;
    put_be16(buffer, data::kUniverse, header.universe);
    put_be16(buffer, data::kDmpFlagsLength, flags_and_length(size - data::kDmpFlagsLength));
    buffer[data::kDmpVector] = data::kVectorSetProperty;
    buffer[data::kAddressType] = data::kAddressTypeRange;
    put_be16(buffer, data::kFirstAddress, 0);
    put_be16(buffer, data::kIncrement, 1);
    // The one extra is the START code, which travels as the first property value: 512 slots give
    // 513.
    put_be16(buffer, data::kCount, static_cast<std::uint16_t>(count + 1));
    buffer[data::kStartCode] = header.start_code;
    std::copy_n(slots.begin(), count, buffer.begin() + data::kSlots);
    return View(buffer.data(), size);
}

View encode_sync(Buffer &buffer, const Cid &cid, std::uint8_t sequence, std::uint16_t sync_address) {
    const std::size_t size =
        write_layers(buffer, sync::kSize, root::kVectorExtended, cid, framing::kVectorSynchronization);
    buffer[sync::kSequence] = sequence;
    put_be16(buffer, sync::kSyncAddress, sync_address);
    // The view covers the caller's buffer, so the packet must be sent or copied before the buffer
    // is used again.
    return View(buffer.data(), size);
}

View encode_discovery(Buffer &buffer, const Cid &cid, const SourceName &name, std::uint8_t page,
                      std::uint8_t last_page, std::span<const std::uint16_t> universes) {
    // At the limit of 512 universes the packet takes 120 + 1024 = 1144 octets, exactly the size of
    // Buffer. A longer list has to be split over pages by the caller, as the rest is dropped here.
    const std::size_t count = std::min(universes.size(), discovery::kMaxUniversesPerPage);
    const std::size_t size = write_layers(buffer, discovery::kUniverses + 2 * count, root::kVectorExtended, cid,
                                          framing::kVectorDiscovery);
    put_name(buffer, discovery::kSourceName, name);
    put_be16(buffer, discovery::kFlagsLength, flags_and_length(size - discovery::kFlagsLength));
    put_be32(buffer, discovery::kVector, discovery::kVectorUniverseList);
    buffer[discovery::kPage] = page;
    buffer[discovery::kLastPage] = last_page;
    for (std::size_t i = 0; i < count; ++i) put_be16(buffer, discovery::kUniverses + 2 * i, universes[i]);
    return View(buffer.data(), size);
}

}  // namespace sacn::wire
