// Driver figures against the simulated bus: CPU cost of idle links (with
// timed cycles, and event-driven), the delay from a frame change to its block
// report and from an input report to its notification, the worker's cycle
// rate, and whether opening and closing a link many times leaves threads or
// memory.
// Usage: driver_bench [open-close-rounds]
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "link_control.hpp"
#include "process.hpp"
#include "sim_bus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The process clock adds up the CPU time of all threads, so a link's background worker is counted
// along with the caller. Only the difference between two readings is used.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int thread_count() { return test::thread_count_of(getpid()); }

// The second field of statm is the resident size in pages, and the factor 4 takes a page as 4 KiB:
// 2500 pages give 10000 KiB. A file that can't be opened or parsed yields 0.
long resident_kib() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

// Attaching and opening both build the serial here, so the same index names the same device. Index
// 31 gives BENCH10000000031; the eleven-digit base keeps the length constant.
std::string serial_text(int i) { return "BENCH" + std::to_string(10000000000 + i); }

std::vector<sim::DeviceId> attach(int count) {
    std::vector<sim::DeviceId> devices;
    for (int i = 0; i < count; ++i) {
        const std::string text = serial_text(i);
        devices.push_back(sim::attach({0x04B4, 0x0F1F, std::wstring(text.begin(), text.end()), 0}));
    }
    return devices;
}

// Needs a link open at this index, so read it before CloseAllLinks.
std::uint64_t worker_cycles(int index) { return corvane::control_of(open_devices[index]).cycles.load(); }

void idle_cpu(int links, bool event_driven) {
    sim::reset();
    attach(links);
    // Room for 32 links with two 512-byte buffers each, so links must not exceed 32. Static
    // storage keeps the buffers valid for as long as a worker may use them.
    static std::uint8_t frames[32][2][512];
    for (int i = 0; i < links; ++i) {
        OpenLink(serial_text(i).c_str(), frames[i][0], frames[i][1]);
        if (event_driven) SetLinkEventDriven(serial_text(i).c_str(), 1);
    }
    // Lets the cost of opening fall outside the measured window.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    // With 0.006 s of CPU over 3 s of wall time this prints 2.00 ms per second and 0.200 %.
    std::printf("idle links: %2d %-12s CPU %.2f ms per second (%.3f %% of one core)\n", links,
                event_driven ? "event-driven" : "timed", cpu / wall * 1e3, cpu / wall * 100);
    CloseAllLinks();
}

// Takes a copy because it sorts, and needs at least one delay. With 1000 delays, p50 is index 500
// and p99 is index 990, the tenth largest.
std::string percentiles(std::vector<double> delays) {
    std::sort(delays.begin(), delays.end());
    char text[128];
    std::snprintf(text, sizeof text, "p50 %.2f ms  p99 %.2f ms  max %.2f ms", delays[delays.size() / 2],
                  delays[delays.size() * 99 / 100], delays.back());
    return text;
}

// Zero means no notification yet; otherwise it holds the steady clock's tick count, written by the
// callback while the measuring loop spins on it.
std::atomic<Clock::rep> notified{0};
void on_block(int) { notified = Clock::now().time_since_epoch().count(); }

// From a report queued at the device to its block notification.
void input_to_notification_delay(int reports) {
    sim::reset();
    const sim::DeviceId device = attach(1).front();
    static std::uint8_t out[512], in[512];
    OpenLink(serial_text(0).c_str(), out, in);
    RegisterInputChangeBlockNotification(on_block);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> delays;
    sim::Report report(33, 0);
    for (int i = 0; i < reports; ++i) {
        // Reports land at arbitrary points of the worker's cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + std::rand() % 10000));
        // Must be cleared before the report is queued: clearing afterwards could wipe out a fast
        // notification and leave the loop below spinning forever.
        notified = 0;
        report[1] = static_cast<std::uint8_t>(i);
        const auto queued = Clock::now();
        sim::queue_input(device, report);
        while (notified == 0) std::this_thread::yield();
        delays.push_back(std::chrono::duration<double, std::milli>(Clock::duration(notified.load()) -
                                                                   queued.time_since_epoch())
                             .count());
    }
    UnregisterInputChangeBlockNotification();
    std::printf("input report -> block notification over %d reports: %s\n", reports, percentiles(delays).c_str());
    CloseAllLinks();
}

void change_to_report_delay(int changes) {
    sim::reset();
    attach(1);
    static std::uint8_t out[512], in[512];
    OpenLink(serial_text(0).c_str(), out, in);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The observer captures this local by reference, so it has to be removed before the function
    // returns.
    std::atomic<Clock::rep> reported{0};
    sim::observe_writes([&](sim::DeviceId, const sim::Report &) {
        reported = Clock::now().time_since_epoch().count();
    });
    std::vector<double> delays;
    for (int i = 0; i < changes; ++i) {
        // Changes land at arbitrary points of the worker's cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + std::rand() % 10000));
        reported = 0;
        const auto changed = Clock::now();
        // Starts at 1 so that the first write differs from the zero-filled static frame. Later
        // values also differ from their predecessor, even at the wrap from 255 to 0, so each round
        // is a real change.
        const std::uint8_t value = static_cast<std::uint8_t>(i + 1);
        WriteDmxFrame(out, 100, &value, 1);
        while (reported == 0) std::this_thread::yield();
        delays.push_back(std::chrono::duration<double, std::milli>(
                             Clock::duration(reported.load()) - changed.time_since_epoch())
                             .count());
    }
    sim::observe_writes(nullptr);
    std::printf("change -> block report over %d changes: %s\n", changes, percentiles(delays).c_str());

    // The counter is read twice, 2 s apart, with the frame left unchanged: a rise of 240 would
    // print 120.0.
    const std::uint64_t cycles0 = worker_cycles(0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("worker cycles per second: %.1f\n", static_cast<double>(worker_cycles(0) - cycles0) / 2.0);
    CloseAllLinks();
}

void open_close_rounds(int rounds) {
    sim::reset();
    const sim::DeviceId device = attach(1).front();
    static std::uint8_t out[512], in[512];
    const int threads0 = thread_count();
    long rss_mid = 0;
    const long rss0 = resident_kib();
    for (int i = 0; i < rounds; ++i) {
        // A failed open short-circuits, so CloseLink runs only after a successful open.
        if (!OpenLink(serial_text(0).c_str(), out, in) || !CloseLink(serial_text(0).c_str())) {
            std::printf("open/close failed at round %d\n", i);
            return;
        }
        sim::clear_written(device);  // the bus's record, not the driver's memory
        // Sampling a tenth of the way in separates first-use allocations from steady growth, which
        // would show between this figure and the final one. Below 10 rounds the sample falls in
        // the first round.
        if (i == rounds / 10) rss_mid = resident_kib();
    }
    // Gives threads that are still ending time to disappear before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("open/close x%d: threads %d before, %d after; resident %ld KiB at start, %ld KiB "
                "after %d rounds, %ld KiB at the end\n",
                rounds, threads0, thread_count(), rss0, rss_mid, rounds / 10, resident_kib());
}

}  // namespace

int main(int argc, char **argv) {
    // Text that isn't a number becomes 0, which skips the open/close loop and leaves its middle
    // memory figure at 0.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10000;
    for (const bool event_driven : {false, true}) {
        idle_cpu(1, event_driven);
        idle_cpu(32, event_driven);
    }
    change_to_report_delay(1000);
    input_to_notification_delay(1000);
    open_close_rounds(rounds);
}
