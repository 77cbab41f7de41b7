// The show file's bytes: a header and a record written out by hand, so that
// a change to the format cannot pass unnoticed; a torn tail; wrong versions,
// foreign and damaged files, each with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shows/show_format.hpp"

namespace shows {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the CRC-32 of everything from from on, little-endian.
void add_crc(Bytes &bytes, std::size_t from) {
    // The sum is taken before its own four bytes are appended. from must not lie beyond the end of
    // bytes.
    const std::uint32_t crc = crc32(std::span(bytes).subspan(from));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

// The start and the second universe are made of differing bytes, so a field written in the wrong
// byte order cannot match by chance.
Header two_ports() { return {0x0102030405060708ull, {{1, Feed::kOutput, 0}, {2, Feed::kOutput, 0x1234}}}; }

Bytes header_bytes() {
    Bytes bytes{'C', 'O', 'R', 'V', 'S', 'H', 'O', 'W',
                1, 0,                                            // version
                34, 0,                                           // header size: 26 + 2 tracks * 4
                0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // start
                2, 0,                                            // tracks
                1, 0, 0, 0,                                      // port 1, output, universe 0
                2, 0, 0x34, 0x12};                               // port 2, output, universe 0x1234
    // The checksum covers the header from its first letter on, and its 4 bytes are part of the 34
    // the header gives as its size: 22 fixed, 8 of tracks, 4 of checksum.
    add_crc(bytes, 0);
    return bytes;
}

// A change at 1.5 s of track 1 (the second) in block 2 (slots 65..96).
Bytes record_bytes() {
    Bytes bytes{0x60, 0xE3, 0x16, 0, 0, 0, 0, 0,  // 1'500'000 us
                1, 0,                             // track 1, a change
                0x04, 0x00};                      // block 2
    // Only the named block's 32 levels are stored, so the record is 12 + 32 + 4 = 48 bytes long.
    for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
    add_crc(bytes, 0);
    return bytes;
}

// The frame record_bytes() stands for: block 2 begins at index 2 * 32 = 64, and all other slots
// are 0.
merge::Levels record_levels() {
    merge::Levels levels{};
    for (int i = 0; i < 32; ++i) levels[64 + i] = static_cast<std::uint8_t>(i + 1);
    return levels;
}

TEST(ShowFormat, HeaderAndRecordBytes) {
    // The well-known check value of CRC-32. It ties crc32 to the standard; the other tests use
    // crc32 on both sides and would agree even if it were wrong.
    EXPECT_EQ(crc32(std::vector<std::uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
    EXPECT_EQ(encode_header(two_ports()), header_bytes());
    Bytes record;
    append_change(record, 1'500'000, 1, 0x0004, record_levels());
    EXPECT_EQ(record, record_bytes());
    Bytes end;
    append_end(end, 2'000'000);
    // 2'000'000 us, then track 0, the 1 that marks an end where a change has 0, and no blocks. No
    // levels follow, so with its checksum the end takes 16 bytes.
    Bytes expected_end{0x80, 0x84, 0x1E, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    add_crc(expected_end, 0);
    EXPECT_EQ(end, expected_end);
}

TEST(ShowFormat, ReadsWhatItWrites) {
    Bytes file = header_bytes();
    const Bytes record = record_bytes();
    file.insert(file.end(), record.begin(), record.end());
    append_end(file, 2'000'000);
    std::string problem;
    const auto show = decode(file, problem);
    ASSERT_TRUE(show) << problem;
    EXPECT_EQ(show->header, two_ports());
    ASSERT_EQ(show->changes.size(), 1u);
    EXPECT_EQ(show->changes[0].time_us, 1'500'000u);
    EXPECT_EQ(show->changes[0].track, 1);
    merge::Levels levels{};
    show->apply(show->changes[0], levels);
    EXPECT_EQ(levels, record_levels());
    // The length comes from the end record, 0.5 s after the last change.
    EXPECT_EQ(show->length_us, 2'000'000u);
    EXPECT_FALSE(show->torn);
}

TEST(ShowFormat, ChangedBlocks) {
    merge::Levels a{}, b{};
    EXPECT_EQ(changed_blocks(a, b), 0);
    b[0] = 1;
    b[511] = 1;
    b[32] = 9;
    // Index 0 is in block 0, 32 in block 1 and 511 in block 15: bits 0x0001, 0x0002 and 0x8000.
    // Index 32 is the first slot of its block, where a division off by one would show.
    EXPECT_EQ(changed_blocks(a, b), 0x8003);
}

// A recording cut by a power loss: whatever the cut leaves after the last
// whole record, the show is read up to it.
TEST(ShowFormat, TornTailPlaysUpToTheLastWholeRecord) {
    Bytes whole = header_bytes();
    const Bytes record = record_bytes();
    whole.insert(whole.end(), record.begin(), record.end());
    Bytes second;
    // A whole frame, 12 + 512 + 4 = 528 bytes, so the cuts at 100 and at 5 fall inside its levels
    // and inside its time.
    append_change(second, 1'600'000, 0, kAllBlocks, merge::Levels{});
    struct Case {
        const char *what;
        Bytes tail;
    };
    Bytes damaged_last = second;
    // Byte 20 is one of the levels, so the record keeps its full length and only its checksum
    // tells that it is damaged.
    damaged_last[20] ^= 0xFF;
    const std::vector<Case> cases{
        {"half a record", Bytes(second.begin(), second.begin() + 100)},
        {"a record's first bytes", Bytes(second.begin(), second.begin() + 5)},
        {"zeros the file system left", Bytes(600, 0)},
        {"a last record written in part", damaged_last},
    };
    for (const Case &c : cases) {
        Bytes file = whole;
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        std::string problem;
        const auto show = decode(file, problem);
        ASSERT_TRUE(show) << c.what << ": " << problem;
        EXPECT_TRUE(show->torn) << c.what;
        ASSERT_EQ(show->changes.size(), 1u) << c.what;
        // Without an end record the show is as long as the time of its last whole change; the 1.6
        // s of the torn one do not count.
        EXPECT_EQ(show->length_us, 1'500'000u) << c.what;
    }
}

TEST(ShowFormat, RefusesForeignAndDamagedFiles) {
    // Builds a complete file, with one change and an end, and lets the case spoil it. The end
    // matters: a damaged record with others after it is refused, while the same damage in the last
    // record is taken as a torn tail.
    const auto with = [](auto change) {
        Bytes file = header_bytes();
        const Bytes record = record_bytes();
        file.insert(file.end(), record.begin(), record.end());
        append_end(file, 2'000'000);
        change(file);
        return file;
    };
    // Makes the checksum right again after a header field was altered, so that the field itself is
    // what decode refuses. The 30 bytes are the header of two tracks without its checksum; another
    // number of tracks would need another count.
    const auto redo_header_crc = [](Bytes &file) {
        Bytes header(file.begin(), file.begin() + 30);
        add_crc(header, 0);
        std::copy(header.begin(), header.end(), file.begin());
    };
    struct Case {
        const char *what;
        Bytes file;
        std::string problem;
    };
    const Bytes header = header_bytes();
    // The offsets: 8 is the version's low byte, 14 lies in the start, 22 is the first track's
    // port, and 34 is where the first record begins, its levels from 12 bytes further on.
    const std::vector<Case> cases{
        {"empty", {}, "not a show file (it does not begin with CORVSHOW)"},
        {"text", Bytes{'O', 'L', 'A', ' ', 'S', 'h', 'o', 'w', '\n'}, "not a show file (it does not begin with CORVSHOW)"},
        {"a later version", with([&](Bytes &f) { f[8] = 2; redo_header_crc(f); }),
         "show format version 2, this bridge reads version 1"},
        {"version 0", with([&](Bytes &f) { f[8] = 0; redo_header_crc(f); }),
         "show format version 0, this bridge reads version 1"},
        {"cut in the header", Bytes(header.begin(), header.begin() + 20), "cut short in its header"},
        {"a damaged header", with([](Bytes &f) { f[14] ^= 1; }), "damaged header (checksum)"},
        {"port 0", with([&](Bytes &f) { f[22] = 0; redo_header_crc(f); }),
         "header's track 1 is not a port's output or input"},
        {"a damaged record before others", with([](Bytes &f) { f[34 + 20] ^= 1; }),
         "record 1 (byte 34): damaged (checksum)"},
    };
    for (const Case &c : cases) {
        std::string problem;
        EXPECT_FALSE(decode(c.file, problem)) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
    }
}

TEST(ShowFormat, RefusesRecordsOutOfOrder) {
    Bytes file = header_bytes();
    append_change(file, 2'000'000, 0, 1, merge::Levels{});
    // append_change writes the earlier time with a good checksum, so only the order of the two
    // records is left to refuse.
    append_change(file, 1'000'000, 0, 1, merge::Levels{});
    std::string problem;
    EXPECT_FALSE(decode(file, problem));
    // Records count from 1, and the byte is where the record begins: 34 of header and 48 of the
    // first record make 82.
    EXPECT_EQ(problem, "record 2 (byte 82): goes back in time");
    file = header_bytes();
    // Track 5 counts from 0 and the header has two tracks; the message counts from 1 and says 6.
    append_change(file, 0, 5, 1, merge::Levels{});
    EXPECT_FALSE(decode(file, problem));
    EXPECT_EQ(problem, "record 1 (byte 34): names track 6");
}

}  // namespace
}  // namespace shows
