// When a port's DMX input goes to the network. An interface sends a frame
// as up to 16 reports, about a millisecond apart on a full-speed USB
// endpoint, and each may wake the bridge: the first change goes out at once,
// the changes that follow within kGatherWindow go out together at its end,
// and the latest state always goes out. A frame that stays the same is sent
// again every kKeepAlive, as consoles and sACN sources do, so that a
// receiver that merges keeps the bridge as a source and a still fader stays
// alive on the network. Nothing is sent before the first input. Time is
// passed in.
#pragma once

#include <chrono>
#include <optional>

namespace bridge {

class InputPacer {
public:
    using Clock = std::chrono::steady_clock;

    // 5 ms: a frame of 16 reports paced a millisecond apart goes out as a
    // handful of datagrams (at most 200 a second), and a change that follows
    // another waits no longer than a few milliseconds.
    static constexpr std::chrono::milliseconds kGatherWindow{5};
    static constexpr std::chrono::milliseconds kKeepAlive{1000};

    // New input arrived at now: true when it goes out at once.
    bool arrived(Clock::time_point now);
    // Whether the frame goes out at now: gathered changes whose window
    // ended, or a keep-alive.
    bool due(Clock::time_point now) const;
    std::optional<Clock::time_point> next_due() const;
    // The frame went out at now.
    void sent(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_sent_;
    bool gathering_ = false;  // a change waits for the window's end
};

}  // namespace bridge
