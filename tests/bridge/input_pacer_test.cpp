// When a port's input goes out: at once, gathered, or as a keep-alive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/input_pacer.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::InputPacer;
using Ms = std::chrono::milliseconds;

// A run: input arriving at the given times (ms); the pacer is served as the
// bridge's loop serves it (at each arrival and whenever it falls due). The
// times at which the frame went out.
std::vector<long> sends(const std::vector<long> &arrivals, long until) {
    InputPacer pacer;
    const InputPacer::Clock::time_point zero{};
    std::vector<long> out;
    const auto send = [&](InputPacer::Clock::time_point at) {
        pacer.sent(at);
        out.push_back(std::chrono::duration_cast<Ms>(at - zero).count());
    };
    std::size_t next_arrival = 0;
    for (;;) {
        std::optional<InputPacer::Clock::time_point> next;
        if (next_arrival < arrivals.size()) next = zero + Ms(arrivals[next_arrival]);
        const auto due = pacer.next_due();
        if (due && (!next || *due < *next)) next = due;
        if (!next || *next > zero + Ms(until)) return out;
        if (next_arrival < arrivals.size() && *next == zero + Ms(arrivals[next_arrival])) {
            ++next_arrival;
            if (pacer.arrived(*next)) send(*next);
        } else {
            EXPECT_TRUE(pacer.due(*next));
            send(*next);
        }
    }
}

TEST(InputPacer, Schedules) {
    struct Case {
        std::string name;
        std::vector<long> arrivals;
        long until;
        std::vector<long> sends;
    };
    for (const Case &c : std::vector<Case>{
             {"nothing before the first input", {}, 5000, {}},
             {"a change goes out at once, then once a second", {100}, 3200, {100, 1100, 2100, 3100}},
             {"16 reports a millisecond apart: a handful of datagrams, the last state included",
              {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 900, {0, 5, 10, 15}},
             {"changes far apart each go at once", {0, 50, 100}, 200, {0, 50, 100}},
             {"a change just after a send waits for the window", {0, 2}, 100, {0, 5}},
             {"a keep-alive starts the gathering afresh", {0, 1001}, 1010, {0, 1000, 1005}},
         }) {
        EXPECT_EQ(sends(c.arrivals, c.until), c.sends) << c.name;
    }
}

}  // namespace
