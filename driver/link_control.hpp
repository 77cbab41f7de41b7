// How the API side and a link's worker reach each other. The exported slot
// carries the handshake words (control, mode_request, mode_current); next to
// each slot the driver keeps two private words that make the handshakes
// event-driven: "work", which wakes the worker when something was posted to
// it, and "answers", which wakes an API caller waiting for the worker.
// Every wait still has the cycle as its time limit, so a client that writes
// the frame or the exported words directly is served within one cycle, as
// before; only the worker of an event-driven link sleeps until woken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "corvane.h"
#include "table.hpp"

namespace corvane {

// The longest a worker waits between two cycles (unless its link is
// event-driven), and between two looks of a handshake wait.
inline constexpr std::chrono::milliseconds kCycle{10};

// How often a lost link tries its device.
inline constexpr std::chrono::milliseconds kLostRetryInterval{250};

// The wait limit in force: kCycle, unless a test has lengthened it to tell an
// event wake from a timed one.
std::chrono::nanoseconds cycle_limit();
void set_cycle_limit(std::chrono::nanoseconds limit);

// What the driver keeps privately for each slot of open_devices, a cache
// line each: the workers of different links do not share one.
struct alignas(64) LinkControl {
    std::atomic<std::uint32_t> work{0};     // kIdle, kPosted or kSleeping
    std::atomic<std::uint32_t> answers{0};  // counts the worker's answers
    // The output frame of the open link, so that WriteDmxFrame can find the
    // worker to wake without reading the slot.
    std::atomic<const std::uint8_t *> out_frame{nullptr};
    std::atomic<int> state{CORVANE_LINK_NOT_OPEN};
    std::atomic<std::uint64_t> cycles{0};  // cycles the worker has finished
    // The application sends every change of the output frame through
    // WriteDmxFrame: the worker needs no timed cycle and sleeps until woken.
    std::atomic<bool> event_driven{false};
    int claim = -1;  // API side only: the claim file held for this link
};

LinkControl &control_of(const OpenDevice &slot);

// The API side of one link's handshakes. Each request is posted to the
// worker, which is woken at once, and the call returns once the worker has
// answered. Callers serialise requests on one link.
class LinkRequests {
public:
    explicit LinkRequests(OpenDevice &slot) : slot_(slot), control_(control_of(slot)) {}

    // Parks the worker at the start of its next cycle; returns once it is parked.
    void pause();
    // Lets a parked worker go on.
    void resume();
    // Asks the worker to stop; returns once it has (it touches the slot no more).
    void close();
    // Asks the worker to take over mode; returns once it has.
    void set_mode(std::uint8_t mode);

private:
    template <typename Done>
    void wait_for_answer(Done done);

    OpenDevice &slot_;
    LinkControl &control_;
};

// Tells the worker that there is new work: output to send, a request.
// Posts made while the worker runs a cycle cost no system call and bring
// one more cycle at most.
void post_work(LinkControl &control);

// Wakes the workers whose output frame is frame.
void post_output(const std::uint8_t *frame);

// The registered notifications that name their link, or nullptr.
using LinkNotification = void (*)(const char *serial);
LinkNotification link_lost_notification();
LinkNotification link_input_notification();

// Worker side: waits until work is posted or deadline passes (kNoDeadline:
// until work is posted); does not wait while a close request is pending.
// True when work was posted.
bool wait_for_work(OpenDevice &link, std::chrono::steady_clock::time_point deadline);
// Worker side: wakes an API caller waiting for an answer. Called after the
// answer (LINK_PAUSED, LINK_CLOSED, mode_current) is stored.
void answer(LinkControl &control);

}  // namespace corvane
