// The real bridge through the virtual interface, under an Art-Net stream at
// 44 frames per second:
//   - the delay from the sender's sendto of an ArtDmx frame to the moment
//     the changed block reaches the interface (both on CLOCK_MONOTONIC; the
//     interface notes when each block arrived, and is asked once per frame,
//     after the fact, so that asking does not load the machine);
//   - the delay from an input frame given to the interface to its ArtDmx on
//     the wire (from the request to the simulator until the datagram is
//     received), and the part of it from the moment the interface queued
//     the report for reading (where a real interface's report would wait in
//     hidraw);
//   - CPU time: the whole bridge at idle and under the stream, and its main
//     thread (which receives the datagrams) per datagram received;
//   - optionally system calls per frame (strace -c), a stream of several
//     universes of which only one is the node's, stalled clients of the
//     status page's live stream, and a storm of ArtAddress from the
//     sender's host while the stream flows, each one changing what the
//     bridge keeps in its state directory;
//   - optionally the machine loaded meanwhile (stress-ng: CPU workers at
//     normal priority and a disk writer), with the benchmark and its virtual
//     interfaces, which stand for the console and the hardware, in
//     SCHED_FIFO above the bridge, and the bridge started at the normal
//     policy (real-time only if its options ask for it);
//   - optionally OLA's olad instead of the bridge, receiving the same
//     stream on its Art-Net input (with its own SCHED_FIFO option, or not):
//     the delay to a client registered for the universe over OLA's RPC;
//   - optionally P ports streaming at once (one universe each, every slot
//     changing in every frame; Art-Net, or sACN with --sacn): the delay over
//     all ports, and CPU per port-frame, threads and memory; with --olad,
//     olad taking the same P universes as sACN (its Art-Net plugin has four
//     ports), to a client registered for all of them.
// The bridge keeps its state in a directory of the benchmark's own
// (--state-dir, default one made in /var/tmp, which is on disk where /tmp
// may be memory), never the host's.
// Run as root, inside `unshare --net`; it makes its own namespaces and sends
// nothing outside them.
//
// With --record, a show records every port while the stream flows.
// Usage: bridge_latency BRIDGE WRAPPER [--frames N] [--universes U] [--http] [--record]
//                       [--stalled-clients K] [--syscalls] [--address-storm PER_SECOND]
//                       [--artsync PORTS] [--ports PORTS] [--load CPU_WORKERS]
//                       [--stand-ins-realtime PRIORITY] [--no-idle]
//                       [--olad [--olad-fifo PRIORITY]]
//                       [--state-dir DIR] [--bridge-option OPTION]...
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec.hpp"
#include "control.hpp"
#include "sacn/codec.hpp"
#include "http_client.hpp"
#include "netns_pair.hpp"
#include <nlohmann/json.hpp>
#include "process.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
namespace wire = artnet::wire;

constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 44);

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Options {
    std::string bridge, wrapper;
    int frames = 1000;
    int universes = 1;
    bool http = false;
    int stalled_clients = 0;
    bool syscalls = false;
    bool sacn = false;  // the stream as sACN (multicast, universe 1) instead of Art-Net
    int artsync_ports = 0;  // measure ArtSync's release over this many ports instead
    int address_storm = 0;  // ArtAddress per second while the stream flows
    bool record = false;    // a show recording every port while the stream flows
    int ports = 0;          // stream to this many ports at once instead
    int load_workers = 0;   // stress-ng CPU workers (and one disk writer) while measuring
    int stand_ins_realtime = 0;  // SCHED_FIFO priority of the benchmark and its interfaces; 0: normal
    bool idle = true;       // measure the bridge at rest first
    bool olad = false;      // OLA's olad and a client of it instead of the bridge
    int olad_fifo = 0;      // olad --scheduler-policy fifo at this priority; 0: not
    std::string state_dir;  // where the bridge keeps its state; empty: one made in /var/tmp
    std::vector<std::string> bridge_options;
};

// An sACN source in the peer's namespace: data packets for one universe,
// multicast on the peer's interface.
class SacnSender {
public:
    explicit SacnSender(const test::NetnsPair &net) {
        net.in_peer([&] {
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            in_addr interface{};
            inet_pton(AF_INET, test::kPeerAddress, &interface);
            setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        });
        header_.cid.bytes = {0xbe, 0x4c, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 1};
        header_.name = sacn::wire::source_name("bench");
        header_.universe = 1;
    }
    ~SacnSender() { close(fd_); }
    void send(const std::array<std::uint8_t, 512> &frame, std::uint16_t universe = 1) {
        header_.universe = universe;
        header_.sequence = sequences_[universe]++;
        const sacn::wire::View datagram = sacn::wire::encode_data(buffer_, header_, frame);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(sacn::wire::kUdpPort);
        group.sin_addr.s_addr = htonl(sacn::wire::multicast_group(header_.universe));
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
    }

private:
    int fd_ = -1;
    sacn::wire::DataHeader header_;
    sacn::wire::Buffer buffer_;
    std::map<std::uint16_t, std::uint8_t> sequences_;  // each universe counts its own
};

// ArtAddress from the sender's host at a steady rate, each one giving the
// root node the other of two short names, so that every one changes what
// the bridge keeps.
class AddressStorm {
public:
    AddressStorm(const test::PeerSocket &peer, int per_second)
        : thread_([this, &peer, per_second] { send(peer, per_second); }) {}
    ~AddressStorm() {
        stopping_ = true;
        thread_.join();
    }
    AddressStorm(const AddressStorm &) = delete;
    AddressStorm &operator=(const AddressStorm &) = delete;
    long sent() const { return sent_; }

private:
    void send(const test::PeerSocket &peer, int per_second) {
        const auto period = std::chrono::nanoseconds(1'000'000'000 / per_second);
        auto next = std::chrono::steady_clock::now();
        while (!stopping_) {
            wire::Address address;
            address.set_short_name = true;
            std::snprintf(address.short_name.data(), address.short_name.size(), "storm %ld", sent_ % 2);
            peer.send_to(test::kNodeAddress, wire::encode_address(address));
            ++sent_;
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

// The kind of file system a directory is on, as statfs tells it.
std::string file_system_of(const std::string &directory) {
    struct statfs about {};
    if (statfs(directory.c_str(), &about) != 0) return "unknown";
    switch (static_cast<unsigned long>(about.f_type)) {
        case 0xEF53: return "ext4";
        case 0x01021994: return "tmpfs";
        case 0x58465342: return "xfs";
        case 0x9123683E: return "btrfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(about.f_type));
            return hex;
        }
    }
}

// The machine kept busy while it lives: stress-ng's CPU workers (at the
// normal policy, whatever the benchmark's) and one worker writing to disk
// in the state directory's file system; ended with it, or by its own
// time limit.
class Load {
public:
    Load(int workers, const std::string &directory, std::chrono::seconds limit)
        : process_({"chrt", "--other", "0", "stress-ng", "--cpu", std::to_string(workers), "--hdd", "1",
                    "--hdd-bytes", "64M", "--temp-path", directory, "--timeout", std::to_string(limit.count()) + "s",
                    "--quiet"}) {
        std::this_thread::sleep_for(2s);  // its workers run
        std::printf("under load: stress-ng --cpu %d --hdd 1 (normal policy)\n", workers);
    }
    ~Load() {
        kill(process_.pid(), SIGTERM);
        process_.wait(20s);
    }

private:
    test::Process process_;
};

// Resident memory of a process, in KiB (VmRSS).
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// olad's configuration for the side-by-side run: its Art-Net plugin alone,
// on the node's address (every other plugin of OLA 0.10.9 off: nothing may
// touch USB, serial ports or another protocol), in a directory its account
// owns. Removed with it. For many universes (sacn_ports > 0) its E1.31
// plugin alone instead, with that many input ports: OLA 0.10.9's Art-Net
// plugin has four.
class OladConfig {
public:
    explicit OladConfig(int sacn_ports) {
        char name[] = "/tmp/corvane-bench-olad-XXXXXX";
        dir_ = mkdtemp(name) != nullptr ? name : "";
        for (const char *plugin : {"dummy", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst", "opendmx",
                                   "openpixelcontrol", "osc", "pathport", "renard", "sandnet", "shownet", "spi",
                                   "stageprofi", "uartdmx", "usbdmx", "usbserial"}) {
            write("ola-" + std::string(plugin) + ".conf", "enabled = false\n");
        }
        const std::string address = std::string("ip = ") + test::kNodeAddress + "\n";
        if (sacn_ports > 0) {
            write("ola-artnet.conf", "enabled = false\n");
            write("ola-e131.conf", "enabled = true\n" + address + "input_ports = " + std::to_string(sacn_ports) +
                                       "\noutput_ports = 0\n");
        } else {
            write("ola-artnet.conf", "enabled = true\n" + address + "net = 0\nsubnet = 0\n");
            write("ola-e131.conf", "enabled = false\n");
        }
        const passwd *account = getpwnam("olad");
        const group *group = getgrnam("olad");
        ok_ = account != nullptr && group != nullptr;
        for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
            ok_ = ok_ && chown(entry.path().c_str(), account->pw_uid, group->gr_gid) == 0;
        }
        ok_ = ok_ && chown(dir_.c_str(), account->pw_uid, group->gr_gid) == 0;
    }
    ~OladConfig() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool ok() const { return ok_; }
    const std::string &dir() const { return dir_; }

private:
    void write(const std::string &name, const std::string &text) {
        std::ofstream file(dir_ + "/" + name);
        file << text;
    }
    std::string dir_;
    bool ok_ = false;
};

// CPU seconds of one thread (the first field of its schedstat).
double thread_cpu_seconds(pid_t pid, pid_t tid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    double on_cpu_ns = 0;
    stat >> on_cpu_ns;
    return on_cpu_ns / 1e9;
}

// CPU seconds of each of the process's threads, summed by thread name.
std::map<std::string, double> cpu_by_thread(pid_t pid) {
    std::map<std::string, double> seconds;
    for (pid_t tid : test::threads_of(pid)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
        std::string name;
        std::getline(comm, name);
        seconds[tid == pid ? "main" : name] += thread_cpu_seconds(pid, tid);
    }
    return seconds;
}

// "main 1.20, corvane-link 3.40": ms per second of each thread name over a
// span that began with the snapshot before.
std::string per_thread(const std::map<std::string, double> &before, const std::map<std::string, double> &after,
                       double span_seconds) {
    std::string text;
    for (const auto &[name, seconds] : after) {
        const auto was = before.find(name);
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(),
                      (seconds - (was == before.end() ? 0.0 : was->second)) / span_seconds * 1e3);
        text += part;
    }
    return text;
}

struct Percentiles {
    double p50, p99, max;
};

Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 99 / 100], values.back()};
}

// A client of the status page's stream that never reads.
int stalled_stream(const test::NetnsPair &net) {
    int fd = -1;
    net.in_node([&] { fd = test::stalled_http_client("127.0.0.1", 8080, "/api/stream"); });
    return fd;
}

// The total of strace -c's summary.
long strace_total(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    long calls = -1;
    while (std::getline(file, line)) {
        if (line.find(" total") == std::string::npos) continue;
        std::istringstream words(line);
        double percent, seconds;
        long usecs;
        if (words >> percent >> seconds >> usecs >> calls) return calls;
    }
    return calls;
}

class Bench {
public:
    explicit Bench(const Options &options) : options_(options), peer_(net_, test::kPeerAddress),
                                             listener_(net_, test::kBroadcastAddress),
                                             simulator_("bench", net_.node_ns()),
                                             olad_config_(options.olad ? options.ports : 0) {}
    ~Bench() {
        std::error_code ignored;
        if (made_state_dir_) std::filesystem::remove_all(state_dir_, ignored);
    }

    bool start() {
        if (options_.olad) return start_olad();
        std::vector<std::string> argv{"ip", "netns", "exec", net_.node_ns(), options_.wrapper, "--name", "bench"};
        const int interfaces = std::max({1, options_.artsync_ports, options_.ports});
        for (int d = 0; d < interfaces; ++d) {
            argv.insert(argv.end(), {"--device", "04b4:0f1f:" + serial_of(d)});
        }
        argv.push_back("--");
        // The bridge itself starts at the normal policy, whatever the benchmark's.
        if (options_.stand_ins_realtime > 0) argv.insert(argv.end(), {"chrt", "--other", "0"});
        argv.push_back(options_.bridge);
        argv.insert(argv.end(), options_.bridge_options.begin(), options_.bridge_options.end());
        if (options_.sacn && options_.ports == 0) {
            argv.insert(argv.end(), {"--sacn-output-universe", "1", "--output-universe", "off"});
        }
        if (options_.artsync_ports > 0) {
            config_ = std::make_unique<test::TextFile>(artsync_config(options_.artsync_ports));
            argv.insert(argv.end(), {"--config", config_->path()});
        }
        if (options_.ports > 0) {
            config_ = std::make_unique<test::TextFile>(ports_config(options_.ports, options_.sacn));
            argv.insert(argv.end(), {"--config", config_->path()});
        }
        if (options_.http) argv.insert(argv.end(), {"--http", "127.0.0.1:8080"});
        argv.insert(argv.end(), {"--state-dir", state_dir()});
        run_ = std::make_unique<test::Process>(argv);
        if (!listener_.receive_until([](const test::Received &r) { return wire::opcode_of(r.bytes) == wire::kOpPollReply; })) {
            std::fprintf(stderr, "the bridge did not start: %s\n", run_->err().c_str());
            return false;
        }
        pid_ = test::descendant_running(run_->pid(), options_.bridge);
        return pid_ > 0;
    }

    void idle() {
        std::this_thread::sleep_for(4s);  // past the start and the failsafe's first loss time
        const double cpu0 = test::cpu_seconds_of(pid_);
        const std::uint64_t wakeups0 = test::wakeups_of(pid_);
        const auto threads0 = cpu_by_thread(pid_);
        std::this_thread::sleep_for(10s);
        std::printf("idle: bridge CPU %.3f ms per second, %.1f wake-ups per second (%d threads: %s)\n",
                    (test::cpu_seconds_of(pid_) - cpu0) / 10 * 1e3,
                    static_cast<double>(test::wakeups_of(pid_) - wakeups0) / 10, test::thread_count_of(pid_),
                    per_thread(threads0, cpu_by_thread(pid_), 10).c_str());
    }

    // ArtSync: frames for every port, then the ArtSync; how far apart the
    // ports' interfaces got their first changed block.
    bool artsync(int rounds) {
        std::vector<double> spreads;
        std::array<std::uint8_t, 512> frame{};
        const int ports = options_.artsync_ports;
        for (int round = 0; round < rounds; ++round) {
            frame[0] = static_cast<std::uint8_t>(round % 255 + 1);
            for (int p = 0; p < ports; ++p) {
                peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, static_cast<std::uint16_t>(p), frame));
            }
            peer_.send_to(test::kNodeAddress, wire::encode_sync());
            std::vector<std::int64_t> arrived;
            for (int p = 0; p < ports; ++p) {
                std::int64_t at = 0;
                for (int tries = 0; tries < 2000; ++tries) {
                    const auto state = simulator_.state("#" + std::to_string(p));
                    if (state && state->frame[0] == frame[0]) {
                        at = state->block_times[0];
                        break;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                if (at == 0) {
                    std::fprintf(stderr, "round %d never reached port %d\n", round, p + 1);
                    return false;
                }
                arrived.push_back(at);
            }
            // The first round switches the node to synchronous output: not measured.
            if (round > 0) {
                const auto [first, last] = std::minmax_element(arrived.begin(), arrived.end());
                spreads.push_back(static_cast<double>(*last - *first) / 1e6);
            }
            std::this_thread::sleep_until(std::chrono::steady_clock::now() + kPeriod);
        }
        const Percentiles p = percentiles(spreads);
        std::printf("ArtSync over %d ports, %d releases: first block of the last port after the first port's: "
                    "p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                    ports, rounds - 1, p.p50, p.p99, p.max);
        return true;
    }

    // A show recording every port while the stream flows (the shows' API).
    // A change needs the login: the bridge's password is set beside it, then a session.
    bool record() {
        test::Process setter({options_.bridge, "--state-dir", state_dir(), "--set-password"});
        setter.write_stdin("bench password\n");
        setter.close_stdin();
        if (setter.wait(60s) != 0) {
            std::fprintf(stderr, "the password was not set: %s\n", setter.err().c_str());
            return false;
        }
        const std::string base = "http://127.0.0.1:8080";
        std::optional<test::HttpResponse> login, response;
        test::HttpCall login_call;
        login_call.method = "POST";
        login_call.url = base + "/api/login";
        login_call.body = "{\"password\":\"bench password\"}";
        login_call.headers = {"Content-Type: application/json"};
        net_.in_node([&] { login = test::http_call(login_call); });
        if (!login || login->status != 200) {
            std::fprintf(stderr, "the login failed: %s\n", login ? login->body.c_str() : "no answer");
            return false;
        }
        const std::string cookie = login->header("set-cookie");
        const auto token = nlohmann::json::parse(login->body)["token"].get<std::string>();
        test::HttpCall record_call;
        record_call.method = "POST";
        record_call.url = base + "/api/shows/bench/record";
        record_call.headers = {"Cookie: " + cookie.substr(0, cookie.find(';')), "X-CSRF-Token: " + token, "Origin: " + base};
        net_.in_node([&] { response = test::http_call(record_call); });
        if (!response || response->status != 200) {
            std::fprintf(stderr, "the recording did not start: %s\n", response ? response->body.c_str() : "no answer");
            return false;
        }
        std::printf("recording a show of every port while the stream flows\n");
        return true;
    }

    // P ports at 44 fps, every slot of every port changing in each frame:
    // each period the sender sends every port's ArtDmx, then asks one port
    // (in turn) when the frame's first block reached its interface.
    bool ports_stream(int frames) {
        const int ports = options_.ports;
        std::vector<double> delays;
        std::vector<std::int64_t> sent_at(static_cast<std::size_t>(ports), 0);
        std::array<std::uint8_t, 512> frame{};
        if (options_.sacn && !sacn_) sacn_ = std::make_unique<SacnSender>(net_);
        const auto send_all = [&](int i) {
            frame.fill(static_cast<std::uint8_t>(i % 255 + 1));
            for (int p = 0; p < ports; ++p) {
                sent_at[static_cast<std::size_t>(p)] = monotonic_ns();
                if (options_.sacn) {
                    sacn_->send(frame, static_cast<std::uint16_t>(p + 1));
                } else {
                    peer_.send_to(test::kNodeAddress, wire::encode_dmx(static_cast<std::uint8_t>(i % 255 + 1), 0,
                                                                      port_universe(p), frame));
                }
            }
        };
        // At least a second to settle, not measured, and until every port
        // outputs the stream (an sACN source is taken after its sampling period).
        auto next = std::chrono::steady_clock::now();
        int settle = 0;
        for (bool all = false; settle < 44 || !all; ++settle) {
            if (settle == 44 * 15) {
                std::fprintf(stderr, "the stream never reached every port\n");
                return false;
            }
            send_all(settle);
            next += kPeriod;
            std::this_thread::sleep_until(next);
            all = true;
            for (int p = 0; p < ports && all; ++p) {
                const auto state = simulator_.state("#" + std::to_string(p));
                all = state && state->frame[0] == frame[0];
            }
        }
        const double cpu0 = test::cpu_seconds_of(pid_);
        const auto threads0 = cpu_by_thread(pid_);
        const auto start = std::chrono::steady_clock::now();
        next = start;
        for (int i = 0; i < frames; ++i) {
            send_all(settle + i);
            next += kPeriod;
            std::this_thread::sleep_until(next);
            const int p = i % ports;
            const std::string device = "#" + std::to_string(p);
            std::int64_t arrived = 0;
            for (int tries = 0; tries < 1000; ++tries) {
                const auto state = simulator_.state(device);
                if (!state || state->block_times.size() != 16) return false;
                if (state->frame[0] == frame[0]) {
                    arrived = state->block_times[0];
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            if (arrived <= sent_at[static_cast<std::size_t>(p)]) {
                std::fprintf(stderr, "frame %d never reached port %d\n", i, p + 1);
                return false;
            }
            delays.push_back(static_cast<double>(arrived - sent_at[static_cast<std::size_t>(p)]) / 1e6);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = test::cpu_seconds_of(pid_) - cpu0;
        const Percentiles p = percentiles(delays);
        std::printf("%d ports at 44 fps, %d frames each (%d sampled, ports in turn): %s -> first block at the "
                    "interface p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                    ports, frames, frames, options_.sacn ? "sACN" : "ArtDmx", p.p50, p.p99, p.max);
        std::printf("%d ports: bridge CPU %.2f ms per second, %.2f us per port-frame; %d threads; RSS %.1f MiB (%s)\n",
                    ports, cpu / seconds * 1e3, cpu / (static_cast<double>(frames) * ports) * 1e6,
                    test::thread_count_of(pid_), static_cast<double>(rss_kib(pid_)) / 1024,
                    per_thread(threads0, cpu_by_thread(pid_), seconds).c_str());
        return true;
    }

    // olad in the node's namespace, as its own account (it refuses root),
    // started at the normal policy and given CAP_SYS_NICE for its own
    // --scheduler-policy; its Art-Net input port 0 patched to OLA universe 1,
    // which OLA gives the Art-Net universe 0.0.1, and a client registered
    // for that universe. With --ports P, its E1.31 input ports 0 to P - 1
    // patched to OLA universes 1 to P (sACN universes 1 to P), and the
    // client registered for all of them.
    static constexpr std::uint16_t kOladUniverse = 1;
    bool start_olad() {
        if (!olad_config_.ok()) {
            std::fprintf(stderr, "no olad account, or its configuration cannot be written\n");
            return false;
        }
        if (options_.ports > 0) {
            // olad joins every universe's group on one socket: more than the
            // 20 a socket may join by default needs a higher limit (only in
            // the benchmark's namespace).
            test::Process limit({"ip", "netns", "exec", net_.node_ns(), "sysctl", "-q", "-w",
                                 "net.ipv4.igmp_max_memberships=" + std::to_string(std::max(20, options_.ports))});
            if (limit.wait(20s) != 0) {
                std::fprintf(stderr, "cannot raise the namespace's multicast limit: %s\n", limit.err().c_str());
                return false;
            }
        }
        std::vector<std::string> argv{"ip", "netns", "exec", net_.node_ns(), "chrt", "--other", "0", "setpriv",
                                      "--reuid=olad", "--regid=olad", "--init-groups", "--inh-caps=+sys_nice",
                                      "--ambient-caps=+sys_nice", "olad", "--config-dir", olad_config_.dir(),
                                      "--rpc-port", "9010", "--http-port", "9090", "--no-register-with-dns-sd",
                                      "--no-http-quit", "--log-level", "2"};
        if (options_.olad_fifo > 0) {
            argv.insert(argv.end(), {"--scheduler-policy", "fifo", "--scheduler-priority", std::to_string(options_.olad_fifo)});
        }
        run_ = std::make_unique<test::Process>(argv);
        std::string device;
        for (int tries = 0; tries < 2000 && device.empty(); ++tries) {
            if (!run_->running()) break;
            std::optional<test::HttpResponse> response;
            net_.in_node([&] { response = test::http_request("GET", "http://127.0.0.1:9090/json/get_ports", "", 2); });
            if (response && response->status == 200) {
                const char *plugin = options_.ports > 0 ? "E1.31" : "ArtNet";
                for (const auto &port : nlohmann::json::parse(response->body)) {
                    const std::string id = port["id"];
                    if (port["device"].get<std::string>().find(plugin) != std::string::npos) device = id.substr(0, id.find('-'));
                }
            }
            if (device.empty()) std::this_thread::sleep_for(10ms);
        }
        if (device.empty()) {
            std::fprintf(stderr, "olad did not start with its Art-Net device: %s\n", run_->err().c_str());
            return false;
        }
        const int universes = std::max(1, options_.ports);
        std::vector<std::string> client{"ip", "netns", "exec", net_.node_ns(), "/usr/bin/python3", OLAD_CLIENT_PATH};
        for (int u = 0; u < universes; ++u) {
            const std::string universe = std::to_string(kOladUniverse + u);
            test::Process patch({"ip", "netns", "exec", net_.node_ns(), "ola_patch", "-i", "-d", device, "-p",
                                std::to_string(u), "-u", universe});
            if (patch.wait(20s) != 0) {
                std::fprintf(stderr, "ola_patch failed: %s\n", patch.err().c_str());
                return false;
            }
            client.push_back(universe);
        }
        // The client stands for olad's output, as the virtual interface does
        // for the bridge's: it runs at the stand-ins' policy.
        client_ = std::make_unique<test::Process>(client);
        if (!client_->wait_for_output("ready\n", 20s)) {
            std::fprintf(stderr, "the OLA client did not register: %s\n", client_->err().c_str());
            return false;
        }
        pid_ = test::descendant_running(run_->pid(), "/usr/bin/olad");
        int fifo = 0;
        for (const pid_t thread : test::threads_of(pid_)) fifo += sched_getscheduler(thread) == SCHED_FIFO;
        std::printf("olad%s, its %s to a client registered for %s; %d of its %d threads in SCHED_FIFO\n",
                    options_.olad_fifo > 0 ? (" --scheduler-policy fifo --scheduler-priority " +
                                              std::to_string(options_.olad_fifo)).c_str() : "",
                    options_.ports > 0 ? "E1.31 inputs" : "Art-Net input", options_.ports > 0 ? "them" : "the universe",
                    fifo, test::thread_count_of(pid_));
        return pid_ > 0;
    }

    // ArtDmx at 44 fps, slot 1 changing in every frame: from the sendto to
    // the moment olad's client got the frame.
    bool olad_stream(int frames) {
        std::array<std::uint8_t, 512> frame{};
        std::vector<double> delays;
        std::size_t read_to = client_->out().size();
        const double cpu0 = test::cpu_seconds_of(pid_);
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        for (int i = 0; i < frames; ++i) {
            frame.fill(static_cast<std::uint8_t>(i % 255 + 1));
            const std::int64_t sent_at = monotonic_ns();
            peer_.send_to(test::kNodeAddress,
                          wire::encode_dmx(static_cast<std::uint8_t>(i % 255 + 1), 0, kOladUniverse, frame));
            next += kPeriod;
            std::this_thread::sleep_until(next);
            std::int64_t arrived = 0;
            for (int tries = 0; arrived == 0 && tries < 1000; ++tries) {
                const std::string out = client_->out();
                std::size_t line_end;
                while ((line_end = out.find('\n', read_to)) != std::string::npos) {
                    std::istringstream line(out.substr(read_to, line_end - read_to));
                    read_to = line_end + 1;
                    std::int64_t at = 0;
                    int value = -1;
                    if (line >> at >> value && value == frame[0]) arrived = at;
                }
                if (arrived == 0) std::this_thread::sleep_for(1ms);
            }
            if (arrived <= sent_at) {
                std::fprintf(stderr, "frame %d never reached olad's client: %s%s\n", i, client_->out().c_str(),
                             run_->err().c_str());
                return false;
            }
            delays.push_back(static_cast<double>(arrived - sent_at) / 1e6);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = test::cpu_seconds_of(pid_) - cpu0;
        const Percentiles p = percentiles(delays);
        std::printf("ArtDmx -> olad's client over %d frames at 44 fps: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", frames,
                    p.p50, p.p99, p.max);
        std::printf("at 44 fps: olad CPU %.2f ms per second, %.1f us per universe-frame\n", cpu / seconds * 1e3,
                    cpu / frames * 1e6);
        return true;
    }

    // P universes of sACN at 44 fps into olad, every slot changing in each
    // frame (slots 0 and 1 count the frames, so that the client, told the
    // count, reports only the universe the frame samples: the ports in turn,
    // as ports_stream does). From the sendto of the frame's datagram for the
    // universe sampled to the moment olad's client got it.
    bool olad_ports_stream(int frames) {
        const int ports = options_.ports;
        if (!sacn_) sacn_ = std::make_unique<SacnSender>(net_);
        std::vector<std::int64_t> sent_at(static_cast<std::size_t>(ports), 0);
        std::array<std::uint8_t, 512> frame{};
        const auto send_all = [&](int i) {
            frame.fill(static_cast<std::uint8_t>(i % 255 + 1));
            frame[1] = static_cast<std::uint8_t>(i / 255);
            for (int p = 0; p < ports; ++p) {
                sent_at[static_cast<std::size_t>(p)] = monotonic_ns();
                sacn_->send(frame, static_cast<std::uint16_t>(kOladUniverse + p));
            }
        };
        // One line of the client: when a frame of a universe arrived, and its first slot.
        struct Arrival {
            std::int64_t at = 0;
            int value = -1, universe = -1;
        };
        std::size_t read_to = client_->out().size();
        const auto next_arrival = [&](Arrival &arrival) {
            const std::string out = client_->out();
            const std::size_t line_end = out.find('\n', read_to);
            if (line_end == std::string::npos) return false;
            std::istringstream line(out.substr(read_to, line_end - read_to));
            read_to = line_end + 1;
            arrival = Arrival{};
            line >> arrival.at >> arrival.value >> arrival.universe;
            return true;
        };
        // At least a second to settle, not measured, and until every universe reached the client.
        auto next = std::chrono::steady_clock::now();
        std::vector<bool> reached(static_cast<std::size_t>(ports), false);
        int settle = 0;
        for (; settle < 44 || std::count(reached.begin(), reached.end(), true) < ports; ++settle) {
            if (settle == 44 * 15) {
                std::fprintf(stderr, "the stream never reached olad's client on every universe: %s\n",
                             run_->err().c_str());
                return false;
            }
            send_all(settle);
            next += kPeriod;
            std::this_thread::sleep_until(next);
            for (Arrival arrival; next_arrival(arrival);) {
                const int p = arrival.universe - kOladUniverse;
                if (p >= 0 && p < ports) reached[static_cast<std::size_t>(p)] = true;
            }
        }
        std::vector<double> delays;
        const double cpu0 = test::cpu_seconds_of(pid_);
        const auto start = std::chrono::steady_clock::now();
        next = start;
        for (int i = settle; i < settle + frames; ++i) {
            send_all(i);
            next += kPeriod;
            std::this_thread::sleep_until(next);
            const int p = i % ports;
            std::int64_t arrived = 0;
            for (int tries = 0; arrived == 0 && tries < 1000; ++tries) {
                Arrival arrival;
                while (arrived == 0 && next_arrival(arrival)) {
                    if (arrival.universe == kOladUniverse + p && arrival.value == frame[0]) arrived = arrival.at;
                }
                if (arrived == 0) std::this_thread::sleep_for(1ms);
            }
            if (arrived <= sent_at[static_cast<std::size_t>(p)]) {
                std::fprintf(stderr, "frame %d never reached olad's client on universe %d: %s\n", i,
                             kOladUniverse + p, run_->err().c_str());
                return false;
            }
            delays.push_back(static_cast<double>(arrived - sent_at[static_cast<std::size_t>(p)]) / 1e6);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = test::cpu_seconds_of(pid_) - cpu0;
        const Percentiles p = percentiles(delays);
        std::printf("%d universes of sACN at 44 fps into olad, %d frames each (%d sampled, universes in turn): sACN -> "
                    "olad's client p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                    ports, frames, frames, p.p50, p.p99, p.max);
        std::printf("%d universes: olad CPU %.2f ms per second, %.2f us per universe-frame; %d threads; RSS %.1f MiB\n",
                    ports, cpu / seconds * 1e3, cpu / (static_cast<double>(frames) * ports) * 1e6,
                    test::thread_count_of(pid_), static_cast<double>(rss_kib(pid_)) / 1024);
        return true;
    }

    void stop_olad() {
        client_.reset();
        kill(run_->pid(), SIGTERM);
        run_->wait(20s);
    }

    void stall_clients() {
        for (int i = 0; i < options_.stalled_clients; ++i) stalled_.push_back(stalled_stream(net_));
        std::this_thread::sleep_for(2s);  // their buffers fill up
        std::printf("%d clients of the live stream that never read\n", options_.stalled_clients);
    }

    bool stream(int frames, bool report) {
        if (options_.sacn && !sacn_ready()) return false;
        std::array<std::uint8_t, 512> frame{};
        std::vector<wire::Bytes> others;
        for (int u = 1; u < options_.universes; ++u) {
            // Universes of other nodes: 16 and up, never this node's 0 or 1.
            others.push_back(wire::encode_dmx(1, 0, static_cast<std::uint16_t>(15 + u), wire::Bytes(512, 0x40)));
        }
        std::vector<double> delays;
        const double cpu0 = test::cpu_seconds_of(pid_), main0 = thread_cpu_seconds(pid_, pid_);
        const auto threads0 = cpu_by_thread(pid_);
        std::unique_ptr<AddressStorm> storm;
        if (report && options_.address_storm > 0) storm = std::make_unique<AddressStorm>(peer_, options_.address_storm);
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        std::int64_t sent_at = 0;
        std::size_t pending_block = 0;
        for (int i = 0; i <= frames; ++i) {
            if (i > 0) {
                // The block of the frame before arrived by now, or is late.
                const auto state = simulator_.state("#0");
                if (!state || state->block_times.size() != 16) return false;
                std::int64_t arrived = state->block_times[pending_block];
                for (int tries = 0; arrived <= sent_at && tries < 1000; ++tries) {
                    std::this_thread::sleep_for(1ms);
                    arrived = simulator_.state("#0")->block_times[pending_block];
                }
                if (arrived <= sent_at) {
                    std::fprintf(stderr, "frame %d never reached the interface\n", i - 1);
                    return false;
                }
                delays.push_back(static_cast<double>(arrived - sent_at) / 1e6);
            }
            if (i == frames) break;
            for (const wire::Bytes &other : others) peer_.send_to(test::kNodeAddress, other);
            pending_block = static_cast<std::size_t>(i) % 16;
            frame[pending_block * 32 + static_cast<std::size_t>(i) % 32] += 1;
            sent_at = monotonic_ns();
            if (options_.sacn) {
                sacn_->send(frame);
            } else {
                peer_.send_to(test::kNodeAddress, wire::encode_dmx(static_cast<std::uint8_t>(i % 255 + 1), 0, 0, frame));
            }
            next += kPeriod;
            std::this_thread::sleep_until(next);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = test::cpu_seconds_of(pid_) - cpu0, main_cpu = thread_cpu_seconds(pid_, pid_) - main0;
        const auto threads = cpu_by_thread(pid_);
        const long storm_sent = storm ? storm->sent() : 0;
        storm.reset();
        if (!report) return true;
        if (storm_sent > 0) {
            std::printf("with %ld ArtAddress from the sender's host (%.0f per second), each changing the root's "
                        "short name; state directory %s (%s)\n",
                        storm_sent, static_cast<double>(storm_sent) / seconds, state_dir().c_str(),
                        file_system_of(state_dir()).c_str());
        }
        const Percentiles p = percentiles(delays);
        std::printf("%s -> block at the interface over %d frames at 44 fps (%d universe%s): "
                    "p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                    options_.sacn ? "sACN" : "ArtDmx", frames, options_.universes, options_.universes == 1 ? "" : "s",
                    p.p50, p.p99, p.max);
        std::printf("at 44 fps: bridge CPU %.2f ms per second (%s); main thread %.1f us per datagram received\n",
                    cpu / seconds * 1e3, per_thread(threads0, threads, seconds).c_str(),
                    main_cpu / (frames * options_.universes) * 1e6);
        return true;
    }

    bool input(int changes) {
        std::array<std::uint8_t, 512> frame{};
        std::vector<double> delays, from_queue;
        listener_.drain();
        for (int i = 0; i < changes; ++i) {
            frame[static_cast<std::size_t>(i) % 512] = static_cast<std::uint8_t>(i % 255 + 1);
            const std::uint8_t expected = frame[static_cast<std::size_t>(i) % 512];
            const std::int64_t asked = monotonic_ns();
            if (!simulator_.input("#0", frame)) return false;
            const auto dmx = listener_.receive_until([&](const test::Received &r) {
                const auto packet = wire::decode_dmx(r.bytes);
                return packet && packet->port_address == 1 && packet->data.size() == 512 &&
                       packet->data[static_cast<std::size_t>(i) % 512] == expected;
            });
            if (!dmx) {
                std::fprintf(stderr, "input %d never reached the network\n", i);
                return false;
            }
            const std::int64_t received = monotonic_ns();
            delays.push_back(static_cast<double>(received - asked) / 1e6);
            const auto state = simulator_.state("#0");
            if (state && state->input_time > asked) {
                from_queue.push_back(static_cast<double>(received - state->input_time) / 1e6);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(7 + i % 17));  // lands anywhere in a cycle
        }
        const Percentiles p = percentiles(delays);
        std::printf("input -> ArtDmx on the wire over %d changes: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", changes,
                    p.p50, p.p99, p.max);
        if (!from_queue.empty()) {
            const Percentiles q = percentiles(from_queue);
            std::printf("  of which from the report queued for reading: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", q.p50,
                        q.p99, q.max);
        }
        return true;
    }

    bool syscalls() {
        const std::string out = "/tmp/corvane-bench-strace-" + std::to_string(getpid());
        test::Process strace({"strace", "-f", "-c", "-q", "-o", out, "-p", std::to_string(pid_)});
        std::this_thread::sleep_for(1s);  // attached to every thread
        const int frames = 440;
        if (!stream(frames, false)) return false;
        kill(strace.pid(), SIGINT);
        strace.wait(20s);
        const long calls = strace_total(out);
        std::remove(out.c_str());
        std::printf("system calls per frame (whole process, %d frames at 44 fps): %.1f\n", frames,
                    calls < 0 ? -1.0 : static_cast<double>(calls) / frames);
        return true;
    }

    void stop() {
        for (int fd : stalled_) close(fd);
        run_->write_stdin("q\n");
        run_->wait(20s);
    }

    const std::string &state_dir() {
        if (state_dir_.empty()) {
            if (!options_.state_dir.empty()) {
                state_dir_ = options_.state_dir;
            } else {
                char name[] = "/var/tmp/corvane-bench-state-XXXXXX";
                state_dir_ = mkdtemp(name) != nullptr ? name : "/var/tmp/corvane-bench-state";
                made_state_dir_ = true;
            }
        }
        return state_dir_;
    }

private:
    // The ports of an ArtSync run: universes 0.0.0 up, no input.
    static std::string artsync_config(int ports) {
        std::string text = "quiet = yes\n";
        for (int p = 0; p < ports; ++p) {
            text += "[port]\noutput-universe = " + std::to_string(p) + "\ninput-universe = off\n";
        }
        return text;
    }

    // Port p of a many-port run: Art-Net 0.p.0 out of its interface, its
    // input to 0.p.1 (a worker and a reader per link), each port a Sub-Net
    // of its own, Nets 0 and 1 past 16 ports.
    static std::uint16_t port_universe(int p) { return static_cast<std::uint16_t>((p / 16) << 8 | (p % 16) << 4); }
    // Interface d's serial; port p of a many-port run names interface p, which
    // the simulator calls #p (the bus may list them in another order).
    static std::string serial_of(int d) { return "BENCHINTERFACE" + std::string(d < 10 ? "0" : "") + std::to_string(d); }
    // With sACN, port p takes sACN universe p + 1 instead of its Art-Net universe.
    static std::string ports_config(int ports, bool sacn) {
        std::string text = "quiet = yes\n";
        for (int p = 0; p < ports; ++p) {
            text += "[port]\nserial = " + serial_of(p) + "\n";
            text += sacn ? "output-universe = off\nsacn-output-universe = " + std::to_string(p + 1)
                         : "output-universe = " + std::to_string(port_universe(p));
            text += "\ninput-universe = " + std::to_string(port_universe(p) + 1) + "\n";
        }
        return text;
    }

    // The bridge takes an sACN source once its sampling period has passed:
    // one frame that arrives is the sign.
    bool sacn_ready() {
        if (!sacn_) sacn_ = std::make_unique<SacnSender>(net_);
        std::array<std::uint8_t, 512> probe{};
        probe[511] = 0x5A;
        for (int tries = 0; tries < 5000; ++tries) {
            if (tries % 20 == 0) sacn_->send(probe);
            const auto state = simulator_.state("#0");
            if (state && state->frame[511] == 0x5A) return true;
            std::this_thread::sleep_for(1ms);
        }
        std::fprintf(stderr, "sACN never reached the interface\n");
        return false;
    }

    const Options &options_;
    test::NetnsPair net_;
    test::PeerSocket peer_;
    test::PeerSocket listener_;
    vif::Control simulator_;
    OladConfig olad_config_;
    std::unique_ptr<test::Process> run_;
    std::unique_ptr<test::Process> client_;
    pid_t pid_ = -1;
    std::vector<int> stalled_;
    std::unique_ptr<SacnSender> sacn_;
    std::unique_ptr<test::TextFile> config_;
    std::string state_dir_;
    bool made_state_dir_ = false;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bridge_latency BRIDGE WRAPPER [--frames N] [--universes U] [--http] [--record] "
                     "[--stalled-clients K] [--syscalls] [--sacn] [--artsync PORTS] [--ports PORTS] "
                     "[--address-storm PER_SECOND] [--load CPU_WORKERS] [--stand-ins-realtime PRIORITY] [--no-idle] "
                     "[--olad [--olad-fifo PRIORITY]] "
                     "[--state-dir DIR] [--bridge-option OPTION]...\n");
        return 2;
    }
    Options options;
    char resolved[4096];
    options.bridge = realpath(argv[1], resolved) ? resolved : argv[1];
    options.wrapper = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const auto value = [&] { return i + 1 < argc ? argv[++i] : "0"; };
        if (option == "--frames") options.frames = std::atoi(value());
        else if (option == "--universes") options.universes = std::max(1, std::atoi(value()));
        else if (option == "--http") options.http = true;
        else if (option == "--stalled-clients") options.stalled_clients = std::atoi(value());
        else if (option == "--syscalls") options.syscalls = true;
        else if (option == "--bridge-option") options.bridge_options.push_back(value());
        else if (option == "--sacn") options.sacn = true;
        else if (option == "--artsync") options.artsync_ports = std::max(2, std::atoi(value()));
        else if (option == "--ports") options.ports = std::max(1, std::atoi(value()));
        else if (option == "--address-storm") options.address_storm = std::max(1, std::atoi(value()));
        else if (option == "--load") options.load_workers = std::max(1, std::atoi(value()));
        else if (option == "--stand-ins-realtime") options.stand_ins_realtime = std::max(1, std::atoi(value()));
        else if (option == "--no-idle") options.idle = false;
        else if (option == "--olad") options.olad = true;
        else if (option == "--olad-fifo") options.olad_fifo = std::max(1, std::atoi(value()));
        else if (option == "--state-dir") options.state_dir = value();
        else if (option == "--record") options.record = true;
    }
    if (options.stalled_clients > 0 || options.record) options.http = true;
    if (options.stand_ins_realtime > 0) {
        // The sender and the virtual interfaces stand for a console and
        // hardware, which a loaded bridge host does not slow down.
        const sched_param parameters{.sched_priority = options.stand_ins_realtime};
        if (sched_setscheduler(0, SCHED_FIFO, &parameters) != 0) {
            std::perror("SCHED_FIFO for the benchmark");
            return 1;
        }
        std::printf("the benchmark and its virtual interfaces in SCHED_FIFO at %d; the bridge started at the normal "
                    "policy\n", options.stand_ins_realtime);
    }
    for (const std::string &option : options.bridge_options) std::printf("bridge option %s\n", option.c_str());

    Bench bench(options);
    if (!bench.start()) return 1;
    // The load lasts the measurement, and at most this long.
    const auto load_limit = std::chrono::seconds(options.frames / 44 + 90);
    const auto load = [&] {
        return options.load_workers > 0 ? std::make_unique<Load>(options.load_workers, bench.state_dir(), load_limit)
                                        : nullptr;
    };
    bool ok = true;
    if (options.olad) {
        const auto busy = load();
        ok = options.ports > 0 ? bench.olad_ports_stream(options.frames) : bench.olad_stream(options.frames);
        bench.stop_olad();
        return ok ? 0 : 1;
    }
    if (options.record && !bench.record()) return 1;
    if (options.artsync_ports > 0) {
        const auto busy = load();
        ok = bench.artsync(std::max(2, options.frames / 4));
    } else if (options.ports > 0) {
        const auto busy = load();
        ok = bench.ports_stream(options.frames);
    } else {
        if (options.idle) bench.idle();
        if (options.stalled_clients > 0) bench.stall_clients();
        const auto busy = load();
        ok = bench.stream(options.frames, true) && (options.sacn || bench.input(300)) &&
             (!options.syscalls || bench.syscalls());
    }
    bench.stop();
    return ok ? 0 : 1;
}
