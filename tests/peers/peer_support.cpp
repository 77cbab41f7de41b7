/*
 * Helpers that the peers build on: converting CIDs between octets, hex and UUID text, wrapping a
 * command so that it runs in a namespace, and reading multicast membership from the kernel.
 * in_netns only builds the argument list; run_in_netns starts it and waits, while long-lived peers
 * hand the list to a Process of their own. NewLines keeps an offset into a process's output so
 * that each line is handed out once.
 */
#include "peer_support.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "netns_pair.hpp"

namespace test::peers {

std::string hex_of(const std::vector<std::uint8_t> &bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // High half first, so 0x4f gives "4f"; bytes_of_hex reads the digits back in the same
        // order.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

std::string hex_of(const Cid &cid) { return hex_of(std::vector<std::uint8_t>(cid.begin(), cid.end())); }

std::vector<std::uint8_t> bytes_of_hex(const std::string &hex) {
    const auto digit = [&](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hex: " + hex);
    };
    // Checked before the loop, which reads digits in pairs and would run past the last one of an
    // odd-length text.
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length: " + hex);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    }
    return bytes;
}

Cid cid_of_hex(const std::string &hex) {
    const auto bytes = bytes_of_hex(hex);
    // The copy below fills a fixed array of 16, so a longer text would overrun it and a shorter
    // one would leave octets unset.
    if (bytes.size() != Cid{}.size()) throw std::invalid_argument("a CID has 16 octets: " + hex);
    Cid cid;
    std::copy(bytes.begin(), bytes.end(), cid.begin());
    return cid;
}

std::string uuid_text(const Cid &cid) {
    const std::string hex = hex_of(cid);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string group_of(std::uint16_t universe) {
    // Universe 300 is 1 * 256 + 44 and gives 239.255.1.44.
    return "239.255." + std::to_string(universe >> 8) + "." + std::to_string(universe & 0xff);
}

// Both ip netns exec and setpriv replace themselves with the next program, so the pid of the
// started process ends up as the program's own and signals sent to it arrive there. The user's
// name also serves as the group's name.
std::vector<std::string> in_netns(const std::string &ns, const std::vector<std::string> &argv,
                                  const std::string &user) {
    if (ns.empty()) throw std::invalid_argument("a test peer runs only inside a network namespace of the test");
    std::vector<std::string> command{"ip", "netns", "exec", ns, "setpriv", "--pdeathsig", "TERM"};
    if (!user.empty()) {
        for (const std::string &option : {"--reuid=" + user, "--regid=" + user, std::string("--clear-groups")}) {
            command.push_back(option);
        }
    }
    // Ends setpriv's own options, so that those in argv reach the program.
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::string run_in_netns(const std::string &ns, const std::vector<std::string> &argv) {
    Process process(in_netns(ns, argv));
    // A program that reads its standard input sees the end of it at once instead of waiting out
    // the time.
    process.close_stdin();
    const auto status = process.wait(std::chrono::seconds(20));
    std::string command;
    for (const std::string &arg : argv) command += " " + arg;
    if (!status) throw std::runtime_error("did not end within 20 s:" + command);
    if (*status != 0) {
        throw std::runtime_error("failed (" + std::to_string(*status) + "):" + command + "\n" + process.out() +
                                 process.err());
    }
    return process.out();
}

int group_users(const std::string &ns, const std::string &group) {
    in_addr address{};
    if (inet_pton(AF_INET, group.c_str(), &address) != 1) throw std::invalid_argument("not an address: " + group);
    // The kernel prints the group's four octets as one host-order number.
    char key[9];
    std::snprintf(key, sizeof key, "%08X", address.s_addr);
    std::string table;
    in_namespace(ns, [&] {
        // thread-self follows the namespace of the thread that reads, while /proc/net would show
        // that of the process's main thread.
        std::ifstream file("/proc/thread-self/net/igmp");
        std::stringstream text;
        text << file.rdbuf();
        table = text.str();
    });
    std::istringstream lines(table);
    std::string line;
    int users = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string first;
        int count = 0;
        // Group lines start with the address and the user count. Interface lines have a name as
        // their second field, so reading count fails and they are skipped. The sum covers a group
        // joined on several interfaces.
        if (fields >> first >> count && first == key) users += count;
    }
    return users;
}

std::vector<std::string> NewLines::take() {
    const std::string text = process_.out();
    std::vector<std::string> lines;
    // An unfinished last line stays for a later call: from "ab\ncd" this takes "ab" and leaves
    // offset_ at 3, and "cd" follows once its newline is there. The offset counts from the start
    // of the whole output.
    for (std::size_t end; (end = text.find('\n', offset_)) != std::string::npos; offset_ = end + 1) {
        lines.push_back(text.substr(offset_, end - offset_));
    }
    return lines;
}

}  // namespace test::peers
