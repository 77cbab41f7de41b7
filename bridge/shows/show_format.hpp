// The show file: what the bridge recorded, in STATE_DIR/shows/NAME.show.
// All numbers little-endian.
//
// Header (26 + 4 * tracks bytes):
//   8  magic "CORVSHOW"
//   2  format version (kVersion)
//   2  header size in bytes, this field's own header included: a later
//      version may add fields before the checksum
//   8  start: Unix time in microseconds when the recording began
//   1  track count, 1..kMaxTracks
//   1  0
//   4  per track: the port (1..kMaxTracks), what was recorded (0: the
//      port's output as its interface received it, 1: the interface's DMX
//      input), and the universe it had (Art-Net 15-bit or sACN; for people,
//      and for the export)
//   4  CRC-32 of the bytes before it
//
// Then records, in time order, each 16 + 32 * n bytes:
//   8  time in microseconds since the start (absolute, so one damaged record
//      cannot shift the rest)
//   1  track index into the header's list
//   1  kind: 0 a change, 1 the end (the recording's length: a still tail
//      after the last change plays too)
//   2  which 32-slot blocks follow: bit b for slots 32b+1..32b+32
//   32 the levels of each block whose bit is set, lowest block first
//   4  CRC-32 of the record's bytes before it
// A track's first change carries every block, so playback starts from a
// known look and a loop begins where the recording did.
//
// A file cut by a power loss ends in a partial record, or in zeros: it is
// read up to its last whole record (torn). Any other fault makes the file
// unreadable, with one line naming what is wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "merge/source_merge.hpp"

namespace shows {

inline constexpr std::array<char, 8> kMagic{'C', 'O', 'R', 'V', 'S', 'H', 'O', 'W'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kBlockSlots = 32;
inline constexpr std::size_t kBlocks = merge::kSlots / kBlockSlots;
inline constexpr std::uint16_t kAllBlocks = 0xFFFF;
inline constexpr std::size_t kMaxTracks = 32;
inline constexpr std::size_t kHeaderFixed = 26;  // the header without its tracks
inline constexpr std::size_t kRecordFixed = 16;  // a record without its blocks

enum class Feed : std::uint8_t { kOutput = 0, kInput = 1 };

struct Track {
    std::uint8_t port = 1;  // 1-based, as the configuration counts
    Feed feed = Feed::kOutput;
    std::uint16_t universe = 0;
    bool operator==(const Track &) const = default;
};

struct Header {
    std::uint64_t start_unix_us = 0;
    std::vector<Track> tracks;
    bool operator==(const Header &) const = default;
};

// One change as read: its blocks are in Show::data from offset on.
struct Change {
    std::uint64_t time_us = 0;
    std::uint8_t track = 0;
    std::uint16_t blocks = 0;
    std::size_t offset = 0;
};

struct Show {
    Header header;
    std::vector<Change> changes;
    std::vector<std::uint8_t> data;
    std::uint64_t length_us = 0;  // the end record's time, else the last change's
    bool torn = false;            // the file ended in a partial record (a cut recording)

    // Applies change's blocks to levels.
    void apply(const Change &change, merge::Levels &levels) const;
};

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> encode_header(const Header &header);
// The blocks where a and b differ.
std::uint16_t changed_blocks(const merge::Levels &a, const merge::Levels &b);
// Appends a change record with the given blocks of levels.
void append_change(std::vector<std::uint8_t> &out, std::uint64_t time_us, std::uint8_t track, std::uint16_t blocks,
                   const merge::Levels &levels);
void append_end(std::vector<std::uint8_t> &out, std::uint64_t time_us);

// Reads a whole file's bytes. On failure: none, and problem says what is
// wrong (without the file's name).
std::optional<Show> decode(std::span<const std::uint8_t> bytes, std::string &problem);

// The header alone (for a list of shows, without reading every record).
std::optional<Header> decode_header(std::span<const std::uint8_t> bytes, std::string &problem);

}  // namespace shows
