// OLA's daemon (olad) as an sACN peer, inside a network namespace of the
// test: only its E1.31 plugin enabled, bound to one address, with a fixed CID
// and a source name of its own, its RPC (9010, where OLA's command-line tools
// look) and HTTP (9090) servers in that namespace. olad refuses to run as
// root, so it runs as the account the ola package made, "olad". One OlaPeer
// per namespace, as the tools reach olad by those fixed ports.
//
// OLA's words: an output port sends sACN, an input port receives it. An OLA
// universe patched to an E1.31 port is that sACN universe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "peer_support.hpp"
#include "process.hpp"

namespace test::peers {

struct OlaOptions {
    // OLA's instance name, which is its sACN source name here.
    std::string source_name = "corvane OLA peer";
    Cid cid = {0x4f, 0x4c, 0x41, 0x70, 0x65, 0x65, 0x4a, 0x72, 0x9c, 0x0e, 0x51, 0x31, 0x00, 0x00, 0x00, 0x01};
    int ports = 4;  // input ports and output ports each
};

class OlaPeer {
public:
    // Starts olad in namespace ns with E1.31 on address; returns once the
    // plugin runs. Throws if olad cannot start or if any other plugin runs.
    OlaPeer(const std::string &ns, const std::string &address, OlaOptions options = {});
    // Stops olad (which terminates the streams of its patched output ports)
    // and removes its configuration.
    ~OlaPeer();
    OlaPeer(const OlaPeer &) = delete;
    OlaPeer &operator=(const OlaPeer &) = delete;

    void patch_output(int port, std::uint16_t universe);
    // Returns once olad has joined the universe's multicast group.
    void patch_input(int port, std::uint16_t universe);
    // Unpatching an output port makes OLA send three packets with
    // Stream_Terminated set.
    void unpatch_output(int port);
    void unpatch_input(int port);
    // A static priority for what the output port sends.
    void set_output_priority(int port, std::uint8_t priority);
    // Back to the universe's priority: 100 for levels from send().
    void inherit_output_priority(int port);
    void set_output_preview(int port, bool preview);

    // Levels for slots 1..n of a universe, as a client sends them: each
    // patched output port sends one packet with these n slots.
    void send(std::uint16_t universe, const Levels &levels);

    // The 512 levels OLA holds for a universe (what its input ports
    // received, merged), empty when OLA has no such universe.
    Levels received(std::uint16_t universe) const;
    // Whether OLA comes to hold levels beginning with these for the
    // universe within the time.
    bool wait_for_levels(std::uint16_t universe, const Levels &levels,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // How many frames the universe has taken (OLA's own counter).
    unsigned frames(std::uint16_t universe) const;

    const std::string &source_name() const { return options_.source_name; }
    const Cid &cid() const { return options_.cid; }
    pid_t pid() const { return olad_->pid(); }
    const std::string &config_dir() const { return config_dir_; }
    // olad's log so far, for failure messages.
    std::string log() const { return olad_->err(); }

private:
    std::string get(const std::string &path) const;
    void ola(const std::vector<std::string> &argv) const;

    std::string ns_;
    OlaOptions options_;
    std::string config_dir_;
    std::string device_;
    std::unique_ptr<Process> olad_;
};

}  // namespace test::peers
