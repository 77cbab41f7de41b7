/*
 * Turns shows into the bytes of a show file and back. Writing goes piece by piece: encode_header
 * gives the start of the file, then append_change and append_end each add one finished record with
 * its own checksum. Reading takes the whole file at once: decode has decode_header check the
 * header, then walks the records behind it and gathers their levels in Show::data, where apply
 * finds them by each change's offset. Writer and reader state the byte positions separately, so a
 * change to one needs the same change in the other.
 */
#include "shows/show_format.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace shows {
namespace {

constexpr std::uint8_t kChange = 0, kEnd = 1;

// Entry n is what byte n becomes after eight shifts, low bit first, so crc32 can go by bytes
// instead of bits. For n = 128, seven shifts bring the set bit down to 1 and the eighth gives
// 0xEDB88320.
std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

template <typename Int>
void put(std::vector<std::uint8_t> &out, Int value) {
    for (std::size_t i = 0; i < sizeof(Int); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads without a bounds check: the caller must have made sure that at + sizeof(Int) lies within
// bytes.
template <typename Int>
Int get(std::span<const std::uint8_t> bytes, std::size_t at) {
    Int value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i) value |= static_cast<Int>(static_cast<Int>(bytes[at + i]) << (8 * i));
    return value;
}

void put_crc(std::vector<std::uint8_t> &out, std::size_t from) {
    put<std::uint32_t>(out, crc32(std::span(out).subspan(from)));
}

// size counts the four checksum bytes too, and from + size must not pass the end. A 16-byte record
// is summed over its first 12 bytes and compared with the number at 12.
bool crc_matches(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t size) {
    return crc32(bytes.subspan(from, size - 4)) == get<std::uint32_t>(bytes, from + size - 4);
}

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = make_crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Blocks whose bit is clear keep what levels held, so a track's changes must be applied in order.
// The data is packed without gaps: with blocks 0x0005 and offset 100, bytes 100 to 131 go to slots
// 0 to 31 and bytes 132 to 163 to slots 64 to 95.
void Show::apply(const Change &change, merge::Levels &levels) const {
    std::size_t at = change.offset;
    for (std::size_t b = 0; b < kBlocks; ++b) {
        if ((change.blocks & (1u << b)) == 0) continue;
        std::memcpy(levels.data() + b * kBlockSlots, data.data() + at, kBlockSlots);
        at += kBlockSlots;
    }
}

std::vector<std::uint8_t> encode_header(const Header &header) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    put<std::uint16_t>(out, kVersion);
    // The size counts the closing checksum: two tracks give 26 + 8 = 34. decode_header takes 1 to
    // kMaxTracks tracks, a range the caller must keep to.
    put<std::uint16_t>(out, static_cast<std::uint16_t>(kHeaderFixed + 4 * header.tracks.size()));
    put<std::uint64_t>(out, header.start_unix_us);
    put<std::uint8_t>(out, static_cast<std::uint8_t>(header.tracks.size()));
    put<std::uint8_t>(out, 0);
    for (const Track &track : header.tracks) {
        put<std::uint8_t>(out, track.port);
        put<std::uint8_t>(out, static_cast<std::uint8_t>(track.feed));
        put<std::uint16_t>(out, track.universe);
    }
    put_crc(out, 0);
    return out;
}

// One differing slot marks its whole block: index 40 sets bit 1, giving 0x0002. Equal levels give
// 0, which must not go into append_change, since decode refuses a change without blocks.
std::uint16_t changed_blocks(const merge::Levels &a, const merge::Levels &b) {
    std::uint16_t blocks = 0;
    for (std::size_t block = 0; block < kBlocks; ++block) {
        const std::size_t at = block * kBlockSlots;
        if (std::memcmp(a.data() + at, b.data() + at, kBlockSlots) != 0) blocks |= static_cast<std::uint16_t>(1u << block);
    }
    return blocks;
}

void append_change(std::vector<std::uint8_t> &out, std::uint64_t time_us, std::uint8_t track, std::uint16_t blocks,
                   const merge::Levels &levels) {
    const std::size_t from = out.size();
    put<std::uint64_t>(out, time_us);
    put<std::uint8_t>(out, track);
    put<std::uint8_t>(out, kChange);
    put<std::uint16_t>(out, blocks);
    for (std::size_t b = 0; b < kBlocks; ++b) {
        if ((blocks & (1u << b)) == 0) continue;
        out.insert(out.end(), levels.begin() + static_cast<std::ptrdiff_t>(b * kBlockSlots),
                   levels.begin() + static_cast<std::ptrdiff_t>((b + 1) * kBlockSlots));
    }
    put_crc(out, from);
}

void append_end(std::vector<std::uint8_t> &out, std::uint64_t time_us) {
    const std::size_t from = out.size();
    put<std::uint64_t>(out, time_us);
    put<std::uint8_t>(out, 0);
    put<std::uint8_t>(out, kEnd);
    // No blocks, because decode works out a record's size from this field before it looks at the
    // kind.
    put<std::uint16_t>(out, 0);
    put_crc(out, from);
}

std::optional<Header> decode_header(std::span<const std::uint8_t> bytes, std::string &problem) {
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        problem = "not a show file (it does not begin with CORVSHOW)";
        return std::nullopt;
    }
    if (bytes.size() < 12) {
        problem = "cut short in its header";
        return std::nullopt;
    }
    // Checked before size and checksum, so that a file of another version is reported as such and
    // not as damaged.
    const auto version = get<std::uint16_t>(bytes, 8);
    if (version != kVersion) {
        problem = "show format version " + std::to_string(version) + ", this bridge reads version " +
                  std::to_string(kVersion);
        return std::nullopt;
    }
    const auto size = get<std::uint16_t>(bytes, 10);
    if (size < kHeaderFixed || bytes.size() < size) {
        problem = "cut short in its header";
        return std::nullopt;
    }
    if (!crc_matches(bytes, 0, size)) {
        problem = "damaged header (checksum)";
        return std::nullopt;
    }
    Header header;
    header.start_unix_us = get<std::uint64_t>(bytes, 12);
    const std::size_t count = bytes[20];
    // The count must explain the size exactly (2 tracks need 34 bytes), which also keeps the
    // loop's reads ahead of the checksum.
    if (count == 0 || count > kMaxTracks || size != kHeaderFixed + 4 * count) {
        problem = "header names " + std::to_string(count) + " tracks";
        return std::nullopt;
    }
    for (std::size_t t = 0; t < count; ++t) {
        const std::size_t at = 22 + 4 * t;
        Track track{bytes[at], static_cast<Feed>(bytes[at + 1]), get<std::uint16_t>(bytes, at + 2)};
        // The raw byte is tested because the cast to Feed also takes values that no enumerator
        // has.
        if (track.port == 0 || track.port > kMaxTracks || bytes[at + 1] > 1) {
            problem = "header's track " + std::to_string(t + 1) + " is not a port's output or input";
            return std::nullopt;
        }
        header.tracks.push_back(track);
    }
    return header;
}

std::optional<Show> decode(std::span<const std::uint8_t> bytes, std::string &problem) {
    auto header = decode_header(bytes, problem);
    if (!header) return std::nullopt;
    Show show;
    show.header = std::move(*header);
    std::size_t at = get<std::uint16_t>(bytes, 10);
    std::uint64_t last = 0;
    bool ended = false;
    for (std::size_t index = 1; at < bytes.size(); ++index) {
        const auto rest = bytes.subspan(at);
        const auto fail = [&](const std::string &what) {
            problem = "record " + std::to_string(index) + " (byte " + std::to_string(at) + "): " + what;
            return std::nullopt;
        };
        // A power loss leaves a partial record, or zeros where the file system
        // had not yet written one: the show ends before it.
        if (rest.size() < kRecordFixed || all_zero(rest)) {
            show.torn = true;
            break;
        }
        const auto blocks = get<std::uint16_t>(rest, 10);
        // Blocks 0x0005 has two bits set, so the record is 16 + 2 * 32 = 80 bytes. The field is
        // not yet verified, so the size is held against what is left before the checksum is looked
        // for.
        const std::size_t size = kRecordFixed + kBlockSlots * static_cast<std::size_t>(std::popcount(blocks));
        if (rest.size() < size) {
            show.torn = true;
            break;
        }
        if (!crc_matches(rest, 0, size)) {
            // A wrong checksum is forgiven only when the record reaches exactly to the end of the
            // file; with bytes after it the file is refused.
            if (rest.size() == size) {  // the last record, written in part
                show.torn = true;
                break;
            }
            return fail("damaged (checksum)");
        }
        if (ended) return fail("follows the end");
        const auto time = get<std::uint64_t>(rest, 0);
        const std::uint8_t track = rest[8], kind = rest[9];
        // Equal times pass, so several tracks can change in the same microsecond.
        if (time < last) return fail("goes back in time");
        last = time;
        if (kind == kEnd) {
            show.length_us = time;
            ended = true;
        } else if (kind == kChange) {
            if (track >= show.header.tracks.size()) return fail("names track " + std::to_string(track + 1));
            if (blocks == 0) return fail("changes nothing");
            // The offset is data's size before the levels go in, so this must come ahead of the
            // insert, which leaves out the 12 bytes before the levels and the checksum after them.
            show.changes.push_back({time, track, blocks, show.data.size()});
            show.data.insert(show.data.end(), rest.begin() + 12, rest.begin() + static_cast<std::ptrdiff_t>(size - 4));
            show.length_us = time;
        } else {
            return fail("of unknown kind " + std::to_string(kind));
        }
        at += size;
    }
    return show;
}

}  // namespace shows
