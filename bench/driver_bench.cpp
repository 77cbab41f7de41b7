// Driver figures against the simulated bus: CPU cost of idle links, the delay
// from a frame change to its block report, the worker's cycle rate, and
// whether opening and closing a link many times leaves threads or memory.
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
#include "process.hpp"
#include "sim_bus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int thread_count() { return test::thread_count_of(getpid()); }

long resident_kib() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

std::string serial_text(int i) { return "BENCH" + std::to_string(10000000000 + i); }

std::vector<sim::DeviceId> attach(int count) {
    std::vector<sim::DeviceId> devices;
    for (int i = 0; i < count; ++i) {
        const std::string text = serial_text(i);
        devices.push_back(sim::attach({0x04B4, 0x0F1F, std::wstring(text.begin(), text.end()), 0}));
    }
    return devices;
}

void idle_cpu(int links) {
    sim::reset();
    attach(links);
    static std::uint8_t frames[32][2][512];
    for (int i = 0; i < links; ++i) OpenLink(serial_text(i).c_str(), frames[i][0], frames[i][1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    std::printf("idle links: %2d  CPU %.2f ms per second (%.3f %% of one core)\n", links,
                cpu / wall * 1e3, cpu / wall * 100);
    CloseAllLinks();
}

void change_to_report_delay(int changes) {
    sim::reset();
    const sim::DeviceId device = attach(1).front();
    static std::uint8_t out[512], in[512];
    OpenLink(serial_text(0).c_str(), out, in);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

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
        const std::uint8_t value = static_cast<std::uint8_t>(i + 1);
        WriteDmxFrame(out, 100, &value, 1);
        while (reported == 0) std::this_thread::yield();
        delays.push_back(std::chrono::duration<double, std::milli>(
                             Clock::duration(reported.load()) - changed.time_since_epoch())
                             .count());
    }
    sim::observe_writes(nullptr);
    std::sort(delays.begin(), delays.end());
    std::printf("change -> block report over %d changes: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                changes, delays[delays.size() / 2], delays[delays.size() * 99 / 100], delays.back());

    const int reads0 = sim::reads_on(device);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("worker cycles per second: %.1f\n", (sim::reads_on(device) - reads0) / 2.0);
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
        if (!OpenLink(serial_text(0).c_str(), out, in) || !CloseLink(serial_text(0).c_str())) {
            std::printf("open/close failed at round %d\n", i);
            return;
        }
        sim::clear_written(device);  // the bus's record, not the driver's memory
        if (i == rounds / 10) rss_mid = resident_kib();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("open/close x%d: threads %d before, %d after; resident %ld KiB at start, %ld KiB "
                "after %d rounds, %ld KiB at the end\n",
                rounds, threads0, thread_count(), rss0, rss_mid, rounds / 10, resident_kib());
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10000;
    idle_cpu(1);
    idle_cpu(32);
    change_to_report_delay(1000);
    open_close_rounds(rounds);
}
