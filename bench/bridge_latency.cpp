// The real bridge through the virtual interface: the delay from sending an
// ArtDmx frame to the moment its changed block reaches the interface, at
// 44 frames per second, and the bridge's CPU time per second at that load
// and at idle. Run as root, inside `unshare --net`; it makes its own
// namespaces and sends nothing outside them.
// Usage: bridge_latency BRIDGE WRAPPER [frames]   (default 1000)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec.hpp"
#include "control.hpp"
#include "netns_pair.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bridge_latency BRIDGE WRAPPER [frames]\n");
        return 2;
    }
    char resolved[4096];
    const std::string bridge = realpath(argv[1], resolved) ? resolved : argv[1];
    const int frames = argc > 3 ? std::atoi(argv[3]) : 1000;

    test::NetnsPair net;
    test::PeerSocket peer(net, test::kPeerAddress);
    test::Process run({"ip", "netns", "exec", net.node_ns(), argv[2], "--name", "bench", "--device",
                       "04b4:0f1f:BENCHINTERFACE01", "--", bridge});
    if (!run.wait_for_output("sending to 198.18.0.255")) {
        std::fprintf(stderr, "the bridge did not start: %s\n", run.err().c_str());
        return 1;
    }
    const pid_t pid = test::descendant_running(run.pid(), bridge);
    const vif::Control simulator("bench", net.node_ns());
    const auto block_times = [&] {
        const auto state = simulator.state("#0");
        return state ? state->block_times : std::vector<std::int64_t>{};
    };

    double cpu0 = test::cpu_seconds_of(pid);
    std::this_thread::sleep_for(5s);
    std::printf("idle: bridge CPU %.2f ms per second\n", (test::cpu_seconds_of(pid) - cpu0) / 5 * 1e3);

    std::array<std::uint8_t, 512> frame{};
    std::vector<double> delays;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 44);
    auto next = std::chrono::steady_clock::now();
    cpu0 = test::cpu_seconds_of(pid);
    const auto load_start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        const std::size_t block = static_cast<std::size_t>(i) % 16;
        frame[block * 32 + static_cast<std::size_t>(i) % 32] += 1;
        const std::int64_t sent = monotonic_ns();
        peer.send_to(test::kNodeAddress, artnet::wire::encode_dmx(static_cast<std::uint8_t>(i % 255 + 1), 0, 0, frame));
        std::int64_t arrived = 0;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (arrived == 0 && std::chrono::steady_clock::now() < deadline) {
            const auto times = block_times();
            if (times.size() == 16 && times[block] > sent) arrived = times[block];
            else std::this_thread::sleep_for(200us);
        }
        if (arrived == 0) {
            std::fprintf(stderr, "frame %d never reached the interface\n", i);
            return 1;
        }
        delays.push_back(static_cast<double>(arrived - sent) / 1e6);
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();
    const double load_cpu = test::cpu_seconds_of(pid) - cpu0;
    std::sort(delays.begin(), delays.end());
    std::printf("ArtDmx -> block at the interface over %d frames at 44 fps: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                frames, delays[delays.size() / 2], delays[delays.size() * 99 / 100], delays.back());
    std::printf("at 44 fps: bridge CPU %.2f ms per second\n", load_cpu / load_seconds * 1e3);
    run.write_stdin("q\n");
    run.wait(20s);
    return 0;
}
