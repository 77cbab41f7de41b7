// The Art-Net wire format: packet layouts as offsets, encoders for what the
// node sends (and a peer or a test needs), and decoders that accept only
// well-formed datagrams. Multi-byte fields: OpCode and SubUni/Net little-
// endian, ProtVer and ArtDmx Length big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace artnet::wire {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

inline constexpr std::uint16_t kUdpPort = 6454;
inline constexpr std::array<std::uint8_t, 8> kId{'A', 'r', 't', '-', 'N', 'e', 't', 0};
inline constexpr std::uint16_t kProtocolVersion = 14;
// Larger than any packet this node handles; a longer datagram is not Art-Net.
inline constexpr std::size_t kMaxDatagram = 1228;
inline constexpr std::size_t kDmxMax = 512;
inline constexpr std::size_t kPorts = 4;

enum OpCode : std::uint16_t {
    kOpPoll = 0x2000,
    kOpPollReply = 0x2100,
    kOpDmx = 0x5000,
    kOpSync = 0x5200,
    kOpAddress = 0x6000,
    kOpInput = 0x7000,
};

namespace header {
inline constexpr std::size_t kOpCode = 8, kProtVer = 10, kSize = 12;
}
namespace poll {
inline constexpr std::size_t kFlags = 12, kDiagPriority = 13, kMinSize = 12, kSize = 14;
inline constexpr std::uint8_t kReplyToSender = 0x01;  // TalkToMe bit 0
}
namespace dmx {
inline constexpr std::size_t kSequence = 12, kPhysical = 13, kSubUni = 14, kNet = 15, kLength = 16,
                             kData = 18, kMinSize = 18;
}
namespace sync {
inline constexpr std::size_t kAux1 = 12, kAux2 = 13, kSize = 14;
}
namespace address {
inline constexpr std::size_t kNetSwitch = 12, kBindIndex = 13, kShortName = 14, kLongName = 32,
                             kSwIn = 96, kSwOut = 100, kSubSwitch = 104, kAcnPriority = 105,
                             kCommand = 106, kSize = 107;
inline constexpr std::uint8_t kNoChange = 0x7F, kReset = 0x00, kProgram = 0x80;
}
namespace input {
inline constexpr std::size_t kBindIndex = 13, kNumPorts = 14, kInput = 16, kSize = 20;
inline constexpr std::uint8_t kDisable = 0x01;
}
namespace poll_reply {
inline constexpr std::size_t kIp = 10, kPort = 14, kVersInfo = 16, kNetSwitch = 18, kSubSwitch = 19,
                             kOem = 20, kUbeaVersion = 22, kStatus1 = 23, kEstaMan = 24,
                             kShortName = 26, kLongName = 44, kNodeReport = 108, kNumPorts = 172,
                             kPortTypes = 174, kGoodInput = 178, kGoodOutput = 182, kSwIn = 186,
                             kSwOut = 190, kAcnPriority = 194, kSwMacro = 195, kSwRemote = 196,
                             kStyle = 200, kMac = 201, kBindIp = 207, kBindIndex = 211,
                             kStatus2 = 212, kGoodOutputB = 213, kStatus3 = 217, kSize = 239;
}

inline constexpr std::size_t kShortNameSize = 18, kLongNameSize = 64, kReportSize = 64;

using ShortName = std::array<char, kShortNameSize>;
using LongName = std::array<char, kLongNameSize>;

// A fixed-size name field from text: at most size - 1 characters, NUL padded.
template <std::size_t N>
std::array<char, N> name_field(std::string_view text) {
    std::array<char, N> field{};
    for (std::size_t i = 0; i < text.size() && i < N - 1; ++i) field[i] = text[i];
    return field;
}

// Status2: the node reads and announces 15-bit Port-Addresses (the Net).
inline constexpr std::uint8_t kStatus2PortAddress15 = 0x08;
// ArtAddress AcnPriority that changes nothing.
inline constexpr std::uint8_t kAcnPriorityNoChange = 0xFF;

struct PollReply {
    std::array<std::uint8_t, 4> ip{};
    std::uint8_t net_switch = 0;
    std::uint8_t sub_switch = 0;
    std::uint16_t oem = 0;
    std::uint16_t esta = 0;
    ShortName short_name{};
    LongName long_name{};
    std::array<char, kReportSize> node_report{};
    std::uint8_t num_ports = 0;
    std::array<std::uint8_t, kPorts> port_types{}, good_input{}, good_output{}, sw_in{}, sw_out{};
    std::uint8_t acn_priority = 0;  // the sACN priority of what the node sends (Art-Net 4)
    std::uint8_t style = 0;
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 4> bind_ip{};  // the root node's address (Art-Net 4)
    std::uint8_t bind_index = 0;            // 1 for the root, 2, 3, ... for the nodes bound to it
    std::uint8_t status2 = 0;
    std::array<std::uint8_t, kPorts> good_output_b{};
    std::uint8_t status3 = 0;
};

struct Dmx {
    std::uint8_t sequence = 0;
    std::uint8_t physical = 0;
    std::uint16_t port_address = 0;  // SubUni | Net << 8
    View data;                       // Length bytes, at most 512, all present
};

struct Poll {
    std::uint8_t flags = 0;
};

struct Address {
    ShortName short_name{};  // always NUL-terminated; empty when not to change
    LongName long_name{};
    bool set_short_name = false, set_long_name = false;
    std::array<std::uint8_t, kPorts> sw_in{kNoChangeArray()}, sw_out{kNoChangeArray()};
    std::uint8_t net_switch = address::kNoChange;
    std::uint8_t bind_index = 0;  // the bound node it programs; 0 and 1: the root
    std::uint8_t sub_switch = address::kNoChange;
    std::uint8_t acn_priority = kAcnPriorityNoChange;
    std::uint8_t command = 0;

    static constexpr std::array<std::uint8_t, kPorts> kNoChangeArray() {
        return {address::kNoChange, address::kNoChange, address::kNoChange, address::kNoChange};
    }
};

struct Input {
    std::uint8_t bind_index = 0;  // the bound node it is for; 0 and 1: the root
    std::array<std::uint8_t, kPorts> input{};
};

// The OpCode of a datagram with the Art-Net ID, at most kMaxDatagram bytes.
std::optional<std::uint16_t> opcode_of(View datagram);

// Whether a datagram of the given OpCode carries a ProtVer this node
// speaks (14 or later). ArtPollReply has no ProtVer; too short a datagram
// is the decoder's to refuse.
bool protocol_version_ok(View datagram, std::uint16_t opcode);

// Each decoder checks the ID, OpCode, ProtVer (>= 14) and the packet's
// minimum length; anything else gives nullopt.
std::optional<Poll> decode_poll(View datagram);
std::optional<Dmx> decode_dmx(View datagram);
std::optional<Address> decode_address(View datagram);
std::optional<Input> decode_input(View datagram);
// ArtSync carries nothing but its header (and two spare bytes).
bool decode_sync(View datagram);
std::optional<PollReply> decode_poll_reply(View datagram);

Bytes encode_poll(std::uint8_t flags);
Bytes encode_poll_reply(const PollReply &reply);
Bytes encode_dmx(std::uint8_t sequence, std::uint8_t physical, std::uint16_t port_address,
                 View data);
Bytes encode_address(const Address &address);
Bytes encode_input(const Input &input);
Bytes encode_sync();

}  // namespace artnet::wire
