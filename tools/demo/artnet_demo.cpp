// The no-hardware demo's Art-Net side: run in the peer network namespace, it
// sends a moving pattern on universe 0, feeds a moving bar to the virtual
// interface's DMX input, and shows live what the interface receives and what
// arrives on universe 1, until q is pressed (or Ctrl-C).
//
//   artnet-demo --vif-name NAME --node-netns NS [--seconds N]
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <artnet/artnet.h>

#include "control.hpp"

namespace {

using vif::Frame;
using Clock = std::chrono::steady_clock;

Frame universe1{};
int universe1_frames = 0;

// Ctrl-C, a closed terminal or a kill ends the demo as q does: the terminal
// is put back, and tools/demo/run-demo, which goes on once this has ended,
// stops the bridge in order.
volatile std::sig_atomic_t stop_asked = 0;
void ask_to_stop(int) { stop_asked = 1; }
void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = ask_to_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int on_dmx(artnet_node node, int port, void *) {
    int length = 0;
    const std::uint8_t *data = artnet_read_dmx(node, port, &length);
    std::memcpy(universe1.data(), data, universe1.size());
    ++universe1_frames;
    return 0;
}

// Keeps the terminal in raw mode while it lives, so q needs no Enter.
class RawTerminal {
public:
    RawTerminal() : active_(isatty(0) && tcgetattr(0, &saved_) == 0) {
        if (!active_) return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        tcsetattr(0, TCSANOW, &raw);
    }
    ~RawTerminal() {
        if (active_) tcsetattr(0, TCSANOW, &saved_);
    }

private:
    termios saved_{};
    bool active_;
};

bool q_pressed() {
    pollfd input{0, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    char c = 0;
    return read(0, &c, 1) == 1 && (c == 'q' || c == 'Q');
}

// 512 channels as 8 rows of 64, one character per channel level.
void draw(const char *title, const Frame &frame) {
    static const char levels[] = " .:-=+*#%@";
    std::printf("\x1b[1m%s\x1b[0m\x1b[K\n", title);
    for (int row = 0; row < 8; ++row) {
        std::printf("  %3d |", row * 64 + 1);
        for (int column = 0; column < 64; ++column) {
            std::putchar(levels[frame[static_cast<std::size_t>(row * 64 + column)] * 9 / 255]);
        }
        std::printf("|\x1b[K\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string vif_name = "demo", node_netns;
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--vif-name") vif_name = argv[i + 1];
        if (option == "--node-netns") node_netns = argv[i + 1];
        if (option == "--seconds") seconds = std::atof(argv[i + 1]);
    }
    stop_on_signals();
    const vif::Control interface(vif_name, node_netns);
    artnet_node node = artnet_new(nullptr, 0);
    if (node == nullptr) {
        std::fprintf(stderr, "artnet-demo: %s\n", artnet_strerror());
        return 1;
    }
    artnet_set_short_name(node, "corvane demo");
    artnet_set_long_name(node, "corvane demo source and monitor");
    artnet_set_node_type(node, ARTNET_NODE);
    artnet_set_dmx_handler(node, on_dmx, nullptr);
    artnet_set_port_type(node, 0, ARTNET_ENABLE_INPUT, ARTNET_PORT_DMX);
    artnet_set_port_addr(node, 0, ARTNET_INPUT_PORT, 0);    // sends universe 0
    artnet_set_port_type(node, 0, ARTNET_ENABLE_OUTPUT, ARTNET_PORT_DMX);
    artnet_set_port_addr(node, 0, ARTNET_OUTPUT_PORT, 1);   // hears universe 1
    if (artnet_start(node) != ARTNET_EOK) {
        std::fprintf(stderr, "artnet-demo: %s\n", artnet_strerror());
        return 1;
    }

    RawTerminal terminal;
    std::printf("\x1b[2J");
    const auto start = Clock::now();
    auto next_input = start, next_draw = start;
    int sent = 0;
    for (;;) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (stop_asked || q_pressed() || (seconds > 0 && t >= seconds)) break;

        Frame wave;
        for (std::size_t i = 0; i < wave.size(); ++i) {
            wave[i] = static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(static_cast<double>(i) / 10.0 - t * 3.0));
        }
        artnet_send_dmx(node, 0, 512, wave.data());
        ++sent;
        artnet_read(node, 0);

        if (Clock::now() >= next_input) {
            Frame bar{};
            const std::size_t position = static_cast<std::size_t>(t * 60.0) % 448;
            std::fill(bar.begin() + static_cast<long>(position), bar.begin() + static_cast<long>(position) + 64, 255);
            interface.input("#0", bar);
            next_input += std::chrono::milliseconds(250);
        }
        if (Clock::now() >= next_draw) {
            const vif::DeviceState state = interface.state("#0").value_or(vif::DeviceState{});
            std::printf("\x1b[H\x1b[1mcorvane: Art-Net <-> virtual USB DMX interface\x1b[0m   (q or Ctrl-C quits)\x1b[K\n\n");
            draw("Interface output: Art-Net universe 0 -> bridge -> interface", state.frame);
            std::printf("\x1b[K\n");
            draw("Art-Net universe 1: interface input -> bridge -> network", universe1);
            std::printf("\x1b[K\nsent %d frames on universe 0, received %d on universe 1; interface mode %s\x1b[K\n",
                        sent, universe1_frames, state.mode ? std::to_string(*state.mode).c_str() : "?");
            std::fflush(stdout);
            next_draw += std::chrono::milliseconds(200);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    artnet_stop(node);
    artnet_destroy(node);
    return 0;
}
