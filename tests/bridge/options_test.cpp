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
    EXPECT_EQ(config.ports[0].output, PortAddress{0});
    EXPECT_EQ(config.ports[0].input, PortAddress{1});
    EXPECT_EQ(config.ports[0].merge, ARTNET_MERGE_HTP);
}

TEST(CommandLineOptions, EachOptionSetsItsSetting) {
    const CommandLine line = parse({"-i", "eth1", "-s", "ABC123", "--output-universe", "1.2.3", "--input-universe",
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
    EXPECT_EQ(config.ports[0].output, PortAddress{0x0123});
    EXPECT_EQ(config.ports[0].input, PortAddress{0x0124});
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
             {{"-s", "01234567890123456"}, "--serial '01234567890123456': a serial has 1 to 16 characters"},
             {{"--output-universe", "32768"}, "--output-universe: '32768' is not a universe"},
             {{"--input-universe", "none"}, "--input-universe: 'none' is not a universe"},
             {{"-n", "Eighteen characters"}, "--name: the short name 'Eighteen characters' has 19 characters"},
             {{"--long-name", long_name.c_str()}, "has 64 characters; it may have 63 at most"},
             {{"--http", "localhost"}, "--http: 'localhost' is not ADDRESS:PORT"},
             {{"--http", "127.0.0.1:0"}, "is not ADDRESS:PORT"},
             {{"--output-universe", "1.0.0"}, "all ports share one Net and Sub-Net"},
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
    EXPECT_EQ(config.ports[0].output, PortAddress{3});
    EXPECT_EQ(config.ports[0].input, PortAddress{4});
    EXPECT_EQ(config.ports[0].merge, ARTNET_MERGE_LTP);
    EXPECT_FALSE(config.ports[1].serial);
    EXPECT_EQ(config.ports[1].output, PortAddress{5});
    EXPECT_FALSE(config.ports[1].input);
    EXPECT_EQ(config.ports[1].merge, ARTNET_MERGE_HTP);
}

TEST(ConfigurationFile, TheCommandLineOverridesIt) {
    const test::TextFile file("short-name = From the file\nquiet = no\n[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n"
                          "[port]\noutput-universe = 0.0.5\ninput-universe = 0.0.6\n");
    const CommandLine line = parse({"-n", "From the line", "--config", file.path().c_str(), "-q", "-s", "SERIAL1",
                                    "--output-universe", "0.0.9"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.config.short_name, "From the line");
    EXPECT_TRUE(line.config.quiet);
    ASSERT_EQ(line.config.ports.size(), 2u);
    EXPECT_EQ(line.config.ports[0].serial, serial("SERIAL1"));  // port options set the first port
    EXPECT_EQ(line.config.ports[0].output, PortAddress{9});
    EXPECT_EQ(line.config.ports[0].input, PortAddress{4});
    EXPECT_EQ(line.config.ports[1].output, PortAddress{5});
}

struct BadFile {
    const char *name;
    const char *text;
    const char *says;  // after "PATH:"
};

TEST(ConfigurationFile, EachFaultNamesItsLine) {
    for (const BadFile &bad : std::vector<BadFile>{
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
             {"serial twice", "[port]\nserial = A1\n[port]\nserial = B2\n[port]\nserial = A1\n",
              "6: ports 1 and 3 name the same serial"},
             {"mixed sub-nets", "[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n[port]\noutput-universe = 0.1.5\n",
              "5: all ports share one Net and Sub-Net, as one Art-Net node does: port 2's 0.1.5 is not in 0.0.x"},
             {"mixed nets", "[port]\noutput-universe = 1.0.3\ninput-universe = 0.0.4\n",
              "3: all ports share one Net and Sub-Net"},
             {"five ports", "[port]\n[port]\n[port]\n[port]\n[port]\n", "5: more than 4 [port] sections"},
             {"nothing to do", "[port]\noutput-universe = none\ninput-universe = none\n",
              "1: port 1 has neither output nor input"},
             {"bad http", "http = 8080\n", "1: '8080' is not ADDRESS:PORT"},
         }) {
        const test::TextFile file(bad.text);
        const CommandLine line = parse({"-c", file.path().c_str()});
        EXPECT_EQ(line.error.rfind(std::string(file.path().c_str()) + ":", 0), 0u) << bad.name << ": " << line.error;
        EXPECT_NE(line.error.find(bad.says), std::string::npos) << bad.name << ": " << line.error;
        EXPECT_FALSE(line.usage_hint) << bad.name;
    }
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
    EXPECT_EQ(config.ports[0].output, defaults.ports[0].output);
    EXPECT_EQ(config.ports[0].input, defaults.ports[0].input);
    EXPECT_EQ(config.ports[0].merge, defaults.ports[0].merge);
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
    ASSERT_EQ(config.ports.size(), 2u);
    EXPECT_EQ(config.ports[0].serial, serial("0123456789ABCDEF"));
    EXPECT_EQ(config.ports[0].output, PortAddress{3});
    EXPECT_EQ(config.ports[0].input, PortAddress{4});
    EXPECT_FALSE(config.ports[1].serial);
    EXPECT_EQ(config.ports[1].output, PortAddress{5});
    EXPECT_FALSE(config.ports[1].input);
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
