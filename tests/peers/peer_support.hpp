// What the sACN test peers share: running a program inside a network
// namespace, reading a child's output line by line as it comes, CIDs, and
// what the kernel of a namespace says about multicast groups.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "process.hpp"

namespace test::peers {

using Cid = std::array<std::uint8_t, 16>;
using Levels = std::vector<std::uint8_t>;

// The sACN port and the options bits the tests look at.
inline constexpr std::uint16_t kSacnPort = 5568;
inline constexpr int kOptionPreview = 0x80;
inline constexpr int kOptionTerminated = 0x40;

std::string hex_of(const std::vector<std::uint8_t> &bytes);
std::string hex_of(const Cid &cid);
// Throws on odd length or a character that is no hex digit.
std::vector<std::uint8_t> bytes_of_hex(const std::string &hex);
Cid cid_of_hex(const std::string &hex);
// 8-4-4-4-12, as OLA's configuration and Wireshark write a CID.
std::string uuid_text(const Cid &cid);

// The IPv4 multicast group of an sACN universe, 239.255.hi.lo.
std::string group_of(std::uint16_t universe);

// argv run inside network namespace ns, as a given account when user is set
// (setpriv, no supplementary groups). The program gets SIGTERM when the test
// process that started it ends, so no peer outlives a crashed test.
std::vector<std::string> in_netns(const std::string &ns, const std::vector<std::string> &argv,
                                  const std::string &user = "");

// Runs argv inside ns to its end (at most 20 s) and returns its standard
// output; throws with its output when it fails.
std::string run_in_netns(const std::string &ns, const std::vector<std::string> &argv);

// How many sockets in namespace ns have joined group on any interface: the
// users the kernel counts in /proc/net/igmp. A join is the kernel's own
// word that datagrams to the group will be delivered.
int group_users(const std::string &ns, const std::string &group);

// The complete lines a process has written to its standard output since the
// last call.
class NewLines {
public:
    explicit NewLines(const Process &process) : process_(process) {}
    std::vector<std::string> take();

private:
    const Process &process_;
    std::size_t offset_ = 0;
};

// What a peer reports, kept in order as read takes it from the peer's
// output, and a cursor: each wait_for returns the first item after the one
// the last wait_for returned that satisfies accept.
template <typename Item>
class Arrivals {
public:
    explicit Arrivals(std::function<void(std::vector<Item> &)> read) : read_(std::move(read)) {}

    std::optional<Item> wait_for(const std::function<bool(const Item &)> &accept, std::chrono::milliseconds timeout) {
        std::optional<Item> found;
        eventually(
            [&] {
                read_(items_);
                for (; next_ < items_.size() && !found; ++next_) {
                    if (accept(items_[next_])) found = items_[next_];
                }
                return found.has_value();
            },
            timeout);
        return found;
    }

    const std::vector<Item> &all() {
        read_(items_);
        return items_;
    }

private:
    std::function<void(std::vector<Item> &)> read_;
    std::vector<Item> items_;
    std::size_t next_ = 0;
};

}  // namespace test::peers
