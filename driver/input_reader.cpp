#include "input_reader.hpp"

#include <hidapi.h>

#include <utility>

#include "futex.hpp"
#include "table.hpp"
#include "threads.hpp"

namespace corvane {
namespace {

// Long, but positive: with a time limit hidapi polls before it reads, and
// poll reports an unplugged device (POLLHUP, POLLERR) at once. It passes
// only on a link that has had no input for that long.
constexpr int kReportWaitMs = 3'600'000;

InputReader input_readers[kMaxLinks];

}  // namespace

InputReader &input_reader_of(const OpenDevice &slot) {
    return input_readers[static_cast<std::size_t>(&slot - open_devices)];
}

bool InputReader::start(hid_device_ *handle, LinkControl &control) {
    handle_ = handle;
    control_ = &control;
    turn_.store(kReading);
    running_ = start_thread_without_signals(&thread_, nullptr, run, this) == 0;
    if (!running_) {
        turn_.store(kStopped);
        handle_ = nullptr;
    }
    return running_;
}

void InputReader::stop() {
    if (!running_) return;
    turn_.store(kStopped);
    futex_wake_all(turn_);
    pthread_cancel(thread_);
    pthread_join(thread_, nullptr);
    running_ = false;
}

hid_device_ *InputReader::release() { return std::exchange(handle_, nullptr); }

void InputReader::hand_back() {
    turn_.store(kReading);
    futex_wake_all(turn_);
}

void *InputReader::run(void *self) {
    // Cancellation acts only inside the wait for a report.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_setname_np(pthread_self(), "corvane-input");
    static_cast<InputReader *>(self)->read_until_stopped();
    return nullptr;
}

// No local of this frame has its address taken: a cancelled wait leaves
// the frame without its epilogue, and AddressSanitizer's marks on such a
// local's stack would outlive it.
void InputReader::read_until_stopped() {
    while (await_turn()) {
        const int length = wait_for_report();
        if (length == 0) continue;  // the time limit passed
        length_ = length;
        // Only stop() changes the turn meanwhile, and it does not look at it
        // again: the moment of kHanded is seen by nobody.
        if (turn_.exchange(kHanded) == kStopped) {
            turn_.store(kStopped);
            return;
        }
        post_work(*control_);
    }
}

// Taking the turn makes what the worker did with the handle visible here.
bool InputReader::await_turn() {
    for (;;) {
        const std::uint32_t turn = turn_.load();
        if (turn != kHanded) return turn == kReading;
        futex_wait_until(turn_, kHanded, kNoDeadline);
    }
}

int InputReader::wait_for_report() {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int length = hid_read_timeout(handle_, report_.data(), report_.size(), kReportWaitMs);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    return length;
}

}  // namespace corvane
