// The bridge: one Art-Net node with one bidirectional DMX port, joined to the
// first USB DMX interface found. Art-Net universe 0 goes out of the
// interface; the interface's DMX input goes to the network on universe 1.
// It runs until "q" is read from standard input.
//
// Threads: the main thread runs start-up, the wait loop (and the node's DMX
// handler inside artnet_read) and shutdown; the link's worker calls
// corvane_recv. The node takes no locks of its own, so every call into it
// holds node_lock; the lock is never held while the main thread waits on the
// driver, since the driver's waits depend on the worker, which may be
// waiting to send.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#include <mutex>

#include <artnet/artnet.h>
#include "corvane.h"

uint8_t DMX_Out[512];
uint8_t DMX_In[512];
char InterfaceList[512];
artnet_node n;
int32_t length;

namespace {

std::mutex node_lock;
// True while n may be used: from its creation until just before it is
// destroyed. Read and written under node_lock.
bool node_usable = false;

constexpr int kStdin = 0;

int artnet_recv(artnet_node node, int port, void *);
void corvane_recv();

void corvane_init() {
    RegisterInputChangeNotification(corvane_recv);
    GetAllConnectedInterfaces(InterfaceList);
    const uint8_t zeros[512] = {};
    WriteDmxFrame(DMX_In, 0, zeros, sizeof zeros);
    WriteDmxFrame(DMX_Out, 0, zeros, sizeof zeros);
    OpenLink(InterfaceList, DMX_Out, DMX_In);
    SetInterfaceMode(InterfaceList, 6);
}

void corvane_close() {
    SetInterfaceMode(InterfaceList, 0);
    CloseLink(InterfaceList);
    UnregisterInputChangeNotification();
}

// Creates, configures and starts the node. Returns false, with a line on
// standard error, when it cannot be created or started; n is then unusable.
bool artnet_init() {
    std::lock_guard lock(node_lock);
    n = artnet_new(nullptr, 1);
    if (n == nullptr) {
        fprintf(stderr, "bridge: cannot create the Art-Net node: %s (no IPv4 interface that is up?)\n",
                artnet_strerror());
        return false;
    }
    node_usable = true;
    artnet_set_short_name(n, "Artnet -> DMX (1)");
    artnet_set_long_name(n, "ArtNet to DMX convertor");
    artnet_set_node_type(n, ARTNET_NODE);
    artnet_set_dmx_handler(n, artnet_recv, nullptr);
    artnet_set_port_type(n, 0, ARTNET_ENABLE_OUTPUT, ARTNET_PORT_DMX);
    artnet_set_subnet_addr(n, 0);
    artnet_set_port_addr(n, 0, ARTNET_OUTPUT_PORT, 0);
    artnet_set_port_type(n, 0, ARTNET_ENABLE_INPUT, ARTNET_PORT_DMX);
    artnet_set_port_addr(n, 0, ARTNET_INPUT_PORT, 1);
    if (artnet_start(n) != ARTNET_EOK) {
        fprintf(stderr, "bridge: cannot start the Art-Net node: %s (is another program using UDP port 6454?)\n",
                artnet_strerror());
        node_usable = false;
        artnet_destroy(n);
        return false;
    }
    return true;
}

void artnet_close() {
    std::lock_guard lock(node_lock);
    node_usable = false;
    artnet_stop(n);
    artnet_destroy(n);
}

// Runs on the link's worker thread after it stored input from the interface.
void corvane_recv() {
    std::lock_guard lock(node_lock);
    if (!node_usable) return;
    artnet_send_dmx(n, 0, 512, DMX_In);
}

// Serves the node and standard input until "q" is read.
void wait_loop(int sd) {
    bool watch_stdin = true;
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sd, &readable);
        if (watch_stdin) FD_SET(kStdin, &readable);
        timeval timeout{1, 0};
        const int ready = select(sd + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0) {
            printf("select error\n");
            // A wait that keeps failing must not spin.
            if (errno != EINTR) usleep(100000);
            continue;
        }
        if (ready == 0) continue;
        if (FD_ISSET(sd, &readable)) {
            std::lock_guard lock(node_lock);
            artnet_read(n, 0);
            continue;
        }
        if (watch_stdin && FD_ISSET(kStdin, &readable)) {
            const int c = getc(stdin);
            if (c == 'q') return;
            if (c == EOF) {
                // Run from a service or with input redirected: serve until terminated.
                watch_stdin = false;
                fprintf(stderr, "bridge: standard input has ended; running until terminated\n");
            }
        }
    }
}

// The node's DMX handler; runs inside artnet_read, so node_lock is held.
int artnet_recv(artnet_node node, int port, void *) {
    const uint8_t *frame = artnet_read_dmx(node, port, &length);
    WriteDmxFrame(DMX_Out, 0, frame, 512);
    printf("got dmx on port %i\n", artnet_get_universe_addr(node, port, ARTNET_OUTPUT_PORT));
    return 0;
}

// Started with standard input, output or error closed, the next file opened
// (a hidraw node, the node's socket) would take that descriptor, and the wait
// loop would read it as standard input. Give such descriptors /dev/null.
void fill_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
    }
}

}  // namespace

int main(int, char **) {
    fill_closed_standard_descriptors();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    corvane_init();
    if (!artnet_init()) {
        corvane_close();
        return 1;
    }
    int sd;
    {
        std::lock_guard lock(node_lock);
        sd = artnet_get_sd(n);
    }
    wait_loop(sd);
    artnet_close();
    corvane_close();
    return 0;
}
