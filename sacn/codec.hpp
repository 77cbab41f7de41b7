// The E1.31 wire format: the three packet kinds (data, synchronization,
// universe discovery) as offsets, encoders into a caller's buffer, and one
// decoder that gives the packet or the reason it was discarded. Every
// multi-octet field is big-endian. Decoded packets point into the datagram.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "cid.hpp"

namespace sacn::wire {

using View = std::span<const std::uint8_t>;

inline constexpr std::uint16_t kUdpPort = 5568;

// Universes that carry data (and name synchronization addresses); 0 and
// 64000-65535 are reserved.
inline constexpr std::uint16_t kFirstUniverse = 1, kLastUniverse = 63999;
constexpr bool valid_universe(std::uint32_t universe) {
    return universe >= kFirstUniverse && universe <= kLastUniverse;
}
// Where universe discovery packets go.
inline constexpr std::uint16_t kDiscoveryUniverse = 64214;

// The IPv4 multicast group of a universe (data, synchronization or
// discovery), in host byte order: 239.255.(universe >> 8).(universe & 0xff).
constexpr std::uint32_t multicast_group(std::uint16_t universe) { return 0xEFFF0000u | universe; }

inline constexpr std::size_t kMaxSlots = 512;
// One universe's slots, or one value per slot.
using Levels = std::array<std::uint8_t, kMaxSlots>;
inline constexpr std::uint8_t kStartCodeLevels = 0x00;
// Per-address priority: slot n is the priority of slot n.
inline constexpr std::uint8_t kStartCodePriority = 0xDD;

inline constexpr std::uint8_t kMaxPriority = 200, kDefaultPriority = 100;

// Options octet of a data packet; bits 0-4 are sent 0 and ignored.
inline constexpr std::uint8_t kPreviewData = 0x80, kStreamTerminated = 0x40, kForceSynchronization = 0x20;

inline constexpr std::size_t kSourceNameSize = 64;  // NUL-terminated: 63 octets of UTF-8 at most
using SourceName = std::array<char, kSourceNameSize>;

// The name field of text: cut to 63 octets at a character boundary, so that
// a long UTF-8 name is never sent with half a character.
SourceName source_name(std::string_view text);

// ACN flags (0x7) and length in one word.
constexpr std::uint16_t flags_and_length(std::size_t length) {
    return static_cast<std::uint16_t>(0x7000 | length);
}

namespace root {
inline constexpr std::size_t kPreambleSize = 0, kPostambleSize = 2, kIdentifier = 4, kFlagsLength = 16,
                             kVector = 18, kCid = 22, kSize = 38;
inline constexpr std::uint16_t kPreamble = 0x0010, kPostamble = 0x0000;
inline constexpr std::array<std::uint8_t, 12> kAcnIdentifier{'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
inline constexpr std::uint32_t kVectorData = 0x00000004, kVectorExtended = 0x00000008;
}  // namespace root

namespace framing {
inline constexpr std::size_t kFlagsLength = 38, kVector = 40;
inline constexpr std::uint32_t kVectorData = 0x00000002;        // under root kVectorData
inline constexpr std::uint32_t kVectorSynchronization = 0x00000001, kVectorDiscovery = 0x00000002;  // under kVectorExtended
}  // namespace framing

namespace data {
inline constexpr std::size_t kSourceName = 44, kPriority = 108, kSyncAddress = 109, kSequence = 111,
                             kOptions = 112, kUniverse = 113, kDmpFlagsLength = 115, kDmpVector = 117,
                             kAddressType = 118, kFirstAddress = 119, kIncrement = 121, kCount = 123,
                             kStartCode = 125, kSlots = 126;
inline constexpr std::size_t kMinSize = kSlots, kMaxSize = kSlots + kMaxSlots;  // 126, 638
inline constexpr std::uint8_t kVectorSetProperty = 0x02, kAddressTypeRange = 0xa1;
}  // namespace data

namespace sync {
inline constexpr std::size_t kSequence = 44, kSyncAddress = 45, kReserved = 47, kSize = 49;
}

namespace discovery {
inline constexpr std::size_t kSourceName = 44, kReserved = 108, kFlagsLength = 112, kVector = 114, kPage = 118,
                             kLastPage = 119, kUniverses = 120;
inline constexpr std::size_t kMaxUniversesPerPage = 512;
inline constexpr std::size_t kMinSize = kUniverses, kMaxSize = kUniverses + 2 * kMaxUniversesPerPage;  // 120, 1144
inline constexpr std::uint32_t kVectorUniverseList = 0x00000001;
}  // namespace discovery

inline constexpr std::size_t kMinDatagram = sync::kSize, kMaxDatagram = discovery::kMaxSize;

// A buffer that holds any E1.31 packet, for the encoders.
using Buffer = std::array<std::uint8_t, kMaxDatagram>;

// Why a datagram was discarded: the layer and field that is wrong.
enum class Discard : std::uint8_t {
    kSize,                 // shorter or longer than any packet of its kind
    kPreamble,             // preamble size not 0x0010
    kPostamble,            // post-amble size not 0
    kIdentifier,           // not "ASC-E1.17"
    kRootFlagsLength,      // root layer flags not 0x7 or length not the datagram's
    kRootVector,           // neither data (4) nor extended (8)
    kFramingFlagsLength,   // framing layer flags not 0x7 or length not the datagram's
    kFramingVector,        // not data, synchronization or discovery for its root vector
    kDmpFlagsLength,       // DMP layer flags not 0x7 or length not the datagram's
    kDmpVector,            // not SET_PROPERTY (2)
    kAddressType,          // not 0xa1
    kFirstAddress,         // not 0
    kIncrement,            // not 1
    kPropertyCount,        // 0, above 513, or not the octets present
    kUniverse,             // a data packet's universe outside 1-63999
    kSyncAddress,          // a sync packet's address 0, or any outside 1-63999
    kDiscoveryFlagsLength, // discovery layer flags not 0x7 or length not the datagram's
    kDiscoveryVector,      // not the universe list (1)
    kDiscoveryList,        // a page after the last, or half a universe number
    kCount
};
inline constexpr std::size_t kDiscardReasons = static_cast<std::size_t>(Discard::kCount);

// A short name of the reason, for counters and log lines.
std::string_view describe(Discard reason);

struct DataHeader {
    Cid cid;
    SourceName name{};
    std::uint8_t priority = kDefaultPriority;
    std::uint16_t sync_address = 0;  // 0: not synchronized
    std::uint8_t sequence = 0;
    std::uint8_t options = 0;
    std::uint16_t universe = 0;
    std::uint8_t start_code = kStartCodeLevels;

    bool preview() const { return options & kPreviewData; }
    bool terminated() const { return options & kStreamTerminated; }
    bool force_synchronization() const { return options & kForceSynchronization; }
};

struct Data : DataHeader {
    View slots;  // after the START code: 0-512 octets
};

struct Sync {
    Cid cid;
    std::uint8_t sequence = 0;
    std::uint16_t sync_address = 0;
};

struct Discovery {
    Cid cid;
    SourceName name{};
    std::uint8_t page = 0, last_page = 0;
    View list;  // big-endian universe numbers

    std::size_t count() const { return list.size() / 2; }
    std::uint16_t universe(std::size_t i) const {
        return static_cast<std::uint16_t>(list[2 * i] << 8 | list[2 * i + 1]);
    }
};

using Decoded = std::variant<Discard, Data, Sync, Discovery>;

// Checks every layer as E1.31 says a receiver shall; the first fault found
// is the reason. Priority, options and START code are the receiver's to judge.
Decoded decode(View datagram);

// Encoders write into buffer and return the octets written. encode_data sends
// at most 512 slots; encode_discovery at most 512 universes, as given (sorted
// by the caller).
View encode_data(Buffer &buffer, const DataHeader &header, View slots);
View encode_sync(Buffer &buffer, const Cid &cid, std::uint8_t sequence, std::uint16_t sync_address);
View encode_discovery(Buffer &buffer, const Cid &cid, const SourceName &name, std::uint8_t page,
                      std::uint8_t last_page, std::span<const std::uint16_t> universes);

}  // namespace sacn::wire
