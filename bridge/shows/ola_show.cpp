/*
 * Turns OLA show text into show file bytes and a Show back into that text. Importing parses the
 * lines into frames with absolute times, settles a port for each universe, then replays the frames
 * through a Recording on an invented clock, so that the encoding is that of a live recording.
 * Exporting goes the other way: it applies the changes in turn to running levels per track and
 * prints a whole frame after each.
 */
#include "shows/ola_show.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

#include "shows/recording.hpp"

namespace shows {
namespace {

// Slots that a line does not give stay 0: "1 0,255" sets two levels and leaves the others at their
// initial value.
struct Frame {
    std::uint32_t universe = 0;
    merge::Levels levels{};
    std::uint64_t time_ms = 0;
};

// The whole text must be the number: from_chars skips no leading space, and the end check refuses
// what is left over, so "12x" fails, as do an empty text and a value too large for Int.
template <typename Int>
bool parse_number(std::string_view text, Int &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

bool parse_frame(std::string_view line, Frame &frame) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || !parse_number(line.substr(0, space), frame.universe)) return false;
    std::string_view rest = line.substr(space + 1);
    std::size_t slot = 0;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        unsigned level = 0;
        // The slot count is checked first, so a level too many is refused before it could be
        // stored past the array. An empty level, as in "1 0,,5", fails in parse_number; a single
        // comma at the end of the line is accepted.
        if (slot == merge::kSlots || !parse_number(rest.substr(0, comma), level) || level > 255) return false;
        frame.levels[slot++] = static_cast<std::uint8_t>(level);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return slot > 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> import_ola(const std::string &text, std::uint64_t start_unix_us,
                                                    const std::map<std::uint32_t, std::uint8_t> &ports,
                                                    std::string &problem) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kOlaFirstLine) {
        problem = "line 1: not an OLA show (it does not begin with \"OLA Show\")";
        return std::nullopt;
    }
    std::vector<Frame> frames;
    std::uint64_t now_ms = 0;
    // Frames and delays take turns, beginning with a frame. An empty line is skipped without
    // changing whose turn it is, but still counts in the line number.
    bool expect_frame = true;
    for (std::size_t number = 2; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        if (expect_frame) {
            Frame frame;
            if (!parse_frame(line, frame)) {
                problem = "line " + std::to_string(number) + ": not a frame (universe, then levels 0..255 by commas)";
                return std::nullopt;
            }
            // A frame's time is the sum of the delays before it: delays of 25 and 40 put the third
            // frame at 65 ms.
            frame.time_ms = now_ms;
            frames.push_back(frame);
        } else {
            std::uint32_t delay = 0;
            if (!parse_number(std::string_view(line), delay)) {
                problem = "line " + std::to_string(number) + ": not a delay in milliseconds";
                return std::nullopt;
            }
            now_ms += delay;
        }
        expect_frame = !expect_frame;
    }
    if (frames.empty()) {
        problem = "no frame";
        return std::nullopt;
    }
    std::set<std::uint32_t> universes;
    for (const Frame &frame : frames) universes.insert(frame.universe);
    if (universes.size() > kMaxTracks) {
        problem = std::to_string(universes.size()) + " universes; a show has at most " + std::to_string(kMaxTracks);
        return std::nullopt;
    }
    // One universe outside the range renumbers them all: 1 and 5 keep their numbers, but 0 and 5
    // go to ports 1 and 2.
    const bool as_numbered = std::all_of(universes.begin(), universes.end(),
                                         [](std::uint32_t u) { return u >= 1 && u <= kMaxTracks; });
    Header header;
    header.start_unix_us = start_unix_us;
    std::map<std::uint32_t, std::size_t> track_of;
    std::uint8_t next_port = 1;
    for (std::uint32_t universe : universes) {
        std::uint8_t port = as_numbered ? static_cast<std::uint8_t>(universe) : next_port++;
        // The map wins over either numbering. A port number it displaces is not given to another
        // universe: 0, 40 and 50 with 40 mapped to 9 go to ports 1, 9 and 3.
        if (const auto mapped = ports.find(universe); mapped != ports.end()) port = mapped->second;
        track_of[universe] = header.tracks.size();
        header.tracks.push_back({port, Feed::kOutput, static_cast<std::uint16_t>(universe)});
    }
    using Clock = Recording::Clock;
    const Clock::time_point start{};
    const auto at = [&](std::uint64_t ms) { return start + std::chrono::milliseconds(ms); };
    // The size limit is out of reach and the duration limit is 365 days, so neither cuts an
    // ordinary import short.
    Recording recording(header, {UINT64_MAX, std::chrono::hours(24 * 365)}, start);
    for (const Frame &frame : frames) recording.take(track_of[frame.universe], frame.levels, at(frame.time_ms));
    // now_ms includes a delay after the last frame, which keeps the still tail in the show's
    // length.
    recording.stop(at(now_ms));
    return recording.take_bytes();
}

std::string export_ola(const Show &show) {
    std::string out = std::string(kOlaFirstLine) + "\n";
    // A change may carry only some of a track's blocks, so each track's levels are carried from
    // one change to the next.
    std::vector<merge::Levels> levels(show.header.tracks.size());
    std::uint64_t last_ms = 0;
    bool first = true;
    for (const Change &change : show.changes) {
        show.apply(change, levels[change.track]);
        // Delays are differences of rounded absolute times. Changes at 1400, 2800 and 4200 us
        // round to 1, 3 and 4 ms, giving delays of 2 and 1.
        const std::uint64_t ms = (change.time_us + 500) / 1000;
        if (!first) out += std::to_string(ms - last_ms) + "\n";
        first = false;
        last_ms = ms;
        out += std::to_string(show.header.tracks[change.track].port) + " ";
        for (std::size_t slot = 0; slot < merge::kSlots; ++slot) {
            if (slot > 0) out += ',';
            out += std::to_string(levels[change.track][slot]);
        }
        out += "\n";
    }
    const std::uint64_t end_ms = (show.length_us + 500) / 1000;
    if (!first && end_ms > last_ms) out += std::to_string(end_ms - last_ms) + "\n";
    return out;
}

}  // namespace shows
