// The wire format byte for byte: every expected packet is a literal with a
// comment per field.
#include <gtest/gtest.h>

#include "codec.hpp"
#include "malformed.hpp"

namespace {

using namespace artnet::wire;

// Holds the Art-Net encoders and decoders to packets written out as literals. A typical test
// encodes a struct or plain arguments, compares the whole packet or single offsets, then decodes
// the same octets and compares fields, so a mistake made alike in both directions still shows
// against the literal. The table at the end damages well-formed packets and expects five decoders
// to refuse each result. The tests share only constant data and can run in any order. The function
// here zero-fills a packet up to a given size, for the oversize row.
Bytes padded(Bytes prefix, std::size_t size) {
    prefix.resize(size, 0);
    return prefix;
}

TEST(Codec, ArtPollReply) {
    PollReply reply;
    reply.ip = {198, 18, 0, 1};
    reply.sub_switch = 0;
    reply.oem = 0x00FF;
    reply.short_name = name_field<18>("Artnet -> DMX (1)");
    reply.long_name = name_field<64>("ArtNet to DMX convertor");
    reply.node_report = name_field<64>("#0001 [0001] ok");
    reply.num_ports = 1;
    reply.port_types = {0xC0, 0, 0, 0};
    reply.good_input = {0x80, 0, 0, 0};
    // 0x8A is 0x80 + 0x08 + 0x02: the data, merging and LTP bits.
    reply.good_output = {0x8A, 0, 0, 0};
    reply.sw_in = {0x01, 0, 0, 0};
    reply.sw_out = {0x00, 0, 0, 0};
    reply.style = 0;
    reply.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Bytes bytes = encode_poll_reply(reply);

    // The zero fill extends the comparison to the octets not written below: filler and fields this
    // reply leaves at their defaults must be sent as zero.
    Bytes expected(239, 0);
    const Bytes head{
        'A', 'r', 't', '-', 'N', 'e', 't', 0,  // ID
        0x00, 0x21,                            // OpPollReply, little-endian
        198, 18, 0, 1,                         // IP address
        0x36, 0x19,                            // port 6454, little-endian
        0x00, 0x00,                            // VersInfo
        0x00,                                  // NetSwitch
        0x00,                                  // SubSwitch
        0x00, 0xFF,                            // OEM 0x00FF, high byte first
        0x00,                                  // UBEA version
        0x00,                                  // Status1
        0x00, 0x00,                            // ESTA manufacturer
    };
    std::copy(head.begin(), head.end(), expected.begin());
    // The 18-octet name field starts right behind the 26 octets of head and ends at 43, so the
    // long name starts at 44.
    const std::string short_name = "Artnet -> DMX (1)";  // 17 characters and NUL at 43
    std::copy(short_name.begin(), short_name.end(), expected.begin() + 26);
    const std::string long_name = "ArtNet to DMX convertor";
    std::copy(long_name.begin(), long_name.end(), expected.begin() + 44);
    // The long name's 64 octets end at 107, so the report starts at 44 + 64 = 108 and, being 64
    // octets long as well, puts NumPorts at 172.
    const std::string report = "#0001 [0001] ok";
    std::copy(report.begin(), report.end(), expected.begin() + 108);
    const Bytes ports{
        0x00, 0x01,              // NumPorts, big-endian
        0xC0, 0x00, 0x00, 0x00,  // PortTypes: port 0 outputs and inputs DMX512
        0x80, 0x00, 0x00, 0x00,  // GoodInput: data received
        0x8A, 0x00, 0x00, 0x00,  // GoodOutput: data, merging, LTP
        0x01, 0x00, 0x00, 0x00,  // SwIn
        0x00, 0x00, 0x00, 0x00,  // SwOut
        0x00, 0x00, 0x00,        // AcnPriority, SwMacro, SwRemote
        0x00, 0x00, 0x00,        // spare
        0x00,                    // Style: StNode
        0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // MAC
    };
    // These 35 octets cover 172 to 206; the remaining 32 of the 239 stay zero.
    std::copy(ports.begin(), ports.end(), expected.begin() + 172);
    EXPECT_EQ(bytes, expected);

    const auto decoded = decode_poll_reply(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_STREQ(decoded->short_name.data(), "Artnet -> DMX (1)");
    EXPECT_STREQ(decoded->long_name.data(), "ArtNet to DMX convertor");
    EXPECT_EQ(decoded->num_ports, 1);
    EXPECT_EQ(decoded->port_types, reply.port_types);
    EXPECT_EQ(decoded->good_output, reply.good_output);
    EXPECT_EQ(decoded->sw_in, reply.sw_in);
    EXPECT_EQ(decoded->mac, reply.mac);
    EXPECT_EQ(decoded->oem, 0x00FF);
}

// Net and Sub-Net travel as plain numbers in the reply: 0x21 is 2 * 16 + 1 = 33, without the 0x80
// bit that ArtAddress adds to program a value.
TEST(Codec, ArtPollReplyOfANodeWithANet) {
    PollReply reply;
    reply.net_switch = 0x21;
    reply.sub_switch = 0x03;
    reply.status2 = kStatus2PortAddress15;
    const Bytes bytes = encode_poll_reply(reply);
    EXPECT_EQ(bytes[18], 0x21);  // NetSwitch: Net 33
    EXPECT_EQ(bytes[19], 0x03);  // SubSwitch
    EXPECT_EQ(bytes[212], 0x08);  // Status2: 15-bit Port-Addresses
    const auto decoded = decode_poll_reply(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->net_switch, 0x21);
    EXPECT_EQ(decoded->status2, kStatus2PortAddress15);
}

// The fields of Art-Net 4 after the MAC address: where a bound node stands,
// what the node can do, and its failsafe.
TEST(Codec, ArtPollReplyOfABoundNode) {
    PollReply reply;
    reply.acn_priority = 150;
    reply.bind_ip = {198, 18, 0, 1};
    reply.bind_index = 2;
    reply.status2 = 0x18;
    reply.good_output_b = {0xC0, 0xC0, 0x00, 0x00};
    reply.status3 = 0x60;
    const Bytes bytes = encode_poll_reply(reply);
    EXPECT_EQ(bytes[194], 150);  // AcnPriority
    const Bytes tail{
        198, 18, 0, 1,           // BindIp: the root node's address
        0x02,                    // BindIndex: the second node of the address
        0x18,                    // Status2: 15-bit Port-Addresses, Art-Net/sACN switching
        0xC0, 0xC0, 0x00, 0x00,  // GoodOutputB: RDM disabled, continuous output, ports 1 and 2
        0x60,                    // Status3: failsafe zero (01), failsafe programmable
    };
    // Compared from 207, the octet behind the MAC address: 4 + 1 + 1 + 4 + 1 = 11 octets, up to
    // 218.
    EXPECT_EQ(Bytes(bytes.begin() + 207, bytes.begin() + 218), tail);
    EXPECT_EQ(Bytes(bytes.begin() + 218, bytes.end()), Bytes(21, 0));  // responder UID, filler
    const auto decoded = decode_poll_reply(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->acn_priority, 150);
    EXPECT_EQ(decoded->bind_ip, reply.bind_ip);
    EXPECT_EQ(decoded->bind_index, 2);
    EXPECT_EQ(decoded->status2, 0x18);
    EXPECT_EQ(decoded->good_output_b, reply.good_output_b);
    EXPECT_EQ(decoded->status3, 0x60);
}

TEST(Codec, ArtAddressAndArtInputOfABoundNode) {
    Address address;
    address.bind_index = 3;
    address.acn_priority = 120;
    address.command = 0x09;
    const Bytes bytes = encode_address(address);
    EXPECT_EQ(bytes[13], 0x03);   // BindIndex
    // The offset follows from the names and switches before it: 14 + 18 + 64 + 4 + 4 + 1 = 105.
    EXPECT_EQ(bytes[105], 120);   // AcnPriority
    EXPECT_EQ(bytes[106], 0x09);  // Command: AcFailZero
    const auto decoded = decode_address(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bind_index, 3);
    EXPECT_EQ(decoded->acn_priority, 120);
    Input input;
    input.bind_index = 2;
    EXPECT_EQ(encode_input(input)[13], 0x02);  // BindIndex
    EXPECT_EQ(decode_input(encode_input(input))->bind_index, 2);
}

TEST(Codec, ArtDmx) {
    const Bytes data{0x00, 0x01};
    const Bytes expected{
        'A', 'r', 't', '-', 'N', 'e', 't', 0,  // ID
        0x00, 0x50,                            // OpDmx, little-endian
        0x00, 0x0E,                            // ProtVer 14, big-endian
        0x07,                                  // Sequence
        0x00,                                  // Physical
        0x01, 0x00,                            // SubUni 1, Net 0
        0x00, 0x02,                            // Length 2, big-endian
        0x00, 0x01,                            // data
    };
    // Sequence 7 lands at offset 12 and Port-Address 1 at 14, low byte first; the 18-octet header
    // is followed by exactly the two data octets.
    EXPECT_EQ(encode_dmx(7, 0, 1, data), expected);

    const auto decoded = decode_dmx(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sequence, 7);
    EXPECT_EQ(decoded->port_address, 1);
    EXPECT_EQ(Bytes(decoded->data.begin(), decoded->data.end()), data);
}

// The encoder writes a true length, so the test overwrites the field afterwards. The decoder must
// take the smallest of the claimed length, the octets present and 512.
TEST(Codec, ArtDmxLengthIsClampedToTheDataPresentAnd512) {
    Bytes packet = encode_dmx(1, 0, 0, Bytes(4, 9));
    // 0x0258 is 2 * 256 + 88 = 600, while only 4 octets follow the header.
    packet[16] = 0x02;  // Length 600 claimed, 4 bytes present
    packet[17] = 0x58;
    EXPECT_EQ(decode_dmx(packet)->data.size(), 4u);
    Bytes big = encode_dmx(1, 0, 0, Bytes(512, 1));
    // Claim and data now agree on 513, so the limit of 512 alone can shorten the result.
    big.push_back(1);  // 513 data bytes present
    big[16] = 0x02;    // Length 513
    big[17] = 0x01;
    EXPECT_EQ(decode_dmx(big)->data.size(), 512u);
    // Net 1 makes a different Port-Address
    Bytes net = encode_dmx(1, 0, 0x0100, Bytes(2, 0));
    EXPECT_EQ(net[15], 0x01);
    EXPECT_EQ(decode_dmx(net)->port_address, 0x0100);
}

TEST(Codec, ArtPoll) {
    const Bytes expected{
        'A', 'r', 't', '-', 'N', 'e', 't', 0,  // ID
        0x00, 0x20,                            // OpPoll
        0x00, 0x0E,                            // ProtVer 14
        0x01,                                  // Flags: reply to me
        0x00,                                  // DiagPriority
    };
    EXPECT_EQ(encode_poll(0x01), expected);
    EXPECT_EQ(decode_poll(expected)->flags, 0x01);
    // Drops Flags and DiagPriority, leaving 12 octets. Such a short poll is accepted with its
    // flags read as 0; the poll_11_bytes row below cuts one octet more and is refused.
    const Bytes without_flags(expected.begin(), expected.begin() + 12);
    EXPECT_EQ(decode_poll(without_flags)->flags, 0x00);
}

TEST(Codec, ArtAddress) {
    Address address;
    // Only the short name is marked for programming. The long name goes out as zeros, from which
    // the decoder tells that it is to be left alone.
    address.set_short_name = true;
    address.short_name = name_field<18>("Stage left");
    // Bit 0x80 marks a value to program and the low bits hold it: 0x85 is 0x80 + 5. 0x7F leaves a
    // switch alone and 0x00 resets it.
    address.sw_in = {0x85, 0x7F, 0x7F, 0x7F};
    address.sw_out = {0x83, 0x00, 0x7F, 0x7F};
    address.sub_switch = 0x82;
    address.command = 0x10;
    // 14 octets of header, names of 18 and 64, SwIn and SwOut of 4 each and three single octets
    // make 107.
    Bytes expected(107, 0);
    const Bytes head{
        'A', 'r', 't', '-', 'N', 'e', 't', 0,  // ID
        0x00, 0x60,                            // OpAddress
        0x00, 0x0E,                            // ProtVer 14
        0x7F,                                  // NetSwitch: no change
        0x00,                                  // BindIndex
        'S', 't', 'a', 'g', 'e', ' ', 'l', 'e', 'f', 't',  // short name at 14
    };
    std::copy(head.begin(), head.end(), expected.begin());
    const Bytes tail{
        0x85, 0x7F, 0x7F, 0x7F,  // SwIn: program input 0 to 5
        0x83, 0x00, 0x7F, 0x7F,  // SwOut: program output 0 to 3, reset output 1
        0x82,                    // SubSwitch: program 2
        0xFF,                    // AcnPriority: no change
        0x10,                    // Command: LTP on port 0
    };
    std::copy(tail.begin(), tail.end(), expected.begin() + 96);
    EXPECT_EQ(encode_address(address), expected);

    const auto decoded = decode_address(expected);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->set_short_name);
    EXPECT_FALSE(decoded->set_long_name);
    EXPECT_STREQ(decoded->short_name.data(), "Stage left");
    EXPECT_EQ(decoded->sw_in, address.sw_in);
    EXPECT_EQ(decoded->sw_out, address.sw_out);
    EXPECT_EQ(decoded->sub_switch, 0x82);
    EXPECT_EQ(decoded->command, 0x10);
}

TEST(Codec, ArtAddressNetSwitch) {
    Address address;
    address.net_switch = 0x85;
    const Bytes bytes = encode_address(address);
    EXPECT_EQ(bytes[12], 0x85);  // NetSwitch: program Net 5
    EXPECT_EQ(decode_address(bytes)->net_switch, 0x85);
}

TEST(Codec, ArtAddressNamesWithoutTerminatorAreCut) {
    Bytes packet = encode_address(Address{});
    // Overwrites all 18 + 64 octets of both names. Each decoded name must give up its last octet
    // to the NUL, which leaves 17 and 63 characters.
    std::fill(packet.begin() + 14, packet.begin() + 96, 'X');  // no NUL in either name
    const auto decoded = decode_address(packet);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->short_name.data()), std::string(17, 'X'));
    EXPECT_EQ(std::string(decoded->long_name.data()), std::string(63, 'X'));
}

TEST(Codec, ArtInput) {
    Input input;
    // Only the first port's octet is set; the NumPorts of 4 in the expected packet comes from the
    // default.
    input.input = {0x01, 0x00, 0x00, 0x00};
    const Bytes expected{
        'A', 'r', 't', '-', 'N', 'e', 't', 0,  // ID
        0x00, 0x70,                            // OpInput
        0x00, 0x0E,                            // ProtVer 14
        0x00,                                  // filler
        0x00,                                  // BindIndex
        0x00, 0x04,                            // NumPorts, big-endian
        0x01, 0x00, 0x00, 0x00,                // Input: disable port 0
    };
    EXPECT_EQ(encode_input(input), expected);
    EXPECT_EQ(decode_input(expected)->input, input.input);
}

TEST(Codec, ArtSync) {
    const Bytes expected{
        'A', 'r', 't', '-', 'N', 'e', 't', 0,  // ID
        0x00, 0x52,                            // OpSync
        0x00, 0x0E,                            // ProtVer 14
        0x00,                                  // Aux1
        0x00,                                  // Aux2
    };
    EXPECT_EQ(encode_sync(), expected);
    EXPECT_TRUE(decode_sync(expected));
    EXPECT_FALSE(decode_sync(Bytes(expected.begin(), expected.end() - 1)));  // 13 bytes
    // An ArtPoll has the same 14 octets, ID and version, so nothing but the OpCode can get it
    // refused.
    EXPECT_FALSE(decode_sync(encode_poll(0)));                              // another OpCode
}

using test::cut;
using test::Malformed;
using test::with;

class RejectedDatagrams : public ::testing::TestWithParam<Malformed> {};

// Each row goes through all five decoders, so a packet damaged for one kind must not be taken for
// another kind either.
TEST_P(RejectedDatagrams, DecodeToNothing) {
    const Bytes &d = GetParam().datagram;
    EXPECT_FALSE(decode_poll(d));
    EXPECT_FALSE(decode_dmx(d));
    EXPECT_FALSE(decode_address(d));
    EXPECT_FALSE(decode_input(d));
    EXPECT_FALSE(decode_sync(d));
}

// The longest well-formed ArtDmx, 18 + 512 = 530 octets. The helpers take their packet by value,
// so the rows below edit copies of it.
const Bytes kDmx = encode_dmx(1, 0, 0, Bytes(512, 0xFF));

// The cuts stop one octet short of 12 for ArtPoll, 18 for ArtDmx, 107 for ArtAddress and 20 for
// ArtInput. Offset 7 is the NUL of the ID and offset 11 the low byte of ProtVer, where 13 is just
// below 14. The oversize row keeps a well-formed front, so its size alone must get it refused. The
// row names become test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codec, RejectedDatagrams,
    ::testing::Values(
        Malformed{"empty", {}},
        Malformed{"poll_11_bytes", cut(encode_poll(0), 11)},
        Malformed{"dmx_17_bytes", cut(kDmx, 17)},
        Malformed{"address_106_bytes", cut(encode_address(Address{}), 106)},
        Malformed{"input_19_bytes", cut(encode_input(Input{}), 19)},
        Malformed{"wrong_id", with(encode_poll(0), 7, ' ')},
        Malformed{"lowercase_id", with(kDmx, 0, 'a')},
        Malformed{"protver_13_poll", with(encode_poll(0), 11, 13)},
        Malformed{"protver_13_dmx", with(kDmx, 11, 13)},
        Malformed{"protver_13_address", with(encode_address(Address{}), 11, 13)},
        Malformed{"protver_13_input", with(encode_input(Input{}), 11, 13)},
        Malformed{"oversize", padded(kDmx, kMaxDatagram + 1)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
