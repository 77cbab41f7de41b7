// How often the node answers ArtPoll: at most kPerSource replies a second to
// any one source and kPerNetwork a second in all. Consoles poll every 2.5 to
// 3 s; a poll storm (or polls with forged sources, each reply 17 times the
// size of the poll) is answered only up to these rates. Token buckets on the
// node's clock; a bounded table of the sources heard last.
#pragma once

#include <array>
#include <cstdint>

namespace artnet {

class ReplyLimiter {
public:
    static constexpr int kPerSource = 4;
    static constexpr int kPerNetwork = 40;

    // Whether a reply to source may go out now; counts it when it may.
    bool allow(std::uint32_t source, std::int64_t now_ms);

private:
    struct Bucket {
        double tokens = 0;
        std::int64_t updated_ms = 0;
        // Adds what the time since the last refill earned, up to one second's worth.
        void refill(int per_second, std::int64_t now_ms);
    };
    struct Source {
        std::uint32_t ip = 0;
        Bucket bucket;
        bool used = false;
    };
    static constexpr std::size_t kSources = 64;

    Source &source(std::uint32_t ip, std::int64_t now_ms);

    Bucket network_{kPerNetwork, 0};
    bool started_ = false;
    std::array<Source, kSources> sources_{};
};

}  // namespace artnet
