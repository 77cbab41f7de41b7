// What consoles programmed and recorded, kept over a restart: each Art-Net
// node's names and universes set by ArtAddress, each port's merge mode,
// failsafe mode and protocol selection set by ArtAddress, and each port's
// recorded failsafe scene; and the settings set on the page. One file in the state directory, written
// atomically (a temporary file, fsync, rename, fsync of the directory), so
// that a power cut leaves the old state or the new one, never half of each.
// A damaged file, or one larger than kMaxFileSize, is read as nothing kept,
// with a line that says so.
//
// Threads: the main thread loads at start, before the state writer starts;
// from then on only the state writer's thread saves (state_writer.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <artnet/artnet.h>

#include "settings/change.hpp"
#include "settings/config.hpp"
#include "merge/source_merge.hpp"

namespace bridge {

// One port's settings that came from the network, and its scene.
struct KeptPort {
    std::optional<merge::Mode> merge;
    std::optional<Failsafe> failsafe;
    std::optional<OutputSelection> selection;
    std::optional<merge::Levels> scene;
    bool operator==(const KeptPort &) const = default;
};

struct KeptState {
    std::vector<artnet_programmed_t> nodes;  // the root first, then the bound nodes in order
    std::map<std::size_t, KeptPort> ports;   // by port index (0-based)
    PageValues page;                         // checked again when applied (settings/change)
};

class StateStore {
public:
    // The file of a bridge with 32 ports, each with a scene, is about 35 KiB:
    // anything far larger is not a state file, and is not read (nor held).
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;

    explicit StateStore(const std::string &directory) : directory_(directory), path_(directory + "/state.json") {}

    const std::string &path() const { return path_; }

    // What the file keeps. problem is set (and nothing kept) when the file
    // is there but damaged, larger than kMaxFileSize, or cannot be read; its
    // text is fit for a line (what the file holds shows escaped). missing is
    // set when there is no file (nothing was ever kept).
    KeptState load(std::string &problem, bool &missing);
    // Writes state atomically; false with error set when it cannot. Writes
    // nothing when the file already holds state (as loaded or last saved):
    // a console that repeats an ArtAddress costs no disk writes.
    bool save(const KeptState &state, std::string &error);
    // Files written by save so far.
    std::uint64_t written() const { return written_; }

private:
    std::string directory_;
    std::string path_;
    std::optional<std::string> held_;  // the file's text, when known
    std::uint64_t written_ = 0;
};

// The file's text for state, and back (nullopt with why for a damaged text).
std::string state_text(const KeptState &state);
std::optional<KeptState> parse_state(const std::string &text, std::string &why);

}  // namespace bridge
