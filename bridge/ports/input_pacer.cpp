/*
 * The time of the last send and one flag for a waiting change decide when to send; the caller must
 * report each send through sent(), which starts the next window.
 */
#include "ports/input_pacer.hpp"

namespace bridge {

bool InputPacer::arrived(Clock::time_point now) {
    if (!last_sent_ || now - *last_sent_ >= kGatherWindow) return true;
    gathering_ = true;
    return false;
}

std::optional<InputPacer::Clock::time_point> InputPacer::next_due() const {
    if (!last_sent_) return std::nullopt;
    // After a send at 0 ms, a change at 2 ms makes this 5 ms; without one it is 1000 ms.
    return *last_sent_ + (gathering_ ? std::chrono::milliseconds(kGatherWindow) : std::chrono::milliseconds(kKeepAlive));
}

bool InputPacer::due(Clock::time_point now) const {
    const auto next = next_due();
    return next && now >= *next;
}

void InputPacer::sent(Clock::time_point now) {
    last_sent_ = now;
    gathering_ = false;
}

}  // namespace bridge
