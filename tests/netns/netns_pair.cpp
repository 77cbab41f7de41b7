/*
 * Lays out throwaway network namespaces by running ip commands through the shell, and runs test
 * code inside them by moving the calling thread across and back. The constructor clears leftovers
 * of dead processes, creates namespaces and veth links, brings the ends up and waits for them, so
 * a finished pair can carry traffic at once. PeerSocket is opened inside a namespace and belongs
 * to it from then on, so its sending and receiving need no further switch. The namespace names
 * held by the pair tie this together: they are what gets entered and what gets deleted.
 */
#include "netns_pair.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace test {
namespace {

// The constructor puts the process id straight after this prefix and the stale scan reads it from
// there, so the two must change together.
constexpr const char *kPrefix = "corvane-test-";

std::string errno_text(const std::string &what) { return what + ": " + std::strerror(errno); }

// Namespaces of test processes that no longer run (killed before clean-up).
void remove_stale_namespaces() {
    DIR *dir = opendir("/run/netns");
    if (dir == nullptr) return;
    // Names are gathered first and deleted after closedir, so the directory does not change while
    // it is being read.
    std::vector<std::string> stale;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kPrefix, 0) != 0) continue;
        // strtol stops at the next dash: "corvane-test-4242-0-node" gives 4242. A name without a
        // number there gives 0 and is left alone.
        const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        // Signal 0 only asks whether the process exists. Just ESRCH counts as gone; EPERM means it
        // runs under another user. The test for pid > 0 comes first because kill takes 0 and
        // negative numbers as process groups.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    closedir(dir);
    for (const std::string &name : stale) std::system(("ip netns delete " + name + " 2>/dev/null").c_str());
}

// Until the kernel's link watch has seen a veth end come up, its queue
// drops what is sent (slower on a busy machine): a datagram sent at once
// could vanish. Waits for the end to say it is up, within a limit.
void wait_until_up(const std::string &ns, const std::string &interface) {
    // A pipeline's status is that of its last command, so grep decides the result; a failing ip
    // prints no match and counts as not up yet.
    const std::string check = "ip -n " + ns + " -o link show dev " + interface + " | grep -q 'state UP'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::system(check.c_str()) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(interface + " in " + ns + " did not come up");
        }
        // With no descriptors, poll is simply a sleep of 5 ms between checks.
        poll(nullptr, 0, 5);
    }
}

}  // namespace

void run_command(const std::string &command) {
    // This is a wait status, not the bare exit code: a command that exits with 1 shows as 256 in
    // the message.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
}

NetnsPair::NetnsPair(bool with_office) {
    static std::atomic<int> counter{0};
    remove_stale_namespaces();
    // The process id separates concurrent test processes and the counter separates pairs within
    // one, giving for example "corvane-test-4242-0" and then "corvane-test-4242-1".
    const std::string base = kPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
    node_ = base + "-node";
    peer_ = base + "-peer";
    if (with_office) office_ = base + "-office";
    try {
        run_command("ip netns add " + node_);
        run_command("ip netns add " + peer_);
        if (with_office) {
            run_command("ip netns add " + office_);
            run_command("ip link add " + std::string(kOfficeInterface) + " netns " + node_ + " type veth peer name " +
                        "veth-desk netns " + office_);
            run_command("ip -n " + node_ + " addr add " + kOfficeNodeAddress + "/24 brd + dev " + kOfficeInterface);
            run_command("ip -n " + office_ + " addr add " + kOfficePeerAddress + "/24 brd + dev veth-desk");
            run_command("ip -n " + node_ + " link set " + kOfficeInterface + " up");
            run_command("ip -n " + office_ + " link set veth-desk up");
            run_command("ip -n " + office_ + " link set lo up");
        }
        run_command("ip link add veth-node netns " + node_ + " type veth peer name " +
                    std::string(kPeerInterface) + " netns " + peer_);
        run_command("ip -n " + node_ + " addr add " + kNodeAddress + "/24 brd + dev veth-node");
        run_command("ip -n " + peer_ + " addr add " + kPeerAddress + "/24 brd + dev " + kPeerInterface);
        for (const char *extra : {kSecondPeerAddress, kThirdPeerAddress}) {
            run_command("ip -n " + peer_ + " addr add " + extra + "/24 brd + dev " + kPeerInterface);
        }
        for (const std::string &ns : {node_, peer_}) run_command("ip -n " + ns + " link set lo up");
        run_command("ip -n " + node_ + " link set veth-node up");
        run_command("ip -n " + peer_ + " link set " + std::string(kPeerInterface) + " up");
        // A veth end has carrier only once its partner is up too, so the waiting starts after both
        // ends have been set up.
        wait_until_up(node_, "veth-node");
        wait_until_up(peer_, kPeerInterface);
        if (with_office) {
            wait_until_up(node_, kOfficeInterface);
            wait_until_up(office_, "veth-desk");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so a half-built pair
        // is removed here.
        remove();
        throw;
    }
}

NetnsPair::~NetnsPair() { remove(); }

// An empty name is one that was never assigned, such as the office without with_office. Failures
// are ignored because a namespace may not have been created yet when the constructor gives up.
void NetnsPair::remove() {
    for (const std::string &ns : {node_, peer_, office_}) {
        if (!ns.empty()) std::system(("ip netns delete " + ns + " 2>/dev/null").c_str());
    }
}

void in_namespace(const std::string &ns, const std::function<void()> &f) {
    // setns moves only the calling thread, so the way back is taken from thread-self, and before
    // the switch.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        // The text is made before the closes, which could overwrite errno.
        const std::string error = errno_text("cannot enter network namespace " + ns);
        if (home >= 0) close(home);
        if (target >= 0) close(target);
        throw std::runtime_error(error);
    }
    close(target);
    // Going back in a destructor covers an f that throws as well as one that returns.
    struct Return {
        int home;
        ~Return() {
            if (setns(home, CLONE_NEWNET) != 0) std::abort();  // never stay in the test namespace
            close(home);
        }
    } back{home};
    f();
}

PeerSocket::PeerSocket(const NetnsPair &pair, const char *bind_address, bool in_office) {
    const auto in_namespace = [&](const std::function<void()> &f) { in_office ? pair.in_office(f) : pair.in_peer(f); };
    in_namespace([&] {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error(errno_text("socket"));
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(6454);
        inet_pton(AF_INET, bind_address, &address.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            throw std::runtime_error(errno_text(std::string("bind ") + bind_address));
        }
    });
}

PeerSocket::~PeerSocket() {
    if (fd_ >= 0) close(fd_);
}

void PeerSocket::send_to(const char *address, const std::vector<std::uint8_t> &bytes) const {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(6454);
    inet_pton(AF_INET, address, &target.sin_addr);
    if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&target), sizeof target) !=
        static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error(errno_text("sendto"));
    }
}

std::optional<Received> PeerSocket::receive(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_, POLLIN, 0};
    // A timeout and a poll error both come back as nullopt. A timeout of 0 only looks at what is
    // already queued.
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    Received received;
    received.bytes.resize(2048);
    sockaddr_in source{};
    socklen_t size = sizeof source;
    const ssize_t length = recvfrom(fd_, received.bytes.data(), received.bytes.size(), 0,
                                    reinterpret_cast<sockaddr *>(&source), &size);
    // A length of 0 is a valid empty datagram and is returned with no bytes.
    if (length < 0) return std::nullopt;
    received.bytes.resize(static_cast<std::size_t>(length));
    received.source = ntohl(source.sin_addr.s_addr);
    return received;
}

std::optional<Received> PeerSocket::receive_until(const std::function<bool(const Received &)> &accept,
                                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The time left is worked out anew for each wait, so unwanted datagrams cannot extend the
        // limit; they are consumed and dropped. The cast rounds down, so less than 1 ms left ends
        // the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto received = receive(left);
        if (received && accept(*received)) return received;
    }
}

void PeerSocket::drain() const {
    while (receive(std::chrono::milliseconds(0))) {
    }
}

void NetnsPair::set_node_setting(const std::string &path, const std::string &value) const {
    bool written = false;
    // /proc/sys/net shows the namespace of the thread that opens it.
    in_node([&] {
        std::ofstream setting("/proc/sys/" + path);
        setting << value;
        // The stream buffers the value, and the kernel accepts or refuses it only when it is
        // written out. Flushing first makes the state read next reflect that answer.
        setting.flush();
        written = static_cast<bool>(setting);
    });
    if (!written) throw std::runtime_error("cannot set " + path + " in " + node_);
}

}  // namespace test
