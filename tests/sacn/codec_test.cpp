// The E1.31 wire format byte for byte: every expected packet is a literal
// with a comment per field, and every reason to discard has its case.
#include <gtest/gtest.h>

#include <string>

#include "sacn/codec.hpp"
#include "packets.hpp"

namespace {

using namespace sacn::wire;
using test::Bytes;
using test::resized;
using test::with;
using test::with16;

// The sixteen octets all differ, so a CID read from the wrong offset or in another byte order
// cannot compare equal to this one.
const sacn::Cid kCid{{0xef, 0x07, 0xc8, 0xdd, 0x00, 0x64, 0x44, 0x01, 0xa3, 0xa2, 0x45, 0x9e, 0xf8, 0xe6, 0x14, 0x3e}};

// Starts from a field full of zeros and copies the text over its front, so what remains is the NUL
// padding: "Desk" gives 4 characters and 60 NULs. The copy checks no length, so text must not be
// longer than kSourceNameSize.
Bytes name_field(const std::string &text) {
    Bytes field(kSourceNameSize, 0);
    std::copy(text.begin(), text.end(), field.begin());
    return field;
}

// Appends the parts in order. With it an expected packet can mix octet literals with computed
// pieces such as name_field and long runs of slots.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The CID as a vector, the form concat takes. It must stay above kFullData: objects at namespace
// scope in one file are initialized in the order they are defined, and kFullData's initializer
// reads this one through root_layer.
const Bytes kCidOctets(kCid.bytes.begin(), kCid.bytes.end());

// The root layer as far as the CID; flags+length given.
Bytes root_layer(std::uint8_t length_high, std::uint8_t length_low, std::uint8_t vector) {
    // The pieces add up to 2 + 2 + 12 + 2 + 4 + 16 = 38 octets, so whatever a caller appends
    // begins at offset 38. The length field sits at offset 16 and counts from itself to the end of
    // the packet, hence the "size - 16" in the callers' comments.
    return concat({{
                       0x00, 0x10,  // preamble size
                       0x00, 0x00,  // post-amble size
                       'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0x00, 0x00, 0x00,  // ACN packet identifier
                       length_high, length_low,  // flags 0x7, length
                       0x00, 0x00, 0x00, vector,  // root vector
                   },
                   kCidOctets});
}

// The full data packet of the worked example: 512 slots, 638 octets.
const Bytes kFullData = concat({
    root_layer(0x72, 0x6e, 0x04),  // 0x726e: length 638 - 16 = 622; VECTOR_ROOT_E131_DATA
    {
        0x72, 0x58,              // framing flags+length: 638 - 38 = 600
        0x00, 0x00, 0x00, 0x02,  // VECTOR_E131_DATA_PACKET
    },
    name_field("Source 1"),      // 64 octets, NUL padded
    {
        100,                     // priority
        0x1f, 0x40,              // synchronization address 8000
        0x9a,                    // sequence number
        0x20,                    // options: Force_Synchronization
        0x00, 0x01,              // universe 1
        0x72, 0x0b,              // DMP flags+length: 638 - 115 = 523
        0x02,                    // DMP vector: SET_PROPERTY
        0xa1,                    // address and data type
        0x00, 0x00,              // first property address
        0x00, 0x01,              // address increment
        0x02, 0x01,              // property value count: START code + 512 slots
        0x00,                    // START code: levels
    },
    Bytes(512, 0x80),            // slots 1-512
});

// The encoder's input that must give kFullData when joined with 512 slots of 0x80. It leaves
// start_code at its default, which the expected packet shows to be 0x00. Tests change single
// fields of the returned copy.
DataHeader full_header() {
    DataHeader header;
    header.cid = kCid;
    header.name = source_name("Source 1");
    header.priority = 100;
    header.sync_address = 8000;
    header.sequence = 0x9a;
    header.options = kForceSynchronization;
    header.universe = 1;
    return header;
}

// Encoder and decoder are each held against the same literal rather than against each other, so a
// mistake the two share cannot cancel out.
TEST(Codec, FullDataPacket) {
    ASSERT_EQ(kFullData.size(), 638u);
    EXPECT_EQ(test::data_packet(full_header(), Bytes(512, 0x80)), kFullData);

    // std::get throws when decode returned a Discard or another kind of packet, so a refusal fails
    // the test here, before any field is compared.
    const auto packet = std::get<Data>(decode(kFullData));
    EXPECT_EQ(packet.cid, kCid);
    EXPECT_STREQ(packet.name.data(), "Source 1");
    EXPECT_EQ(packet.priority, 100);
    EXPECT_EQ(packet.sync_address, 8000);
    EXPECT_EQ(packet.sequence, 0x9a);
    // Only 0x20 is set in the options. The two flags expected to be false show that each accessor
    // tests its own bit and not simply whether the options are nonzero.
    EXPECT_TRUE(packet.force_synchronization());
    EXPECT_FALSE(packet.preview());
    EXPECT_FALSE(packet.terminated());
    EXPECT_EQ(packet.universe, 1);
    EXPECT_EQ(packet.start_code, kStartCodeLevels);
    // 512 slots and not the 513 of the property value count: the START code is counted on the wire
    // but handed over apart from the slots.
    EXPECT_EQ(Bytes(packet.slots.begin(), packet.slots.end()), Bytes(512, 0x80));
}

// A short packet moves every length: 126 octets up to and including the START code plus 3 slots
// make 129. Only the fields that differ from the full packet are compared with literals.
TEST(Codec, PerAddressPriorityPacketWithThreeSlots) {
    DataHeader header = full_header();
    header.start_code = kStartCodePriority;
    header.options = kPreviewData | kStreamTerminated;
    // The highest universe data may use. Its two octets, 0xf9 and 0xff, differ, so a swapped byte
    // order would show.
    header.universe = 63999;
    const Bytes packet = test::data_packet(header, {0, 1, 200});
    ASSERT_EQ(packet.size(), 129u);
    // The high octet holds the flags 0x7 in its upper half and the top of the length in its lower
    // half. 113 fits in one octet, which leaves 0x70; the full packet's 622 is 0x26e and gives
    // 0x72.
    EXPECT_EQ(Bytes(packet.begin() + 16, packet.begin() + 18), (Bytes{0x70, 0x71}));    // root: 129 - 16 = 113
    EXPECT_EQ(Bytes(packet.begin() + 38, packet.begin() + 40), (Bytes{0x70, 0x5b}));    // framing: 91
    EXPECT_EQ(Bytes(packet.begin() + 112, packet.begin() + 115), (Bytes{0xc0, 0xf9, 0xff}));  // options, universe 63999
    EXPECT_EQ(Bytes(packet.begin() + 115, packet.begin() + 117), (Bytes{0x70, 0x0e}));  // DMP: 14
    EXPECT_EQ(Bytes(packet.begin() + 123, packet.end()), (Bytes{0x00, 0x04, 0xdd, 0, 1, 200}));  // count 4, 0xDD, slots

    const auto decoded = std::get<Data>(decode(packet));
    EXPECT_TRUE(decoded.preview());
    EXPECT_TRUE(decoded.terminated());
    EXPECT_EQ(decoded.start_code, kStartCodePriority);
    EXPECT_EQ(Bytes(decoded.slots.begin(), decoded.slots.end()), (Bytes{0, 1, 200}));
}

TEST(Codec, SyncPacket) {
    // The root layer's 38 octets and 11 of framing make 49, the whole packet: a sync packet has no
    // third layer and no source name.
    const Bytes expected = concat({
        root_layer(0x70, 0x21, 0x08),  // length 49 - 16 = 33; VECTOR_ROOT_E131_EXTENDED
        {
            0x70, 0x0b,              // framing flags+length: 49 - 38 = 11
            0x00, 0x00, 0x00, 0x01,  // VECTOR_E131_EXTENDED_SYNCHRONIZATION
            0x37,                    // sequence number
            0x1f, 0x40,              // synchronization address 8000
            0x00, 0x00,              // reserved
        },
    });
    EXPECT_EQ(test::sync_packet(kCid, 0x37, 8000), expected);
    const auto packet = std::get<Sync>(decode(expected));
    EXPECT_EQ(packet.cid, kCid);
    EXPECT_EQ(packet.sequence, 0x37);
    EXPECT_EQ(packet.sync_address, 8000);
}

TEST(Codec, DiscoveryPacket) {
    // The list begins at offset 120, so three universes of two octets each end the packet at 126.
    // Universes 1 and 256 are each other's octets swapped, so neither can pass for the right one
    // in the wrong byte order.
    const Bytes expected = concat({
        root_layer(0x70, 0x6e, 0x08),  // length 126 - 16 = 110; VECTOR_ROOT_E131_EXTENDED
        {
            0x70, 0x58,              // framing flags+length: 126 - 38 = 88
            0x00, 0x00, 0x00, 0x02,  // VECTOR_E131_EXTENDED_DISCOVERY
        },
        name_field("Desk"),
        {
            0x00, 0x00, 0x00, 0x00,  // reserved
            0x70, 0x0e,              // discovery flags+length: 126 - 112 = 14
            0x00, 0x00, 0x00, 0x01,  // VECTOR_UNIVERSE_DISCOVERY_UNIVERSE_LIST
            0x01,                    // page
            0x02,                    // last page
            0x00, 0x01,              // universe 1
            0x01, 0x00,              // universe 256
            0xf9, 0xff,              // universe 63999
        },
    });
    // The helper takes no source name: it always writes "Desk", which the name field above has to
    // match.
    EXPECT_EQ(test::discovery_packet(kCid, 1, 2, {1, 256, 63999}), expected);
    const auto packet = std::get<Discovery>(decode(expected));
    EXPECT_EQ(packet.cid, kCid);
    EXPECT_STREQ(packet.name.data(), "Desk");
    EXPECT_EQ(packet.page, 1);
    EXPECT_EQ(packet.last_page, 2);
    // An ASSERT, because the lines after it read universes 0 to 2 and must not run on a shorter
    // list.
    ASSERT_EQ(packet.count(), 3u);
    EXPECT_EQ(packet.universe(0), 1);
    EXPECT_EQ(packet.universe(1), 256);
    EXPECT_EQ(packet.universe(2), 63999);
}

// More than 512 slots or universes is no error for the encoders: they write the first 512 and drop
// the rest.
TEST(Codec, EncodersCutAt512) {
    const Bytes data = test::data_packet(full_header(), Bytes(600, 1));
    EXPECT_EQ(data.size(), data::kMaxSize);
    // Decoding also proves that the count field was cut along with the slots: a count that
    // disagrees with the packet's end is refused, so a count still saying 601 would make std::get
    // throw.
    EXPECT_EQ(std::get<Data>(decode(data)).slots.size(), 512u);
    const std::vector<std::uint16_t> universes(600, 7);
    const Bytes page = test::discovery_packet(kCid, 0, 0, universes);
    EXPECT_EQ(page.size(), discovery::kMaxSize);
    EXPECT_EQ(std::get<Discovery>(decode(page)).count(), 512u);
}

// A name keeps at most 63 octets, as the 64th is needed for the NUL. When the cut would fall
// inside a UTF-8 character, that whole character goes.
TEST(Codec, SourceNameIsCutAtACharacterBoundary) {
    EXPECT_EQ(std::string(source_name(std::string(70, 'x')).data()), std::string(63, 'x'));
    std::string accents;
    for (int i = 0; i < 32; ++i) accents += "\xc3\xa9";  // 32 x U+00E9: 64 octets
    // Cutting at 63 would leave the first octet of the 32nd character, so 31 characters of two
    // octets remain: 62.
    EXPECT_EQ(std::string(source_name(accents).data()), accents.substr(0, 62));
    const std::string euro = std::string(61, 'x') + "\xe2\x82\xac";  // 61 + a 3-octet character
    // 61 + 3 is 64, one too many. Keeping 63 would leave two octets of the three, so the result
    // falls back to the 61 before them.
    EXPECT_EQ(std::string(source_name(euro).data()), std::string(61, 'x'));
    EXPECT_EQ(std::string(source_name("Desk \xe2\x82\xac").data()), "Desk \xe2\x82\xac");
}

TEST(Codec, AName64OctetsLongWithoutNulIsReadAs63) {
    Bytes packet = kFullData;
    // Overwrites the field from its first octet up to the priority that follows it, so no NUL is
    // left in it. The decoded name must still end in one, as it is read here as a C string.
    std::fill(packet.begin() + data::kSourceName, packet.begin() + data::kPriority, 'n');
    EXPECT_EQ(std::string(std::get<Data>(decode(packet)).name.data()), std::string(63, 'n'));
}

TEST(Codec, UniversesAndTheirGroups) {
    struct Case {
        std::uint32_t universe;
        bool valid;
    };
    // The limits from both sides, with the discovery universe as a case of its own: it has a
    // multicast group, yet data may not be sent to it.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{63999, true}, Case{64000, false},
                         Case{kDiscoveryUniverse, false}, Case{65535, false}}) {
        EXPECT_EQ(valid_universe(c.universe), c.valid) << c.universe;
    }
    // The group is 0xEFFF0000 with the universe in the low 16 bits: 63999 is 0xF9FF, which gives
    // 0xEFFFF9FF.
    EXPECT_EQ(multicast_group(1), 0xEFFF0001u);                   // 239.255.0.1
    EXPECT_EQ(multicast_group(63999), 0xEFFFF9FFu);               // 239.255.249.255
    EXPECT_EQ(multicast_group(kDiscoveryUniverse), 0xEFFFFAD6u);  // 239.255.250.214
}

// Packets E1.31 allows that a strict decoder might wrongly refuse.
TEST(Codec, AcceptedEdges) {
    DataHeader header = full_header();
    header.priority = 255;  // the receiver's to ignore, not the codec's
    header.options = 0x1f;  // bits 0-4: ignored
    const auto start_code_only = std::get<Data>(decode(test::data_packet(header, {})));
    EXPECT_EQ(start_code_only.slots.size(), 0u);  // property count 1
    EXPECT_EQ(start_code_only.priority, 255);
    // 0x1f leaves bits 5 to 7 clear, and those are the three flags, so all of them must read
    // false.
    EXPECT_FALSE(start_code_only.preview() || start_code_only.terminated() || start_code_only.force_synchronization());
    header.sync_address = 0;
    // Address 0 is valid in a data packet and means that it is not synchronized. In a sync packet
    // the same value is refused, as the case sync_address_0 has it.
    EXPECT_EQ(std::get<Data>(decode(test::data_packet(header, {1}))).sync_address, 0);
    const Bytes empty_page = test::discovery_packet(kCid, 0, 0, {});
    EXPECT_EQ(std::get<Discovery>(decode(empty_page)).count(), 0u);
}

// One datagram and the reason decode must give for it. The name becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores. GoogleTest finds PrintTo by
// itself and then prints that name in place of the octets.
struct Refused {
    const char *name;
    Bytes datagram;
    Discard reason;
    friend void PrintTo(const Refused &r, std::ostream *out) { *out << r.name; }
};

class RefusedDatagrams : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedDatagrams, GiveTheirReason) {
    const auto decoded = decode(GetParam().datagram);
    ASSERT_TRUE(std::holds_alternative<Discard>(decoded));
    // Compares the descriptions and not the enumerators, so a failure shows both reasons in words.
    EXPECT_EQ(describe(std::get<Discard>(decoded)), describe(GetParam().reason));
}

const Bytes kSync = test::sync_packet(kCid, 1, 8000);
// Page 0 of a last page 0, with two universes: 124 octets. Raising only the page number to 1 is
// therefore enough to put it after the last.
const Bytes kDiscovery = test::discovery_packet(kCid, 0, 0, {1, 2});
// Offsets of the third layer's length, for resized to repair. Without them a changed size would be
// refused for that length before the check a case is meant for.
constexpr std::size_t kDmp = data::kDmpFlagsLength;
constexpr std::size_t kUniverseList = discovery::kFlagsLength;

// Each case spoils a well-formed packet so that the named check is the one to answer. Where the
// size changes, resized corrects the lengths: count_past_the_end has 600 octets with matching
// lengths, but its count still says 513 while only 475 octets follow it. half_a_universe has 125
// octets, which leaves 5 for the list, two universes and a half. data_with_513_slots raises the
// count to 514 as well, so that nothing but the size is wrong.
INSTANTIATE_TEST_SUITE_P(
    Codec, RefusedDatagrams,
    ::testing::Values(
        Refused{"empty", {}, Discard::kSize},
        Refused{"shorter_than_a_sync_packet", Bytes(kSync.begin(), kSync.end() - 1), Discard::kSize},
        Refused{"longer_than_a_full_discovery_packet", resized(kDiscovery, 1145, kUniverseList), Discard::kSize},
        Refused{"preamble_0x0011", with(kFullData, 1, 0x11), Discard::kPreamble},
        Refused{"postamble_1", with(kFullData, 3, 0x01), Discard::kPostamble},
        Refused{"identifier_lower_case", with(kFullData, 4, 'a'), Discard::kIdentifier},
        Refused{"identifier_without_its_nuls", with(kFullData, 15, ' '), Discard::kIdentifier},
        Refused{"root_length_one_short", with(kFullData, 17, 0x6d), Discard::kRootFlagsLength},
        Refused{"root_flags_0x6", with(kFullData, 16, 0x62), Discard::kRootFlagsLength},
        Refused{"trailing_octet", concat({kFullData, {0}}), Discard::kRootFlagsLength},
        Refused{"root_vector_3_of_the_old_draft", with(kFullData, 21, 0x03), Discard::kRootVector},
        Refused{"framing_length", with(kFullData, 39, 0x57), Discard::kFramingFlagsLength},
        Refused{"framing_vector_4_of_the_draft_discovery", with(kFullData, 43, 0x04), Discard::kFramingVector},
        Refused{"extended_framing_vector_3", with(kSync, 43, 0x03), Discard::kFramingVector},
        Refused{"dmp_length", with(kFullData, 116, 0x0a), Discard::kDmpFlagsLength},
        Refused{"dmp_vector_1", with(kFullData, 117, 0x01), Discard::kDmpVector},
        Refused{"address_type_0xa0", with(kFullData, 118, 0xa0), Discard::kAddressType},
        Refused{"first_address_1", with16(kFullData, 119, 1), Discard::kFirstAddress},
        Refused{"increment_0", with16(kFullData, 121, 0), Discard::kIncrement},
        Refused{"increment_2", with16(kFullData, 121, 2), Discard::kIncrement},
        Refused{"count_0", with16(kFullData, 123, 0), Discard::kPropertyCount},
        Refused{"count_past_the_end", resized(kFullData, 600, kDmp), Discard::kPropertyCount},
        Refused{"count_short_of_the_end", with16(kFullData, 123, 10), Discard::kPropertyCount},
        Refused{"data_with_513_slots", resized(with16(kFullData, 123, 514), 639, kDmp), Discard::kSize},
        Refused{"data_without_a_start_code", resized(kFullData, 125, kDmp), Discard::kSize},
        Refused{"universe_0", with16(kFullData, 113, 0), Discard::kUniverse},
        Refused{"universe_64000", with16(kFullData, 113, 64000), Discard::kUniverse},
        Refused{"data_to_the_discovery_universe", with16(kFullData, 113, kDiscoveryUniverse), Discard::kUniverse},
        Refused{"data_naming_sync_address_64000", with16(kFullData, 109, 64000), Discard::kSyncAddress},
        Refused{"sync_address_0", with16(kSync, 45, 0), Discard::kSyncAddress},
        Refused{"sync_one_octet_long", resized(kSync, 50), Discard::kSize},
        Refused{"discovery_too_short_for_its_list_layer", resized(kDiscovery, 119), Discard::kSize},
        Refused{"discovery_length", with(kDiscovery, 113, 0x0f), Discard::kDiscoveryFlagsLength},
        Refused{"discovery_vector_2", with(kDiscovery, 117, 0x02), Discard::kDiscoveryVector},
        Refused{"page_after_the_last", with(kDiscovery, 118, 1), Discard::kDiscoveryList},
        Refused{"half_a_universe", resized(kDiscovery, 125, kUniverseList), Discard::kDiscoveryList}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
