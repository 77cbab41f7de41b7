// A call from another thread into the main loop: answered by the main
// thread after the wake-up, one at a time, and never left waiting once the
// loop has ended.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>
#include <vector>

#include "main_thread_call.hpp"

namespace {

using Call = bridge::MainThreadCall<int, std::string>;

// The main loop's part: waits for the wake-up, then answers.
bool woken(const bridge::Wake &wake) {
    pollfd fd{wake.fd(), POLLIN, 0};
    if (poll(&fd, 1, 10'000) != 1) return false;
    wake.clear();
    return true;
}

TEST(MainThreadCall, EachCallIsAnsweredOnTheMainThreadAfterItsWakeUp) {
    const bridge::Wake wake;
    Call call(wake, "closed");
    constexpr int kCallers = 4;
    std::vector<std::string> answers(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] { answers[static_cast<std::size_t>(c)] = call.call(c); });
    }
    const auto main_thread = std::this_thread::get_id();
    int taken = 0;
    while (taken < kCallers) {
        ASSERT_TRUE(woken(wake));
        call.take([&](const int &request) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            ++taken;
            return "answer " + std::to_string(request);
        });
    }
    for (std::thread &caller : callers) caller.join();
    for (int c = 0; c < kCallers; ++c) EXPECT_EQ(answers[static_cast<std::size_t>(c)], "answer " + std::to_string(c));
}

TEST(MainThreadCall, NothingWaitingTakesNothing) {
    const bridge::Wake wake;
    Call call(wake, "closed");
    bool handled = false;
    call.take([&](const int &) {
        handled = true;
        return std::string();
    });
    EXPECT_FALSE(handled);
}

TEST(MainThreadCall, ACallWaitingOrToComeIsAnsweredAsClosedOnceTheLoopEnds) {
    const bridge::Wake wake;
    Call call(wake, "closed");
    std::string waiting;
    std::thread caller([&] { waiting = call.call(1); });
    ASSERT_TRUE(woken(wake));  // the call waits now; the loop ends without taking it
    call.close();
    caller.join();
    EXPECT_EQ(waiting, "closed");
    EXPECT_EQ(call.call(2), "closed");
}

}  // namespace
