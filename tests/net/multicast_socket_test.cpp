// Joining more multicast groups than one socket may (the node's namespace
// allows two a socket here, where a host allows 20): every group joined is
// received, through the sockets opened for them, and a group left makes
// room again. A peer in another namespace sends to the groups.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "net/multicast_socket.hpp"
#include "netns_pair.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 5568;
constexpr std::uint32_t kNodeIp = 0xC6120001;  // 198.18.0.1
constexpr int kGroupsPerSocket = 2;

std::uint32_t group(int n) { return 0xEFFF0000u + static_cast<std::uint32_t>(n); }  // 239.255.0.n

class MulticastSocketTest : public testing::Test {
protected:
    void SetUp() override {
        net_.set_node_setting("net/ipv4/igmp_max_memberships", std::to_string(kGroupsPerSocket));
        net_.in_node([&] {
            std::string error;
            ASSERT_TRUE(socket_.open({.port = kPort, .share_port = true, .multicast_interface = kNodeIp}, error))
                << error;
        });
        net_.in_peer([&] {
            sender_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            in_addr interface{};
            inet_pton(AF_INET, test::kPeerAddress, &interface);
            ::setsockopt(sender_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        });
    }
    void TearDown() override { ::close(sender_); }

    // In the node's namespace, where a further socket must be made.
    bool join(int n) {
        std::string error;
        bool joined = false;
        net_.in_node([&] { joined = socket_.join(group(n), kNodeIp, error); });
        EXPECT_TRUE(joined) << error;
        return joined;
    }

    // Sends each group its own number, in order, until every one expected
    // has been received through the socket's descriptors; the numbers that
    // came. A group sent before an expected one in the same socket would
    // have come before it.
    std::set<int> exchange(const std::vector<int> &groups, const std::set<int> &expected) {
        std::set<int> came;
        test::eventually(
            [&] {
                for (int n : groups) {
                    if (came.contains(n)) continue;
                    const std::uint8_t payload = static_cast<std::uint8_t>(n);
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(kPort);
                    to.sin_addr.s_addr = htonl(group(n));
                    ::sendto(sender_, &payload, 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
                }
                std::vector<pollfd> fds;
                for (int fd : socket_.descriptors()) fds.push_back({fd, POLLIN, 0});
                ::poll(fds.data(), fds.size(), 20);
                for (const pollfd &fd : fds) {
                    std::vector<net::Datagram> datagrams(4);
                    const int count = socket_.receive(fd.fd, datagrams);
                    for (int i = 0; i < count; ++i) came.insert(datagrams[static_cast<std::size_t>(i)].buffer[0]);
                }
                return std::includes(came.begin(), came.end(), expected.begin(), expected.end());
            },
            10s);
        return came;
    }

    test::NetnsPair net_;
    net::MulticastSocket socket_;
    int sender_ = -1;
};

TEST_F(MulticastSocketTest, MoreGroupsThanOneSocketMayJoinAreAllReceived) {
    const std::vector<int> groups{1, 2, 3, 4, 5};
    for (int n : groups) ASSERT_TRUE(join(n));
    EXPECT_EQ(socket_.groups(), 5u);
    EXPECT_EQ(socket_.descriptors().size(), 3u);  // two groups a socket
    const std::set<int> all(groups.begin(), groups.end());
    EXPECT_EQ(exchange(groups, all), all);
}

TEST_F(MulticastSocketTest, AGroupLeftMakesRoomAndIsNoLongerReceived) {
    for (int n : {1, 2, 3}) ASSERT_TRUE(join(n));
    ASSERT_EQ(socket_.descriptors().size(), 2u);
    EXPECT_TRUE(socket_.leave(group(1), kNodeIp));
    ASSERT_TRUE(join(4));                          // in the first socket's free place
    EXPECT_EQ(socket_.descriptors().size(), 2u);
    ASSERT_TRUE(join(4));                          // joined already: nothing changes
    EXPECT_EQ(socket_.groups(), 3u);
    // Group 1, sent first, went unheard while the others came (2 and 4
    // through the socket that had it).
    EXPECT_EQ(exchange({1, 2, 3, 4}, {2, 3, 4}), (std::set<int>{2, 3, 4}));
}

TEST_F(MulticastSocketTest, AFaultOtherThanAFullSocketOpensNoFurtherSocket) {
    std::string error;
    // Not a multicast address: refused by the kernel as such.
    EXPECT_FALSE(socket_.join(0x0A000001, kNodeIp, error));
    EXPECT_NE(error.find("cannot join a multicast group"), std::string::npos) << error;
    EXPECT_EQ(socket_.descriptors().size(), 1u);
    EXPECT_EQ(socket_.groups(), 0u);
}

}  // namespace
