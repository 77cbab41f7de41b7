// Every time of the protocol's rules, for the receiver, the source and their
// tests. Time is injected: the caller passes now on a monotonic clock.
#pragma once

#include <chrono>

namespace sacn {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using std::chrono::milliseconds;

// A source silent this long on a universe is lost (E131_NETWORK_DATA_LOSS_TIMEOUT);
// per-address priority silent this long falls back to the packet priority;
// synchronization packets silent this long end the synchronized state.
inline constexpr milliseconds kNetworkDataLossTimeout{2500};
inline constexpr milliseconds kPerAddressPriorityTimeout = kNetworkDataLossTimeout;
inline constexpr milliseconds kSynchronizationTimeout = kNetworkDataLossTimeout;

// After listening starts, sources are gathered this long before any is
// reported, so that the first one heard does not flash on before a higher
// priority is known.
inline constexpr milliseconds kSamplingPeriod{1500};

// A new source's levels wait this long for its per-address priority (0xDD).
inline constexpr milliseconds kPerAddressPriorityWait{1500};

// Sending: after a change, kRepeatsAfterChange more packets kRepeatInterval
// apart (at most the DMX512 refresh rate), then one every kKeepAliveInterval.
inline constexpr int kRepeatsAfterChange = 3;
inline constexpr milliseconds kRepeatInterval{23};
inline constexpr milliseconds kKeepAliveInterval{800};
inline constexpr int kTerminationPackets = 3;
inline constexpr milliseconds kDiscoveryInterval{10'000};

}  // namespace sacn
