/*
 * Converts between raw Art-Net datagrams and plain packet structs, keeping no state between calls.
 * opcode_of tells a caller which decoder fits, and each decoder checks ID, OpCode and length
 * again, so it can be called alone and gives no packet rather than a partly filled one. Encoders
 * begin with a zeroed buffer from with_header, so a field they do not write goes out as zero. Byte
 * order varies by field: OpCode, UDP port, Port-Address and ESTA code go low byte first, while
 * ProtVer, Length and Oem go high byte first.
 */
#include "codec.hpp"

#include <algorithm>
#include <cstring>

namespace artnet::wire {
namespace {

// Low byte first: the bytes 0x23 0x01 give 0x0123. Neither reader checks bounds, so callers must
// have established that offset + 1 lies inside the datagram.
std::uint16_t le16(View bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
// High byte first: the bytes 0x01 0x23 give 0x0123.
std::uint16_t be16(View bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}
void put_le16(Bytes &bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put_be16(Bytes &bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Builds a zeroed packet of the final size with ID, OpCode and, where it exists, ProtVer filled
// in. The size must cover at least those fields, as nothing here checks it.
Bytes with_header(std::uint16_t opcode, std::size_t size) {
    Bytes bytes(size, 0);
    std::copy(kId.begin(), kId.end(), bytes.begin());
    put_le16(bytes, header::kOpCode, opcode);
    // ArtPollReply has no ProtVer; its IP address starts at that place.
    if (opcode != kOpPollReply) put_be16(bytes, header::kProtVer, kProtocolVersion);
    return bytes;
}

// A packet of this OpCode with a supported ProtVer and at least min_size bytes.
bool acceptable(View datagram, std::uint16_t opcode, std::size_t min_size) {
    // The order matters: the size test runs first so that be16 cannot read past the end. Taking
    // the larger of min_size and the header size keeps this true even for a packet whose own
    // minimum is smaller. opcode_of may return nullopt, which compares unequal to every OpCode.
    // Once this holds, a decoder may index anything below min_size.
    return datagram.size() >= std::max(min_size, header::kSize) && opcode_of(datagram) == opcode &&
           be16(datagram, header::kProtVer) >= kProtocolVersion;
}

template <std::size_t N>
std::array<char, N> terminated(View bytes, std::size_t offset) {
    // The zeroed array supplies the terminator, since the loop stops at N - 1 characters or the
    // first zero byte. An 18-byte field thus yields at most 17 characters, even when the sender
    // left out the terminator.
    std::array<char, N> field{};
    for (std::size_t i = 0; i < N - 1 && bytes[offset + i] != 0; ++i) {
        field[i] = static_cast<char>(bytes[offset + i]);
    }
    return field;
}

template <std::size_t N>
void put_field(Bytes &bytes, std::size_t offset, const std::array<char, N> &field) {
    std::memcpy(bytes.data() + offset, field.data(), N);
    // Forces the last byte to zero after copying all N bytes, so the receiver finds a terminated
    // string even if the array was full.
    bytes[offset + N - 1] = 0;
}

template <std::size_t N>
void put_array(Bytes &bytes, std::size_t offset, const std::array<std::uint8_t, N> &values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

template <std::size_t N>
std::array<std::uint8_t, N> get_array(View bytes, std::size_t offset) {
    // Left uninitialised because copy_n fills all N elements; the caller must ensure that N bytes
    // follow offset.
    std::array<std::uint8_t, N> values;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, values.begin());
    return values;
}

}  // namespace

std::optional<std::uint16_t> opcode_of(View datagram) {
    // The ID and OpCode end where ProtVer begins, so that offset is the smallest length that can
    // be identified. Oversized datagrams are refused here, and through this call by the decoders
    // too.
    if (datagram.size() < header::kProtVer || datagram.size() > kMaxDatagram) return std::nullopt;
    if (!std::equal(kId.begin(), kId.end(), datagram.begin())) return std::nullopt;
    return le16(datagram, header::kOpCode);
}

bool protocol_version_ok(View datagram, std::uint16_t opcode) {
    // True here means only that no old version was found: a reply carries no version, and a
    // datagram too short to hold one is left for the decoders to refuse.
    if (opcode == kOpPollReply || datagram.size() < header::kSize) return true;
    return be16(datagram, header::kProtVer) >= kProtocolVersion;
}

std::optional<Poll> decode_poll(View datagram) {
    if (!acceptable(datagram, kOpPoll, poll::kMinSize)) return std::nullopt;
    Poll poll;
    // Flags may be absent when the datagram is only as long as the minimum; the default in Poll
    // then stands.
    if (datagram.size() > poll::kFlags) poll.flags = datagram[poll::kFlags];
    return poll;
}

std::optional<Dmx> decode_dmx(View datagram) {
    if (!acceptable(datagram, kOpDmx, dmx::kMinSize)) return std::nullopt;
    // Length is trusted only as far as the datagram carries data.
    const std::size_t length = std::min<std::size_t>(
        {be16(datagram, dmx::kLength), kDmxMax, datagram.size() - dmx::kData});
    Dmx packet;
    packet.sequence = datagram[dmx::kSequence];
    packet.physical = datagram[dmx::kPhysical];
    packet.port_address = le16(datagram, dmx::kSubUni);
    // A view into the datagram, not a copy: the packet is valid only while the receive buffer
    // lives and is not overwritten.
    packet.data = datagram.subspan(dmx::kData, length);
    return packet;
}

std::optional<Address> decode_address(View datagram) {
    if (!acceptable(datagram, kOpAddress, address::kSize)) return std::nullopt;
    Address packet;
    // A name whose first byte is zero or kNoChange asks for no change. The set_ flags record this,
    // so that the caller need not confuse an untouched name with an empty one.
    const auto names_a_change = [&](std::size_t offset) {
        return datagram[offset] != 0 && datagram[offset] != address::kNoChange;
    };
    packet.set_short_name = names_a_change(address::kShortName);
    if (packet.set_short_name) packet.short_name = terminated<kShortNameSize>(datagram, address::kShortName);
    packet.set_long_name = names_a_change(address::kLongName);
    if (packet.set_long_name) packet.long_name = terminated<kLongNameSize>(datagram, address::kLongName);
    // The switch bytes, priority and command are handed over raw; working out which of them mean
    // "no change" or "reset" is left to the caller.
    packet.sw_in = get_array<kPorts>(datagram, address::kSwIn);
    packet.sw_out = get_array<kPorts>(datagram, address::kSwOut);
    packet.net_switch = datagram[address::kNetSwitch];
    packet.bind_index = datagram[address::kBindIndex];
    packet.sub_switch = datagram[address::kSubSwitch];
    packet.acn_priority = datagram[address::kAcnPriority];
    packet.command = datagram[address::kCommand];
    return packet;
}

std::optional<Input> decode_input(View datagram) {
    if (!acceptable(datagram, kOpInput, input::kSize)) return std::nullopt;
    Input packet;
    packet.bind_index = datagram[input::kBindIndex];
    packet.input = get_array<kPorts>(datagram, input::kInput);
    return packet;
}

// ArtSync gives the caller no fields, so a yes or no is enough.
bool decode_sync(View datagram) { return acceptable(datagram, kOpSync, sync::kSize); }

std::optional<PollReply> decode_poll_reply(View datagram) {
    // Does not use acceptable, because that would read the start of the IP address as a protocol
    // version. The full size is required, so every offset below can be read without further tests.
    if (datagram.size() < poll_reply::kSize || opcode_of(datagram) != kOpPollReply) return std::nullopt;
    PollReply reply;
    reply.ip = get_array<4>(datagram, poll_reply::kIp);
    reply.net_switch = datagram[poll_reply::kNetSwitch];
    reply.sub_switch = datagram[poll_reply::kSubSwitch];
    reply.oem = be16(datagram, poll_reply::kOem);
    reply.esta = le16(datagram, poll_reply::kEstaMan);
    reply.short_name = terminated<kShortNameSize>(datagram, poll_reply::kShortName);
    reply.long_name = terminated<kLongNameSize>(datagram, poll_reply::kLongName);
    reply.node_report = terminated<kReportSize>(datagram, poll_reply::kNodeReport);
    // NumPorts is two bytes, high byte first. Only the low one is used, which is enough for counts
    // up to 255.
    reply.num_ports = datagram[poll_reply::kNumPorts + 1];
    reply.port_types = get_array<kPorts>(datagram, poll_reply::kPortTypes);
    reply.good_input = get_array<kPorts>(datagram, poll_reply::kGoodInput);
    reply.good_output = get_array<kPorts>(datagram, poll_reply::kGoodOutput);
    reply.sw_in = get_array<kPorts>(datagram, poll_reply::kSwIn);
    reply.sw_out = get_array<kPorts>(datagram, poll_reply::kSwOut);
    reply.acn_priority = datagram[poll_reply::kAcnPriority];
    reply.style = datagram[poll_reply::kStyle];
    reply.mac = get_array<6>(datagram, poll_reply::kMac);
    reply.bind_ip = get_array<4>(datagram, poll_reply::kBindIp);
    reply.bind_index = datagram[poll_reply::kBindIndex];
    reply.status2 = datagram[poll_reply::kStatus2];
    reply.good_output_b = get_array<kPorts>(datagram, poll_reply::kGoodOutputB);
    reply.status3 = datagram[poll_reply::kStatus3];
    return reply;
}

Bytes encode_poll(std::uint8_t flags) {
    Bytes bytes = with_header(kOpPoll, poll::kSize);
    bytes[poll::kFlags] = flags;
    return bytes;
}

Bytes encode_poll_reply(const PollReply &reply) {
    Bytes bytes = with_header(kOpPollReply, poll_reply::kSize);
    put_array(bytes, poll_reply::kIp, reply.ip);
    // Low byte first, unlike most numbers on a network: 6454 is 0x1936 and goes out as 0x36 0x19.
    put_le16(bytes, poll_reply::kPort, kUdpPort);
    bytes[poll_reply::kNetSwitch] = reply.net_switch;
    bytes[poll_reply::kSubSwitch] = reply.sub_switch;
    put_be16(bytes, poll_reply::kOem, reply.oem);
    put_le16(bytes, poll_reply::kEstaMan, reply.esta);
    put_field(bytes, poll_reply::kShortName, reply.short_name);
    put_field(bytes, poll_reply::kLongName, reply.long_name);
    put_field(bytes, poll_reply::kNodeReport, reply.node_report);
    bytes[poll_reply::kNumPorts + 1] = reply.num_ports;
    put_array(bytes, poll_reply::kPortTypes, reply.port_types);
    put_array(bytes, poll_reply::kGoodInput, reply.good_input);
    put_array(bytes, poll_reply::kGoodOutput, reply.good_output);
    put_array(bytes, poll_reply::kSwIn, reply.sw_in);
    put_array(bytes, poll_reply::kSwOut, reply.sw_out);
    bytes[poll_reply::kAcnPriority] = reply.acn_priority;
    bytes[poll_reply::kStyle] = reply.style;
    put_array(bytes, poll_reply::kMac, reply.mac);
    put_array(bytes, poll_reply::kBindIp, reply.bind_ip);
    bytes[poll_reply::kBindIndex] = reply.bind_index;
    bytes[poll_reply::kStatus2] = reply.status2;
    put_array(bytes, poll_reply::kGoodOutputB, reply.good_output_b);
    bytes[poll_reply::kStatus3] = reply.status3;
    return bytes;
}

Bytes encode_dmx(std::uint8_t sequence, std::uint8_t physical, std::uint16_t port_address, View data) {
    // Data beyond kDmxMax is dropped without an error, and the packet is sized to what remains, so
    // Length and the bytes sent agree.
    const std::size_t length = std::min(data.size(), kDmxMax);
    Bytes bytes = with_header(kOpDmx, dmx::kData + length);
    bytes[dmx::kSequence] = sequence;
    bytes[dmx::kPhysical] = physical;
    put_le16(bytes, dmx::kSubUni, port_address);
    put_be16(bytes, dmx::kLength, static_cast<std::uint16_t>(length));
    std::copy_n(data.begin(), length, bytes.begin() + dmx::kData);
    return bytes;
}

Bytes encode_address(const Address &address) {
    Bytes bytes = with_header(kOpAddress, address::kSize);
    bytes[address::kNetSwitch] = address.net_switch;
    bytes[address::kBindIndex] = address.bind_index;
    // A name not set stays zero, which decode_address reads as no change. An empty name reads the
    // same way, so this packet cannot blank a name. The switch bytes below are written in every
    // case, so the caller must give them their no-change values where nothing should change.
    if (address.set_short_name) put_field(bytes, address::kShortName, address.short_name);
    if (address.set_long_name) put_field(bytes, address::kLongName, address.long_name);
    put_array(bytes, address::kSwIn, address.sw_in);
    put_array(bytes, address::kSwOut, address.sw_out);
    bytes[address::kSubSwitch] = address.sub_switch;
    bytes[address::kAcnPriority] = address.acn_priority;
    bytes[address::kCommand] = address.command;
    return bytes;
}

Bytes encode_sync() { return with_header(kOpSync, sync::kSize); }

Bytes encode_input(const Input &input) {
    Bytes bytes = with_header(kOpInput, input::kSize);
    bytes[input::kBindIndex] = input.bind_index;
    // Announces kPorts whatever the input bytes say; decode_input does not look at this field.
    put_be16(bytes, input::kNumPorts, kPorts);
    put_array(bytes, input::kInput, input.input);
    return bytes;
}

}  // namespace artnet::wire
