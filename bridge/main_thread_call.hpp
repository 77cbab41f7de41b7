// A call from another thread into the main loop: the caller hands its
// request over, wakes the loop, and waits for the answer the main thread
// gives when it takes the request after the wake-up. One call at a time;
// callers queue on a lock. Once closed (the loop has ended), every call
// waiting or to come gets the closed answer instead.
//
// Threads: call from any thread but the main one; take and close from the
// main thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "wake.hpp"

namespace bridge {

template <typename Request, typename Answer>
class MainThreadCall {
public:
    MainThreadCall(const Wake &wake, Answer closed) : wake_(wake), closed_answer_(std::move(closed)) {}

    Answer call(Request request) {
        const std::lock_guard<std::mutex> one(calling_);
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) return closed_answer_;
        request_ = std::move(request);
        answer_.reset();
        wake_.notify();
        answered_.wait(lock, [&] { return answer_.has_value() || closed_; });
        if (!answer_) return closed_answer_;
        return *std::exchange(answer_, std::nullopt);
    }

    // Answers the request that waits, if one does, with handle(request).
    void take(const std::function<Answer(const Request &)> &handle) {
        std::optional<Request> request;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            request = std::exchange(request_, std::nullopt);
        }
        if (!request) return;
        Answer answer = handle(*request);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            answer_ = std::move(answer);
        }
        answered_.notify_all();
    }

    void close() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            request_.reset();
        }
        answered_.notify_all();
    }

private:
    const Wake &wake_;
    const Answer closed_answer_;
    std::mutex calling_;  // one call at a time
    std::mutex mutex_;    // the fields below
    std::condition_variable answered_;
    std::optional<Request> request_;
    std::optional<Answer> answer_;
    bool closed_ = false;
};

}  // namespace bridge
