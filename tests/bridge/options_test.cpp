// The command line and the configuration file: what each gives, and the one
// line each fault gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <string>
#include <vector>

#include "options.hpp"
#include "text_file.hpp"

namespace {

using bridge::BridgeConfig;
using bridge::CommandLine;
using bridge::PortAddress;

CommandLine parse(const std::vector<const char *> &arguments) {
    std::vector<char *> argv{const_cast<char *>("corvane-bridge")};
    for (const char *argument : arguments) argv.push_back(const_cast<char *>(argument));
    argv.push_back(nullptr);
    return bridge::parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

bridge::Serial serial(const std::string &text) {
    bridge::Serial s{};
    std::copy(text.begin(), text.end(), s.begin());
    return s;
}


TEST(PortAddresses, NumbersAndDottedFormsReadTheSame) {
    struct Case {
        const char *text;
        int value;  // -1: refused
    };
    for (const Case c : {Case{"0", 0}, Case{"1", 1}, Case{"32767", 32767}, Case{"32768", -1}, Case{"0.0.3", 3},
                         Case{"1.0.0", 256}, Case{"127.15.15", 32767}, Case{"128.0.0", -1}, Case{"0.16.0", -1},
                         Case{"0.0.16", -1}, Case{"0.0", -1}, Case{"0.0.0.0", -1}, Case{"-1", -1}, Case{"", -1},
                         Case{"x", -1}, Case{"1.a.2", -1}, Case{" 3", -1}}) {
        std::string why;
        const auto address = bridge::parse_port_address(c.text, why);
        if (c.value < 0) {
            EXPECT_FALSE(address) << c.text;
            EXPECT_NE(why.find("is not a universe"), std::string::npos) << c.text;
        } else {
            ASSERT_TRUE(address) << c.text << ": " << why;
            EXPECT_EQ(address->value, c.value) << c.text;
        }
    }
    EXPECT_EQ(bridge::format_port_address(PortAddress{0x0123}), "1.2.3");
}

TEST(CommandLineOptions, NoneGiveTheLongStandingProfile) {
    const CommandLine line = parse({});
    ASSERT_EQ(line.error, "");
    const BridgeConfig &config = line.config;
    EXPECT_EQ(config.short_name, "Artnet -> DMX (1)");
    EXPECT_EQ(config.long_name, "ArtNet to DMX convertor");
    EXPECT_FALSE(config.net_interface);
    EXPECT_FALSE(config.quiet);
    EXPECT_FALSE(config.shutdown_on_signal);
    EXPECT_FALSE(config.http);
    ASSERT_EQ(config.ports.size(), 1u);
    EXPECT_FALSE(config.ports[0].serial);
    EXPECT_EQ(config.ports[0].artnet.output, PortAddress{0});
    EXPECT_EQ(config.ports[0].artnet.input, PortAddress{1});
    EXPECT_EQ(config.ports[0].merge, merge::Mode::kHtp);
}

TEST(CommandLineOptions, EachOptionSetsItsSetting) {
    const CommandLine line = parse({"-i", "eth1", "-s", "ABC123DEF456GHI7", "--output-universe", "1.2.3", "--input-universe",
                                    "0x", "-n", "Stage left"});
    EXPECT_NE(line.error.find("--input-universe: '0x' is not a universe"), std::string::npos) << line.error;

    const CommandLine good = parse({"--net-interface", "198.18.0.1", "--serial", "0123456789ABCDEF", "--output-universe",
                                    "1.2.3", "--input-universe", "292", "--name", "Stage left", "--long-name",
                                    "Stage left USB DMX bridge", "-q", "--shutdown-on-signal", "--http",
                                    "127.0.0.1:8080", "-v"});
    ASSERT_EQ(good.error, "");
    const BridgeConfig &config = good.config;
    EXPECT_EQ(config.net_interface, "198.18.0.1");
    EXPECT_EQ(config.ports[0].serial, serial("0123456789ABCDEF"));
    EXPECT_EQ(config.ports[0].artnet.output, PortAddress{0x0123});
    EXPECT_EQ(config.ports[0].artnet.input, PortAddress{0x0124});
    EXPECT_EQ(config.short_name, "Stage left");
    EXPECT_EQ(config.long_name, "Stage left USB DMX bridge");
    EXPECT_TRUE(config.quiet);
    EXPECT_TRUE(config.verbose);
    EXPECT_TRUE(config.shutdown_on_signal);
    ASSERT_TRUE(config.http);
    EXPECT_EQ(config.http->address, "127.0.0.1");
    EXPECT_EQ(config.http->port, 8080);
}

TEST(CommandLineOptions, HelpAndVersionAreRequestsNotRuns) {
    EXPECT_EQ(parse({"-h"}).request, CommandLine::Request::kHelp);
    EXPECT_EQ(parse({"--help"}).request, CommandLine::Request::kHelp);
    EXPECT_EQ(parse({"-V"}).request, CommandLine::Request::kVersion);
    EXPECT_EQ(parse({"--version"}).request, CommandLine::Request::kVersion);
    EXPECT_NE(bridge::usage_text().find("--output-universe"), std::string::npos);
}

// The help speaks of both protocols, and of --verbose as what replaces the
// per-frame lines.
TEST(CommandLineOptions, HelpSaysWhatEachOptionDoes) {
    const std::string help = bridge::usage_text();
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        lines.push_back(help.substr(start, end - start));
    }
    const auto line_of = [&](const char *start) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(start) != std::string::npos) return i;
        }
        return lines.size();
    };
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Art-Net and sACN"), std::string::npos) << lines[1];
    const std::size_t interface = line_of("-i, --net-interface");
    ASSERT_LT(interface, lines.size());
    EXPECT_NE(lines[interface].find("for Art-Net and sACN"), std::string::npos) << lines[interface];
    const std::size_t verbose = line_of("-v, --verbose");
    ASSERT_LT(verbose, lines.size());
    EXPECT_NE(lines[verbose].find("instead of"), std::string::npos) << lines[verbose];
    EXPECT_EQ(lines[verbose].find("also"), std::string::npos) << lines[verbose];
}

struct BadLine {
    std::vector<const char *> arguments;
    const char *says;
};

TEST(CommandLineOptions, EachFaultIsOneLineThatNamesIt) {
    const std::string long_name(64, 'L');
    for (const BadLine &bad : std::vector<BadLine>{
             {{"--bogus"}, "unknown option '--bogus'"},
             {{"-x"}, "unknown option '-x'"},
             {{"--serial"}, "option --serial needs a value"},
             {{"-s"}, "option -s needs a value"},
             {{"extra"}, "unexpected argument 'extra'"},
             {{"-s", "01234567890123456"}, "--serial '01234567890123456': a serial has 16 characters"},
             {{"-s", "1234"}, "--serial '1234': a serial has 16 characters, as corvane-list shows it"},
             {{"--output-universe", "32768"}, "--output-universe: '32768' is not a universe"},
             {{"--input-universe", "none"}, "--input-universe: 'none' is not a universe"},
             {{"-n", "Eighteen characters"}, "--name: the short name 'Eighteen characters' has 19 characters"},
             {{"--long-name", long_name.c_str()}, "has 64 characters; it may have 63 at most"},
             {{"--http", "localhost"}, "--http: 'localhost' is not ADDRESS:PORT"},
             {{"--http", "127.0.0.1:0"}, "is not ADDRESS:PORT"},
             {{"--output-universe", "1.0.0"}, "port 1's universes 1.0.0 and 0.0.1 are not in one Net and Sub-Net"},
             {{"-c", "/nonexistent/bridge.conf"}, "cannot read the configuration file '/nonexistent/bridge.conf'"},
         }) {
        const CommandLine line = parse(bad.arguments);
        EXPECT_NE(line.error.find(bad.says), std::string::npos) << bad.arguments[0] << ": " << line.error;
        EXPECT_EQ(line.error.find('\n'), std::string::npos) << line.error;
    }
}

TEST(ConfigurationFile, TheDocumentedExampleReads) {
    const test::TextFile file(R"(# A bridge for the left of the stage
net-interface = eth0            # name or IPv4 address
short-name = Stage left
long-name = "Stage left USB DMX bridge"
quiet = yes                     # yes/no
shutdown-on-signal = yes
http = 127.0.0.1:8080

[port]
serial = 0123456789ABCDEF       # omitted: the next interface found that no other [port] names
output-universe = 0.0.3         # or a number; "none" for no output on this port
input-universe = 0.0.4
merge = ltp

[port]
output-universe = 5
input-universe = none
)");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(line.error, "");
    const BridgeConfig &config = line.config;
    EXPECT_EQ(config.net_interface, "eth0");
    EXPECT_EQ(config.short_name, "Stage left");
    EXPECT_EQ(config.long_name, "Stage left USB DMX bridge");
    EXPECT_TRUE(config.quiet);
    EXPECT_TRUE(config.shutdown_on_signal);
    EXPECT_EQ(config.http->port, 8080);
    ASSERT_EQ(config.ports.size(), 2u);
    EXPECT_EQ(config.ports[0].serial, serial("0123456789ABCDEF"));
    EXPECT_EQ(config.ports[0].artnet.output, PortAddress{3});
    EXPECT_EQ(config.ports[0].artnet.input, PortAddress{4});
    EXPECT_EQ(config.ports[0].merge, merge::Mode::kLtp);
    EXPECT_FALSE(config.ports[1].serial);
    EXPECT_EQ(config.ports[1].artnet.output, PortAddress{5});
    EXPECT_FALSE(config.ports[1].artnet.input);
    EXPECT_EQ(config.ports[1].merge, merge::Mode::kHtp);
}

TEST(ConfigurationFile, TheCommandLineOverridesIt) {
    const test::TextFile file("short-name = From the file\nquiet = no\n[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n"
                          "[port]\noutput-universe = 0.0.5\ninput-universe = 0.0.6\n");
    const CommandLine line = parse({"-n", "From the line", "--config", file.path().c_str(), "-q", "-s", "SERIAL1SERIAL1AB",
                                    "--output-universe", "0.0.9"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.config.short_name, "From the line");
    EXPECT_TRUE(line.config.quiet);
    ASSERT_EQ(line.config.ports.size(), 2u);
    EXPECT_EQ(line.config.ports[0].serial, serial("SERIAL1SERIAL1AB"));  // port options set the first port
    EXPECT_EQ(line.config.ports[0].artnet.output, PortAddress{9});
    EXPECT_EQ(line.config.ports[0].artnet.input, PortAddress{4});
    EXPECT_EQ(line.config.ports[1].artnet.output, PortAddress{5});
}

struct BadFile {
    const char *name;
    const char *text;
    const char *says;  // after "PATH:"
};

// Each file is refused with a line that starts with its path and says why.
void expect_refused(const std::vector<BadFile> &files) {
    for (const BadFile &bad : files) {
        const test::TextFile file(bad.text);
        const CommandLine line = parse({"-c", file.path().c_str()});
        EXPECT_EQ(line.error.rfind(std::string(file.path().c_str()) + ":", 0), 0u) << bad.name << ": " << line.error;
        EXPECT_NE(line.error.find(bad.says), std::string::npos) << bad.name << ": " << line.error;
        EXPECT_FALSE(line.usage_hint) << bad.name;
    }
}

TEST(CommandLineOptions, SacnAndPriorities) {
    const CommandLine line = parse({"--sacn-output-universe", "1", "--sacn-input-universe", "63999", "--sacn-priority",
                                    "200", "--artnet-priority", "0", "--output-universe", "off"});
    ASSERT_EQ(line.error, "");
    const bridge::PortConfig &port = line.config.ports[0];
    EXPECT_EQ(port.sacn.output, 1);
    EXPECT_EQ(port.sacn.input, 63999);
    EXPECT_EQ(port.sacn.priority, 200);
    EXPECT_EQ(line.config.artnet_priority, 0);
    EXPECT_FALSE(port.artnet.output);  // sACN only for the output
    EXPECT_EQ(port.artnet.input, PortAddress{1});
    EXPECT_TRUE(line.config.sacn());
    // Without any of it: no sACN, priorities 100.
    const CommandLine plain = parse({});
    EXPECT_FALSE(plain.config.sacn());
    EXPECT_EQ(plain.config.ports[0].sacn.priority, 100);
    EXPECT_EQ(plain.config.artnet_priority, 100);

    for (const BadLine &bad : std::vector<BadLine>{
             {{"--sacn-output-universe", "0"}, "--sacn-output-universe: '0' is not an sACN universe: a number 1-63999"},
             {{"--sacn-input-universe", "64000"}, "--sacn-input-universe: '64000' is not an sACN universe"},
             {{"--sacn-output-universe", "seven"}, "'seven' is not an sACN universe"},
             {{"--sacn-priority", "201"}, "--sacn-priority: '201' is not a priority: a number 0-200"},
             {{"--artnet-priority", "-1"}, "--artnet-priority: '-1' is not a priority"},
             {{"--sacn-priority", "high"}, "'high' is not a priority"},
             {{"--output-universe", "off", "--input-universe", "off"}, "port 1 has neither output nor input"},
         }) {
        const CommandLine refused = parse(bad.arguments);
        EXPECT_NE(refused.error.find(bad.says), std::string::npos) << bad.arguments[0] << ": " << refused.error;
    }
}

TEST(ConfigurationFile, SacnKeys) {
    const test::TextFile file("artnet-priority = 50\n"
                              "[port]\nsacn-output-universe = 7\nsacn-priority = 150\noutput-universe = off\n"
                              "input-universe = off\nsacn-input-universe = 8\n"
                              "[port]\noutput-universe = 0.0.2\ninput-universe = off\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.config.artnet_priority, 50);
    ASSERT_EQ(line.config.ports.size(), 2u);
    const bridge::PortConfig &sacn_only = line.config.ports[0];
    EXPECT_EQ(sacn_only.sacn, (bridge::SacnUniverses{7, 8, 150}));
    EXPECT_EQ(sacn_only.artnet, (bridge::ArtNetAddresses{std::nullopt, std::nullopt}));
    EXPECT_EQ(line.config.ports[1].sacn, bridge::SacnUniverses{});  // none unless asked for

    expect_refused({
        {"sACN universe 0", "[port]\nsacn-output-universe = 0\n", "2: '0' is not an sACN universe"},
        {"sACN universe too high", "[port]\nsacn-input-universe = 64214\n", "2: '64214' is not an sACN universe"},
        {"priority", "[port]\nsacn-priority = 201\n", "2: '201' is not a priority"},
        {"Art-Net priority", "artnet-priority = x\n", "1: 'x' is not a priority"},
        {"sACN key at the top", "sacn-priority = 1\n", "1: unknown key 'sacn-priority' outside a [port] section"},
    });
}

TEST(ConfigurationFile, EachFaultNamesItsLine) {
    std::string thirty_three_ports;
    for (int i = 0; i < 33; ++i) thirty_three_ports += "[port]\n";
    expect_refused({
        {"unknown key", "quiet = yes\nloud = yes\n", "2: unknown key 'loud'"},
        {"port key at the top", "serial = X\n", "1: unknown key 'serial' outside a [port] section"},
        {"top key in a port", "[port]\nquiet = yes\n", "2: unknown key 'quiet' in a [port] section"},
        {"duplicate key", "short-name = a\n# note\nshort-name = b\n", "3: duplicate key 'short-name' (first on line 1)"},
        {"duplicate in a port", "[port]\nmerge = htp\nmerge = ltp\n", "3: duplicate key 'merge' (first on line 2)"},
        {"not key = value", "[port]\noutput-universe 3\n", "2: 'output-universe 3' is not 'key = value'"},
        {"no key", "= 3\n", "1: '= 3' is not 'key = value'"},
        {"unknown section", "[ports]\n", "1: unknown section '[ports]'"},
        {"universe out of range", "[port]\ninput-universe = 0.0.16\n", "2: '0.0.16' is not a universe"},
        {"merge", "[port]\nmerge = max\n", "2: 'max' is neither htp nor ltp"},
        {"yes or no", "quiet = sometimes\n", "1: 'sometimes' is neither yes nor no"},
        {"long short name", "short-name = A name of eighteen c\n", "1: the short name 'A name of eighteen c'"},
        {"serial twice",
         "[port]\nserial = A1A1A1A1A1A1A1A1\noutput-universe = 1\ninput-universe = off\n"
         "[port]\nserial = B2B2B2B2B2B2B2B2\noutput-universe = 2\ninput-universe = off\n"
         "[port]\nserial = A1A1A1A1A1A1A1A1\noutput-universe = 3\ninput-universe = off\n",
         "10: ports 1 and 3 name the same serial"},
        {"a serial of fewer than 16 characters", "[port]\nserial = 1234\n",
         "2: a serial has 16 characters, as corvane-list shows it"},
        {"a second port without universes", "[port]\noutput-universe = 1\ninput-universe = 2\n[port]\n",
         "4: port 2 names no output-universe; with several ports each names both (a universe, or off)"},
        {"a second port without an input", "[port]\noutput-universe = 1\ninput-universe = 2\n[port]\n"
         "output-universe = 3\n",
         "4: port 2 names no input-universe"},
        {"two ports out of one universe",
         "[port]\noutput-universe = 0.0.1\ninput-universe = off\n[port]\noutput-universe = 1\ninput-universe = off\n",
         "5: ports 1 and 2 output the same universe 0.0.1"},
        {"two ports out of one sACN universe",
         "[port]\noutput-universe = off\ninput-universe = off\nsacn-output-universe = 9\n"
         "[port]\noutput-universe = off\ninput-universe = off\nsacn-output-universe = 9\n",
         "5: ports 1 and 2 output the same sACN universe 9"},
        {"a port's directions on two Sub-Nets",
         "[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n[port]\noutput-universe = 0.1.5\n"
         "input-universe = 0.0.1\n",
         "6: port 2's universes 0.1.5 and 0.0.1 are not in one Net and Sub-Net, as the two directions of an Art-Net "
         "port are"},
        {"a port's directions on two Nets", "[port]\noutput-universe = 1.0.3\ninput-universe = 0.0.4\n",
         "3: port 1's universes 1.0.3 and 0.0.4 are not in one Net and Sub-Net"},
        {"33 ports", thirty_three_ports.c_str(), "33: more than 32 [port] sections"},
        {"nothing to do", "[port]\noutput-universe = none\ninput-universe = none\n",
         "1: port 1 has neither output nor input"},
        {"bad http", "http = 8080\n", "1: '8080' is not ADDRESS:PORT"},
    });
}

TEST(ConfigurationFile, PortsOnSeveralNetsAndSubNetsAndFailsafes) {
    const test::TextFile file("failsafe-after = 1.5\nstate-dir = /tmp/corvane-state\n"
                              "[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\nfailsafe = scene\n"
                              "[port]\noutput-universe = 2.1.5\ninput-universe = 2.1.6\nfailsafe = zero\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.config.failsafe_after, std::chrono::milliseconds(1500));
    EXPECT_EQ(line.config.state_dir, "/tmp/corvane-state");
    EXPECT_EQ(line.config.ports[0].failsafe, bridge::Failsafe::kScene);
    EXPECT_EQ(line.config.ports[1].failsafe, bridge::Failsafe::kZero);
    EXPECT_EQ(line.config.ports[1].artnet.output, PortAddress{0x215});
    // By default: hold, 3 s, /var/lib/corvane.
    const CommandLine plain = parse({});
    EXPECT_EQ(plain.config.ports[0].failsafe, bridge::Failsafe::kHold);
    EXPECT_EQ(plain.config.failsafe_after, std::chrono::milliseconds(3000));
    EXPECT_EQ(plain.config.state_dir, "/var/lib/corvane");

    expect_refused({
        {"failsafe", "[port]\nfailsafe = black\n", "2: 'black' is not a failsafe: hold, zero, full or scene"},
        {"too short a loss time", "failsafe-after = 0.4\n", "1: '0.4' is not a loss time: seconds from 0.50 to 60"},
        {"too long a loss time", "failsafe-after = 61\n", "1: '61' is not a loss time"},
        {"a word for a loss time", "failsafe-after = soon\n", "1: 'soon' is not a loss time"},
        {"no state directory", "state-dir =\n", "1: state-dir needs a directory"},
    });
    const CommandLine options = parse({"--failsafe", "full", "--failsafe-after", "60", "--state-dir", "/srv/state"});
    ASSERT_EQ(options.error, "");
    EXPECT_EQ(options.config.ports[0].failsafe, bridge::Failsafe::kFull);
    EXPECT_EQ(options.config.failsafe_after, std::chrono::milliseconds(60'000));
    EXPECT_EQ(options.config.state_dir, "/srv/state");
    EXPECT_NE(parse({"--failsafe", "off"}).error.find("--failsafe: 'off' is not a failsafe"), std::string::npos);
}

TEST(ConfigurationFile, KeywordsAreReadInAnyCase) {
    const test::TextFile file("quiet = YES\nshutdown-on-signal = On\n[port]\nmerge = LTP\nfailsafe = Zero\n"
                              "output-universe = OFF\ninput-universe = None\nsacn-output-universe = 4\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(line.error, "");
    EXPECT_TRUE(line.config.quiet);
    EXPECT_TRUE(line.config.shutdown_on_signal);
    EXPECT_EQ(line.config.ports[0].merge, merge::Mode::kLtp);
    EXPECT_EQ(line.config.ports[0].failsafe, bridge::Failsafe::kZero);
    EXPECT_FALSE(line.config.ports[0].artnet.output);
    EXPECT_FALSE(line.config.ports[0].artnet.input);
}

// As installed, the example is all comments, so that a service started on any
// machine runs with the defaults instead of failing on a network interface
// or a serial that the machine does not have.
TEST(ConfigurationFile, TheInstalledExampleChangesNothing) {
    const CommandLine line = parse({"-c", EXAMPLE_CONFIG});
    ASSERT_EQ(line.error, "");
    const BridgeConfig defaults = parse({}).config;
    const BridgeConfig &config = line.config;
    EXPECT_EQ(config.net_interface, defaults.net_interface);
    EXPECT_EQ(config.short_name, defaults.short_name);
    EXPECT_EQ(config.long_name, defaults.long_name);
    EXPECT_EQ(config.quiet, defaults.quiet);
    EXPECT_EQ(config.shutdown_on_signal, defaults.shutdown_on_signal);
    EXPECT_EQ(config.http.has_value(), defaults.http.has_value());
    ASSERT_EQ(config.ports.size(), defaults.ports.size());
    EXPECT_EQ(config.ports[0].serial, defaults.ports[0].serial);
    EXPECT_EQ(config.ports[0].artnet, defaults.ports[0].artnet);
    EXPECT_EQ(config.ports[0].sacn, defaults.ports[0].sacn);
    EXPECT_EQ(config.ports[0].merge, defaults.ports[0].merge);
    EXPECT_EQ(config.ports[0].failsafe, defaults.ports[0].failsafe);
    EXPECT_EQ(config.artnet_priority, defaults.artnet_priority);
    EXPECT_EQ(config.failsafe_after, defaults.failsafe_after);
    EXPECT_EQ(config.state_dir, defaults.state_dir);
}

// The example's settings are shown as "#key = value": with that "#" taken
// away they are a valid configuration, the one the example describes.
TEST(ConfigurationFile, TheInstalledExampleReadsOnceUncommented) {
    std::ifstream example(EXAMPLE_CONFIG);
    std::string text;
    for (std::string row; std::getline(example, row);) {
        const bool setting = row.size() > 1 && row[0] == '#' && row[1] != ' ' && row[1] != '#';
        text += (setting ? row.substr(1) : row) + "\n";
    }
    const test::TextFile file(text);
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(line.error, "");
    const BridgeConfig &config = line.config;
    EXPECT_EQ(config.net_interface, "eth0");
    EXPECT_EQ(config.short_name, "Stage left");
    EXPECT_EQ(config.long_name, "Stage left USB DMX bridge");
    EXPECT_TRUE(config.quiet);
    EXPECT_TRUE(config.shutdown_on_signal);
    ASSERT_TRUE(config.http);
    EXPECT_EQ(config.http->port, 8080);
    EXPECT_EQ(config.artnet_priority, 100);
    EXPECT_EQ(config.failsafe_after, std::chrono::milliseconds(3000));
    EXPECT_EQ(config.state_dir, "/var/lib/corvane");
    ASSERT_EQ(config.ports.size(), 2u);
    EXPECT_EQ(config.ports[0].serial, serial("0123456789ABCDEF"));
    EXPECT_EQ(config.ports[0].artnet.output, PortAddress{3});
    EXPECT_EQ(config.ports[0].artnet.input, PortAddress{4});
    EXPECT_EQ(config.ports[0].sacn.output, 4);
    EXPECT_EQ(config.ports[0].sacn.input, 5);
    EXPECT_EQ(config.ports[0].sacn.priority, 100);
    EXPECT_EQ(config.ports[0].merge, merge::Mode::kHtp);
    EXPECT_EQ(config.ports[0].failsafe, bridge::Failsafe::kHold);
    EXPECT_FALSE(config.ports[1].serial);
    EXPECT_EQ(config.ports[1].artnet.output, PortAddress{0x125});
    EXPECT_FALSE(config.ports[1].artnet.input);
    EXPECT_FALSE(config.ports[1].sacn.output);
}

TEST(ConfigurationFile, CommentsBlanksAndQuotes) {
    const test::TextFile file("\n   # indented comment\nshort-name = \"Stage #2\"   # the quotes keep the hash\n"
                          "long-name = Front#of house\n\t\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.config.short_name, "Stage #2");
    EXPECT_EQ(line.config.long_name, "Front#of house");  // a hash inside a word is text
    EXPECT_EQ(line.config.ports.size(), 1u);
}

}  // namespace
