// Frames held until a synchronization packet releases them: the one "hold
// until released" step of a port, for both protocols (Art-Net's ArtSync,
// sACN's synchronization universes). A source's held frame replaces what it
// held before; a frame the source sends to be applied at once voids what it
// held; a release applies the held frames of its key, back to back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "source_merge.hpp"

namespace merge {

// What a held frame waits for.
struct SyncKey {
    enum class Kind : std::uint8_t { kArtSync, kSacn };
    Kind kind = Kind::kArtSync;
    std::uint16_t address = 0;  // sACN: the synchronization universe
    bool operator==(const SyncKey &) const = default;
};

class Hold {
public:
    // Keeps a copy of update until key is released; false (nothing kept)
    // for a new source when limit sources of its protocol hold frames
    // already, so that a flood of senders cannot grow what is held.
    bool hold(const Update &update, SyncKey key, std::size_t limit);
    // The source's held frame is void (it sent one to apply now, or went).
    void drop(const SourceId &source);
    void drop(Protocol protocol);

    // Calls apply(update) for each frame held for key (only source's, when
    // given) and forgets them; returns how many.
    template <typename Apply>
    std::size_t release(SyncKey key, const SourceId *source, Apply apply) {
        std::size_t released = 0;
        for (auto frame = frames_.begin(); frame != frames_.end();) {
            if (frame->key == key && (source == nullptr || frame->update.source == *source)) {
                apply(frame->as_update());
                frame = frames_.erase(frame);
                ++released;
            } else {
                ++frame;
            }
        }
        return released;
    }

    bool holding() const { return !frames_.empty(); }
    bool holds(const SourceId &source) const;
    // Whether a source of source's protocol other than source holds a frame.
    bool holds_other(const SourceId &source) const;
    // What the frames held now wait for, each once.
    std::vector<SyncKey> keys() const;

private:
    struct Frame {
        SyncKey key;
        Update update;  // without its levels and priorities: those are the copies below
        Levels levels{};
        std::size_t count = 0;
        std::optional<SlotPriorities> slot_priorities;

        Update as_update() const;
    };
    std::vector<Frame> frames_;
};

}  // namespace merge
