// Art-Net 4's synchronous output, as rules on a node's clock. The first
// ArtSync switches the node to synchronous output: ArtDmx data received from
// then on is held and output when the next ArtSync arrives, for all its
// ports together. Without an ArtSync for kRevertAfterMs the node returns to
// immediate output. An ArtSync is ignored while a port is merging, and
// unless it comes from the address that sent the most recent ArtDmx. What
// is held, and where, is the application's; this says when.
#pragma once

#include <cstdint>
#include <optional>

namespace artnet {

class SyncMode {
public:
    static constexpr std::int64_t kRevertAfterMs = 4000;

    // An ArtDmx from source at now_ms: whether its data is to be held until
    // the next ArtSync.
    bool dmx(std::uint32_t source, std::int64_t now_ms);
    // An ArtSync from source at now_ms, merging telling whether a port of the
    // node merges now. true when it is taken: what is held goes out now.
    bool sync(std::uint32_t source, bool merging, std::int64_t now_ms);
    // true when the node returned to immediate output by now_ms (what is
    // held goes out now); it does once kRevertAfterMs pass without an ArtSync.
    bool revert(std::int64_t now_ms);
    // A port of the node started merging: as ArtSync is ignored while it
    // does, the node returns to immediate output now rather than 4 s later.
    // true when it was synchronous (what is held goes out now).
    bool end();
    // When it will return to immediate output; none while it is not synchronous.
    std::optional<std::int64_t> revert_due_ms() const;

    bool synchronous(std::int64_t now_ms) const;

private:
    std::optional<std::uint32_t> latest_sender_;
    std::optional<std::int64_t> last_sync_ms_;
};

}  // namespace artnet
