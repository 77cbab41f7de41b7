// The command line and the configuration file: what each gives, and the one
// line each fault gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/interface_check.hpp"
#include "settings/options.hpp"
#include "temporary_directory.hpp"
#include "text_file.hpp"

namespace {

using bridge::BridgeConfig;
using bridge::CommandLine;
using bridge::PortAddress;

// Builds the argument vector that a main function would receive, so that the tests can call the
// real parser. The program name takes slot 0 and the given arguments follow: parse({"-q"}) yields
// two arguments and a terminating null. The pointers are borrowed and not copied here, so the
// strings behind them must live until the call returns.
CommandLine parse(const std::vector<const char *> &arguments) {
    std::vector<char *> argv{const_cast<char *>("corvane-bridge")};
    for (const char *argument : arguments) argv.push_back(const_cast<char *>(argument));
    // A null pointer ends argv as the C++ standard promises for main. It is not counted, which is
    // why argc below is the size less one.
    argv.push_back(nullptr);
    return bridge::parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// The faults, one per line, as the bridge tells them.
std::string told(const CommandLine &line) {
    // Newlines go between the errors and not after the last, so no error gives "" and one error
    // gives exactly its own text. Comparing the result with "" therefore asserts success and, on
    // failure, prints each fault.
    std::string text;
    for (const std::string &error : line.errors) text += (text.empty() ? "" : "\n") + error;
    return text;
}

// Turns text into the fixed-size value the configuration holds, for use in comparisons. The array
// starts zeroed, so a shorter text would leave zeros behind it. The copy has no bound of its own:
// the text must be no longer than the array. The callers here pass 16 characters.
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
    // A dotted form is NET.SUBNET.UNIVERSE and its value is NET * 256 + SUBNET * 16 + UNIVERSE:
    // 127.15.15 gives 32512 + 240 + 15 = 32767, the highest that is accepted. Each part has its
    // own limit, so 0.16.0 is refused rather than carried over into 1.0.0. Two parts, four parts
    // and a leading space are refused as well.
    for (const Case c : {Case{"0", 0}, Case{"1", 1}, Case{"32767", 32767}, Case{"32768", -1}, Case{"0.0.3", 3},
                         Case{"1.0.0", 256}, Case{"127.15.15", 32767}, Case{"128.0.0", -1}, Case{"0.16.0", -1},
                         Case{"0.0.16", -1}, Case{"0.0", -1}, Case{"0.0.0.0", -1}, Case{"-1", -1}, Case{"", -1},
                         Case{"x", -1}, Case{"1.a.2", -1}, Case{" 3", -1}}) {
        // A fresh string for each case, so that a message left from an earlier refusal cannot
        // satisfy the check below.
        std::string why;
        const auto address = bridge::parse_port_address(c.text, why);
        if (c.value < 0) {
            EXPECT_FALSE(address) << c.text;
            EXPECT_NE(why.find("is not a universe"), std::string::npos) << c.text;
        } else {
            // Must be an ASSERT: the next line dereferences the address, which is empty when the
            // text was refused.
            ASSERT_TRUE(address) << c.text << ": " << why;
            EXPECT_EQ(address->value, c.value) << c.text;
        }
    }
    // In hexadecimal the parts can be read off the digits: 0x0123 has Net 1, Sub-Net 2 and
    // universe 3.
    EXPECT_EQ(bridge::format_port_address(PortAddress{0x0123}), "1.2.3");
}

TEST(CommandLineOptions, NoneGiveTheLongStandingProfile) {
    const CommandLine line = parse({});
    ASSERT_EQ(told(line), "");
    const BridgeConfig &config = line.config;
    EXPECT_EQ(config.short_name, "Artnet -> DMX (1)");
    EXPECT_EQ(config.long_name, "ArtNet to DMX convertor");
    EXPECT_FALSE(config.net_interface);
    EXPECT_FALSE(config.quiet);
    EXPECT_FALSE(config.shutdown_on_signal);
    EXPECT_FALSE(config.http);
    // With no option at all there is still one port, on output 0 and input 1. Other tests lean on
    // these defaults: an option that moves one direction is judged together with the default of
    // the other.
    ASSERT_EQ(config.ports.size(), 1u);
    EXPECT_FALSE(config.ports[0].serial);
    EXPECT_EQ(config.ports[0].artnet.output, PortAddress{0});
    EXPECT_EQ(config.ports[0].artnet.input, PortAddress{1});
    EXPECT_EQ(config.ports[0].merge, merge::Mode::kHtp);
}

TEST(CommandLineOptions, EachOptionSetsItsSetting) {
    // This command line is looked at just for the message about '0x'. The values that options set
    // are checked on the second one, which has no fault.
    const CommandLine line = parse({"-i", "eth1", "-s", "ABC123DEF456GHI7", "--output-universe", "1.2.3", "--input-universe",
                                    "0x", "-n", "Stage left"});
    EXPECT_NE(told(line).find("--input-universe: '0x' is not a universe"), std::string::npos) << told(line);

    // 292 is 1 * 256 + 2 * 16 + 4, that is 1.2.4 or 0x0124. It shares Net 1 and Sub-Net 2 with the
    // output 1.2.3, which a port's two Art-Net directions must do to be accepted.
    const CommandLine good = parse({"--net-interface", "198.18.0.1", "--serial", "0123456789ABCDEF", "--output-universe",
                                    "1.2.3", "--input-universe", "292", "--name", "Stage left", "--long-name",
                                    "Stage left USB DMX bridge", "-q", "--shutdown-on-signal", "--http",
                                    "127.0.0.1:8080", "-v"});
    ASSERT_EQ(told(good), "");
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
    // Stops the test when the address is missing, since the two lines below dereference it.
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
    // Splits the help at its newlines: each pass takes the text up to the next one and carries on
    // just after it. The help has to end in a newline for start to arrive at its size and end the
    // loop.
    for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        lines.push_back(help.substr(start, end - start));
    }
    // Gives the index of the first line that contains the text, or lines.size() when none does.
    // Callers compare the result with the size before they use it as an index.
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
    // The wording is pinned from both sides: the line has to say "instead of" and must not say
    // "also", since the option replaces lines and does not add to them.
    EXPECT_EQ(lines[verbose].find("also"), std::string::npos) << lines[verbose];
}

// One command line and a part of the message it must produce. The arguments are bare pointers, so
// a text built at run time has to be kept in a string that outlives the table.
struct BadLine {
    std::vector<const char *> arguments;
    const char *says;
};

TEST(CommandLineOptions, EachFaultIsOneLineThatNamesIt) {
    // One character over the limit of 63. It is a named string because the table below keeps just
    // its c_str().
    const std::string long_name(64, 'L');
    // Several cases sit right beside a limit: serials of 17 and 4 characters where 16 are needed,
    // and real-time priorities 0 and 50 around the range 1-49. "Eighteen characters" itself has 19
    // characters, over the limit of 17. The case of 1.0.0 gives a valid universe, and is refused
    // because the input stays at its default 0.0.1, in another Net.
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
             {{"--realtime=50"}, "--realtime: '50' is not a real-time priority: a number 1-49"},
             {{"--realtime=0"}, "--realtime: '0' is not a real-time priority: a number 1-49"},
             {{"--realtime=high"}, "--realtime: 'high' is not a real-time priority"},
             {{"--realtime="}, "--realtime: '' is not a real-time priority"},
         }) {
        const CommandLine line = parse(bad.arguments);
        // Exactly one error: a fault must not bring further complaints in its wake, such as a
        // second one about the default left in place.
        ASSERT_EQ(line.errors.size(), 1u) << bad.arguments[0] << ": " << told(line);
        EXPECT_NE(told(line).find(bad.says), std::string::npos) << bad.arguments[0] << ": " << told(line);
        // With a single error told() adds no newline, so one found here would come from inside the
        // message itself.
        EXPECT_EQ(told(line).find('\n'), std::string::npos) << told(line);
    }
}

TEST(ConfigurationFile, TheDocumentedExampleReads) {
    // A sample with trailing comments, a quoted value and a plain value with a space in it. The
    // two [port] sections become ports[0] and ports[1] in the order they stand.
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
    ASSERT_EQ(told(line), "");
    const BridgeConfig &config = line.config;
    EXPECT_EQ(config.net_interface, "eth0");
    EXPECT_EQ(config.short_name, "Stage left");
    EXPECT_EQ(config.long_name, "Stage left USB DMX bridge");
    EXPECT_TRUE(config.quiet);
    EXPECT_TRUE(config.shutdown_on_signal);
    EXPECT_EQ(config.http->port, 8080);
    // An ASSERT, because the lines below index both ports.
    ASSERT_EQ(config.ports.size(), 2u);
    EXPECT_EQ(config.ports[0].serial, serial("0123456789ABCDEF"));
    EXPECT_EQ(config.ports[0].artnet.output, PortAddress{3});
    EXPECT_EQ(config.ports[0].artnet.input, PortAddress{4});
    EXPECT_EQ(config.ports[0].merge, merge::Mode::kLtp);
    // The second section has no serial line, so the optional stays empty instead of taking over
    // the first port's serial.
    EXPECT_FALSE(config.ports[1].serial);
    EXPECT_EQ(config.ports[1].artnet.output, PortAddress{5});
    // The word none clears the input. It does not fall back to the default universe 1.
    EXPECT_FALSE(config.ports[1].artnet.input);
    // The section names no merge, so it gets the default and not the ltp of the section before it.
    EXPECT_EQ(config.ports[1].merge, merge::Mode::kHtp);
}

TEST(ConfigurationFile, TheCommandLineOverridesIt) {
    // The file sets what the options below set too, and some things that they leave alone, so that
    // both the overriding and the keeping can be seen.
    const test::TextFile file("short-name = From the file\nquiet = no\n[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n"
                          "[port]\noutput-universe = 0.0.5\ninput-universe = 0.0.6\n");
    // -n stands before --config and -q after it, yet both win over the file. Precedence does not
    // depend on where the options stand on the command line.
    const CommandLine line = parse({"-n", "From the line", "--config", file.path().c_str(), "-q", "-s", "SERIAL1SERIAL1AB",
                                    "--output-universe", "0.0.9"});
    ASSERT_EQ(told(line), "");
    EXPECT_EQ(line.config.short_name, "From the line");
    EXPECT_TRUE(line.config.quiet);
    ASSERT_EQ(line.config.ports.size(), 2u);
    EXPECT_EQ(line.config.ports[0].serial, serial("SERIAL1SERIAL1AB"));  // port options set the first port
    EXPECT_EQ(line.config.ports[0].artnet.output, PortAddress{9});
    // --output-universe replaces one direction of the first port. Its input keeps the file's 0.0.4
    // and does not go back to the default.
    EXPECT_EQ(line.config.ports[0].artnet.input, PortAddress{4});
    EXPECT_EQ(line.config.ports[1].artnet.output, PortAddress{5});
}

// One file's text and a part of the message it must produce. The message part begins with the
// number of the line at fault, counted from 1 with comments and [port] lines included.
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
        // Without this an empty error list would pass the loop below without checking anything.
        // ASSERT leaves this helper and not the test that called it, so the test carries on with
        // its next statements.
        ASSERT_FALSE(line.errors.empty()) << bad.name;
        // rfind with position 0 can match only at the start, so a result of 0 means that the error
        // starts with the path and a colon. This holds for each error of the file, not just for
        // the expected one.
        for (const std::string &error : line.errors) EXPECT_EQ(error.rfind(file.path() + ":", 0), 0u) << bad.name << ": " << error;
        EXPECT_NE(told(line).find(bad.says), std::string::npos) << bad.name << ": " << told(line);
        // The hint about usage belongs to mistakes on the command line. A fault inside the file
        // does not set it.
        EXPECT_FALSE(line.usage_hint) << bad.name;
    }
}

TEST(CommandLineOptions, SacnAndPriorities) {
    // Takes values at the ends of their ranges: universes 1 and 63999, priorities 200 and 0. A
    // priority of 0 has to be stored as given and not be read as "not set".
    const CommandLine line = parse({"--sacn-output-universe", "1", "--sacn-input-universe", "63999", "--sacn-priority",
                                    "200", "--artnet-priority", "0", "--output-universe", "off"});
    ASSERT_EQ(told(line), "");
    const bridge::PortConfig &port = line.config.ports[0];
    EXPECT_EQ(port.sacn.output, 1);
    EXPECT_EQ(port.sacn.input, 63999);
    EXPECT_EQ(port.sacn.priority, 200);
    EXPECT_EQ(line.config.artnet_priority, 0);
    EXPECT_FALSE(port.artnet.output);  // sACN only for the output
    EXPECT_EQ(port.artnet.input, PortAddress{1});
    // sacn() is true here because the port names sACN universes. For the plain command line below,
    // where no port does, it is false.
    EXPECT_TRUE(line.config.sacn());
    // Without any of it: no sACN, priorities 100.
    const CommandLine plain = parse({});
    EXPECT_FALSE(plain.config.sacn());
    EXPECT_EQ(plain.config.ports[0].sacn.priority, 100);
    EXPECT_EQ(plain.config.artnet_priority, 100);

    // The first values outside each range: 0 and 64000 for universes, 201 and -1 for priorities.
    // In the last case each option is valid alone. The fault appears once both are applied, as the
    // port then has neither an Art-Net nor an sACN universe.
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
        EXPECT_NE(told(refused).find(bad.says), std::string::npos) << bad.arguments[0] << ": " << told(refused);
    }
}

TEST(ConfigurationFile, SacnKeys) {
    // The first port has both Art-Net directions off and is still valid, because it names sACN
    // universes. The second is the reverse, which shows that one section's sACN settings do not
    // leak into the next.
    const test::TextFile file("artnet-priority = 50\n"
                              "[port]\nsacn-output-universe = 7\nsacn-priority = 150\noutput-universe = off\n"
                              "input-universe = off\nsacn-input-universe = 8\n"
                              "[port]\noutput-universe = 0.0.2\ninput-universe = off\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(told(line), "");
    EXPECT_EQ(line.config.artnet_priority, 50);
    ASSERT_EQ(line.config.ports.size(), 2u);
    const bridge::PortConfig &sacn_only = line.config.ports[0];
    // The members stand in the order output, input, priority.
    EXPECT_EQ(sacn_only.sacn, (bridge::SacnUniverses{7, 8, 150}));
    // Both directions are empty. The defaults 0 and 1 must not come back for a port that switched
    // them off.
    EXPECT_EQ(sacn_only.artnet, (bridge::ArtNetAddresses{std::nullopt, std::nullopt}));
    EXPECT_EQ(line.config.ports[1].sacn, bridge::SacnUniverses{});  // none unless asked for

    // sacn-priority is a key of a [port] section and artnet-priority one of the top of the file.
    // The last case puts the port key at the top and gets an "unknown key" that tells where it was
    // found.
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

// One run tells every fault there is, so that one check shows all there is to
// mend: each option's, then each of the file's lines in line order.
TEST(CommandLineOptions, EveryFaultIsTold) {
    // The universe 0.0.1 is valid and adds no line, although it equals the port's default input:
    // the two directions of one port may share a universe. The other arguments give one error
    // each, in the order they were written.
    const CommandLine line = parse({"--sacn-priority", "300", "-n", "Eighteen characters", "--output-universe", "0.0.1",
                                    "extra", "another"});
    EXPECT_EQ(line.errors, (std::vector<std::string>{
                               "--sacn-priority: '300' is not a priority: a number 0-200",
                               "--name: the short name 'Eighteen characters' has 19 characters; it may have 17 at most",
                               "unexpected argument 'extra' (the bridge takes options only)",
                               "unexpected argument 'another' (the bridge takes options only)",
                           }));
    // Faults on the command line set the hint, in contrast to those from a file.
    EXPECT_TRUE(line.usage_hint);

    const test::TextFile file("loud = yes\n");
    // The file is named between two bad options, yet its fault comes last: the errors of the
    // options are gathered first, wherever -c stands.
    const CommandLine both = parse({"--bogus", "-c", file.path().c_str(), "--failsafe", "off"});
    EXPECT_EQ(both.errors, (std::vector<std::string>{"unknown option '--bogus'",
                                                     "--failsafe: 'off' is not a failsafe: hold, zero, full, scene or show",
                                                     file.path() + ":1: unknown key 'loud'"}));
    // A fault before --help or --version is told rather than passed over.
    EXPECT_EQ(parse({"--bogus", "--help"}).request, CommandLine::Request::kRun);
    // The same for --version: the list holds the one fault, and the request for the version adds
    // nothing to it.
    EXPECT_EQ(told(parse({"--bogus", "-V"})), "unknown option '--bogus'");
}

TEST(ConfigurationFile, EveryFaultIsToldInLineOrder) {
    struct Case {
        const char *name;
        const char *text;
        std::vector<std::string> says;  // after "PATH:"
    };
    // Here the whole list is compared, so a missing, additional or misplaced line fails. A port
    // that names neither universe gets one line, about the output. A port that clashes with two
    // others is told once, against the first of them. 1 and 0.0.1 are the same universe, as they
    // are compared by value and not by spelling.
    for (const Case &c : std::vector<Case>{
             {"three bad lines", "quiet = sometimes\nloud = yes\n[port]\nmerge = max\n",
              {"1: 'sometimes' is neither yes nor no", "2: unknown key 'loud'", "4: 'max' is neither htp nor ltp"}},
             {"a bad line and a port that names no universe",
              "[port]\noutput-universe = 1\ninput-universe = x\n[port]\nshort-name = B\n",
              {"3: 'x' is not a universe: a number 0-32767, or NET.SUBNET.UNIVERSE (0-127.0-15.0-15)",
               "4: port 2 names no output-universe; with several ports each names both (a universe, or off)",
               "5: unknown key 'short-name' in a [port] section"}},
             {"two ports that clash with the first",
              "[port]\nserial = A1A1A1A1A1A1A1A1\noutput-universe = 1\ninput-universe = off\n"
              "[port]\nserial = A1A1A1A1A1A1A1A1\noutput-universe = 2\ninput-universe = off\n"
              "[port]\noutput-universe = 0.0.1\ninput-universe = off\n",
              {"6: ports 1 and 2 name the same serial", "10: ports 1 and 3 output the same universe 0.0.1"}},
             {"a port that clashes with two", "[port]\noutput-universe = 1\ninput-universe = off\n"
              "[port]\noutput-universe = 1\ninput-universe = off\n[port]\noutput-universe = 1\ninput-universe = 0.1.0\n",
              {"5: ports 1 and 2 output the same universe 0.0.1",
               "8: ports 1 and 3 output the same universe 0.0.1",
               "9: port 3's universes 0.0.1 and 0.1.0 are not in one Net and Sub-Net, as the two directions of an "
               "Art-Net port are"}},
             // A refused line leaves its setting as it was: the ports are not
             // compared on values the file does not hold.
             {"a refused line and ports that would clash",
              "[port]\noutput-universe = 1\ninput-universe = off\n[port]\noutput-universe = 1\ninput-universe = off\n"
              "merge = max\n",
              {"7: 'max' is neither htp nor ltp"}},
         }) {
        SCOPED_TRACE(c.name);
        const test::TextFile file(c.text);
        // The path is known only once the file exists, so the table holds the texts without it and
        // they are completed here.
        std::vector<std::string> expected;
        for (const std::string &says : c.says) expected.push_back(file.path() + ":" + says);
        EXPECT_EQ(parse({"-c", file.path().c_str()}).errors, expected);
    }
}

// --check-config reads as a start reads: the same configuration, the same
// faults; only the request differs.
TEST(CommandLineOptions, CheckConfigReadsAsAStartReads) {
    // Each setting comes from a different place: the name and the first output are overridden
    // below, while failsafe-after, the first input and the second port are taken from the file.
    const test::TextFile file("short-name = From the file\nfailsafe-after = 2\n[port]\noutput-universe = 0.0.3\n"
                              "input-universe = 0.0.4\n[port]\noutput-universe = 0.0.5\ninput-universe = off\n");
    const std::vector<const char *> options{"-c", file.path().c_str(), "-n", "From the line", "--output-universe", "0.0.9"};
    std::vector<const char *> checked{"--check-config"};
    // The same arguments with --check-config in front, so that a difference between the two
    // results can come from nothing else.
    checked.insert(checked.end(), options.begin(), options.end());
    const CommandLine check = parse(checked), start = parse(options);
    EXPECT_EQ(check.request, CommandLine::Request::kCheck);
    EXPECT_EQ(start.request, CommandLine::Request::kRun);
    // Asserted before the values are compared: two command lines that fail alike would otherwise
    // look like agreement.
    ASSERT_EQ(told(check), "");
    EXPECT_EQ(check.config.short_name, "From the line");
    // The file gives seconds and the configuration holds milliseconds: 2 becomes 2000.
    EXPECT_EQ(check.config.failsafe_after, std::chrono::milliseconds(2000));
    // The configuration keeps the path that -c gave.
    EXPECT_EQ(check.config.config_file, file.path());
    ASSERT_EQ(check.config.ports.size(), 2u);
    EXPECT_EQ(check.config.ports[0].artnet.output, PortAddress{9});
    EXPECT_EQ(check.config.ports[0].artnet.input, PortAddress{4});
    EXPECT_EQ(check.config.ports[1].artnet.output, PortAddress{5});
    // The values above were checked against known ones. From here the two results are compared
    // with each other, which is what the option promises.
    EXPECT_EQ(check.config.short_name, start.config.short_name);
    ASSERT_EQ(check.config.ports.size(), start.config.ports.size());
    EXPECT_EQ(check.config.ports[0].artnet, start.config.ports[0].artnet);

    // An option that clashes with the file: told for both alike.
    const std::vector<const char *> clash{"-c", file.path().c_str(), "--output-universe", "0.0.5"};
    std::vector<const char *> clash_checked{"--check-config"};
    clash_checked.insert(clash_checked.end(), clash.begin(), clash.end());
    // The option moves port 1 from 0.0.3 to 0.0.5, which the file gives to port 2. The file alone
    // has no such clash, so the message has no path or line number in front.
    EXPECT_EQ(told(parse(clash)), "ports 1 and 2 output the same universe 0.0.5");
    EXPECT_EQ(parse(clash_checked).errors, parse(clash).errors);

    // Help wins over the check when both are asked for.
    EXPECT_EQ(parse({"--check-config", "--help"}).request, CommandLine::Request::kHelp);
    EXPECT_NE(bridge::usage_text().find("--check-config"), std::string::npos);
}

// What --check-config tells of a network interface, from files laid out as
// /proc/net/dev and /sys/class/net show them.
TEST(NetworkInterfaceCheck, ToldFromProcAndSysWithoutASocket) {
    const test::TemporaryDirectory root;
    // The two paths stand in for /proc/net/dev and /sys/class/net, so the result does not depend
    // on the network interfaces of the machine that runs the test.
    bridge::HostNetwork host{root.path() + "/dev", root.path() + "/net"};
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it. The first two lines are the heading that the kernel prints,
    // and the names below are padded on the left, so a reader has to skip both. wg0 is listed here
    // but gets no directory below.
    std::ofstream(host.proc_net_dev) << "Inter-|   Receive                            |  Transmit\n"
                                        " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
                                        "    lo:       0       0    0    0    0     0          0         0        0\n"
                                        "  eth0: 1234567     890    0    0    0     0          0         0     4321\n"
                                        "  eth1:       0       0    0    0    0     0          0         0        0\n"
                                        "  wg0:       0       0    0    0    0     0          0         0        0\n";
    // These are the Linux interface flags, where bit 0x1 means up and bit 0x8 loopback. 0x9 has
    // both, 0x1003 is up without being loopback, and 0x1002 lacks the up bit. Spelling out
    // std::pair in the first element gives the others their type.
    for (const auto &[name, flags] : {std::pair{"lo", "0x9"}, {"eth0", "0x1003"}, {"eth1", "0x1002"}}) {
        std::filesystem::create_directories(host.sys_class_net + "/" + name);
        std::ofstream(host.sys_class_net + "/" + name + "/flags") << flags << "\n";
    }
    struct Case {
        const char *wanted;
        const char *says;  // nullptr: nothing wrong seen
    };
    // "eth" is the start of two listed names and still not found, so names are compared whole. The
    // suggestion names eth0 alone: lo is loopback, eth1 is down and wg0 has no flags to go by. An
    // IPv4 address gives no problem, although none of the files holds an address.
    for (const Case c : {Case{"eth0", nullptr}, Case{"lo", "network interface 'lo' cannot be used: it is loopback"},
                         Case{"eth1", "network interface 'eth1' cannot be used: it is down"},
                         Case{"eth9", "network interface 'eth9' not found; up and not loopback: eth0"},
                         Case{"eth", "network interface 'eth' not found; up and not loopback: eth0"},
                         Case{"wg0", nullptr},  // in the namespace, but sysfs does not show it: not judged
                         Case{"198.18.0.9", nullptr}}) {
        SCOPED_TRACE(c.wanted);
        const auto problem = bridge::network_interface_problem(c.wanted, host);
        if (c.says == nullptr) {
            // The message after << is evaluated only when the check fails, and then problem has a
            // value to dereference.
            EXPECT_FALSE(problem) << *problem;
        } else {
            // The substitute text turns a missing problem into an ordinary mismatch, where
            // dereferencing an empty optional would be undefined.
            EXPECT_EQ(problem.value_or("nothing"), c.says);
        }
    }
    // Opening the file for writing empties it first. eth0 now lacks the up bit, so no interface is
    // left to suggest and the message takes its other form.
    std::ofstream(host.sys_class_net + "/eth0/flags") << "0x1002\n";
    EXPECT_EQ(bridge::network_interface_problem("eth9", host), "network interface 'eth9' not found; none is up and not loopback");
    // A list that cannot be read is a different answer from "not found". The message ends with a
    // reason after the last colon, so just the part before it is compared.
    host.proc_net_dev = root.path() + "/missing";
    EXPECT_EQ(bridge::network_interface_problem("eth0", host).value_or("").rfind(
                  "cannot tell whether network interface 'eth0' exists: cannot read " + host.proc_net_dev + ": ", 0),
              0u);
}

TEST(ConfigurationFile, PortsOnSeveralNetsAndSubNetsAndFailsafes) {
    // The two ports lie in different Nets and Sub-Nets, which is allowed. The rule about one Net
    // and Sub-Net binds the two directions within a port: 2.1.5 goes with 2.1.6.
    const test::TextFile file("failsafe-after = 1.5\nstate-dir = /tmp/corvane-state\n"
                              "[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\nfailsafe = scene\n"
                              "[port]\noutput-universe = 2.1.5\ninput-universe = 2.1.6\nfailsafe = zero\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(told(line), "");
    // Fractions of a second are kept: 1.5 becomes 1500 ms.
    EXPECT_EQ(line.config.failsafe_after, std::chrono::milliseconds(1500));
    EXPECT_EQ(line.config.state_dir, "/tmp/corvane-state");
    EXPECT_EQ(line.config.ports[0].failsafe, bridge::Failsafe::kScene);
    EXPECT_EQ(line.config.ports[1].failsafe, bridge::Failsafe::kZero);
    // 2.1.5 is 2 * 256 + 1 * 16 + 5 = 533, or 0x215.
    EXPECT_EQ(line.config.ports[1].artnet.output, PortAddress{0x215});
    // By default: hold, 3 s, /var/lib/corvane.
    const CommandLine plain = parse({});
    EXPECT_EQ(plain.config.ports[0].failsafe, bridge::Failsafe::kHold);
    EXPECT_EQ(plain.config.failsafe_after, std::chrono::milliseconds(3000));
    EXPECT_EQ(plain.config.state_dir, "/var/lib/corvane");

    // 0.4 and 61 lie just outside the range of 0.50 to 60 seconds. The last case has a key with
    // nothing after the equals sign: it counts as "key = value", and is refused because this key
    // needs a value.
    expect_refused({
        {"failsafe", "[port]\nfailsafe = black\n", "2: 'black' is not a failsafe: hold, zero, full, scene or show"},
        {"too short a loss time", "failsafe-after = 0.4\n", "1: '0.4' is not a loss time: seconds from 0.50 to 60"},
        {"too long a loss time", "failsafe-after = 61\n", "1: '61' is not a loss time"},
        {"a word for a loss time", "failsafe-after = soon\n", "1: 'soon' is not a loss time"},
        {"no state directory", "state-dir =\n", "1: state-dir needs a directory"},
    });
    // The same settings as options. 60 is the upper end of the range and is accepted.
    const CommandLine options = parse({"--failsafe", "full", "--failsafe-after", "60", "--state-dir", "/srv/state"});
    ASSERT_EQ(told(options), "");
    EXPECT_EQ(options.config.ports[0].failsafe, bridge::Failsafe::kFull);
    EXPECT_EQ(options.config.failsafe_after, std::chrono::milliseconds(60'000));
    EXPECT_EQ(options.config.state_dir, "/srv/state");
    EXPECT_NE(told(parse({"--failsafe", "off"})).find("--failsafe: 'off' is not a failsafe"), std::string::npos);
}

TEST(ConfigurationFile, ShowKeys) {
    // backup.v2 shows that a dot is allowed in a show's name, while the path in the refused cases
    // below is not.
    const test::TextFile file("show-priority = 30\nrecord-max-size = 16\nrecord-max-duration = 600\n"
                              "show = Evening\nshow-loop = no\nfailsafe-show = backup.v2\n"
                              "[port]\nfailsafe = show\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(told(line), "");
    const bridge::ShowsConfig &shows = line.config.shows;
    EXPECT_EQ(shows.priority, 30);
    // The file gives MiB and the configuration holds bytes: 16 << 20 is 16777216.
    EXPECT_EQ(shows.max_bytes, 16u << 20);
    EXPECT_EQ(shows.max_duration, std::chrono::seconds(600));
    EXPECT_EQ(shows.start_show, "Evening");
    EXPECT_FALSE(shows.start_loop);
    EXPECT_EQ(shows.failsafe_show, "backup.v2");
    // failsafe = show is kept as a flag of its own, next to the failsafe value and not as one of
    // its values. That value stays at hold, so code that reads failsafe alone sees hold for such a
    // port.
    EXPECT_TRUE(line.config.ports[0].failsafe_show);
    EXPECT_EQ(line.config.ports[0].failsafe, bridge::Failsafe::kHold);
    // By default: below a console's priority, 64 MiB and an hour, nothing at start.
    const bridge::ShowsConfig plain = parse({}).config.shows;
    EXPECT_EQ(plain.priority, 50);
    EXPECT_EQ(plain.max_bytes, 64u << 20);
    EXPECT_EQ(plain.max_duration, std::chrono::seconds(3600));
    EXPECT_FALSE(plain.start_show);
    EXPECT_FALSE(plain.failsafe_show);
    EXPECT_FALSE(parse({}).config.ports[0].failsafe_show);

    // 86400 seconds are one day, so 86401 is the first duration refused. The last case is a fault
    // of two settings together: the port asks for a show and the file names none. It is told at
    // the [port] line, 1, and not at the failsafe line, 2.
    expect_refused({
        {"a priority too high", "show-priority = 201\n", "1: '201'"},
        {"no size", "record-max-size = 0\n", "1: '0' is not a size in MiB: 1 to 4096"},
        {"a day and a second", "record-max-duration = 86401\n", "1: '86401' is not a duration in seconds: 1 to 86400"},
        {"a path for a name", "show = ../etc/passwd\n", "1: '../etc/passwd' is not a show's name"},
        {"a failsafe show unnamed", "[port]\nfailsafe = show\n",
         "1: port 1 has failsafe = show, and no failsafe-show names the show"},
    });
}

TEST(ConfigurationFile, KeywordsAreReadInAnyCase) {
    // Just the values vary in case here; the keys are in lower case. The sACN output is needed:
    // with both Art-Net directions off, the port would otherwise have neither output nor input and
    // be refused.
    const test::TextFile file("quiet = YES\nshutdown-on-signal = On\n[port]\nmerge = LTP\nfailsafe = Zero\n"
                              "output-universe = OFF\ninput-universe = None\nsacn-output-universe = 4\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(told(line), "");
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
    ASSERT_EQ(told(line), "");
    // Taken from the parser and not written out as literals, so that this test still holds when a
    // default changes.
    const BridgeConfig defaults = parse({}).config;
    const BridgeConfig &config = line.config;
    // The settings are compared one by one. The path of the file, which the configuration also
    // keeps, is not among them, as it belongs to the run with -c.
    EXPECT_EQ(config.net_interface, defaults.net_interface);
    EXPECT_EQ(config.short_name, defaults.short_name);
    EXPECT_EQ(config.long_name, defaults.long_name);
    EXPECT_EQ(config.quiet, defaults.quiet);
    EXPECT_EQ(config.shutdown_on_signal, defaults.shutdown_on_signal);
    // Compares whether an address is set at all, not what it is.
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
    EXPECT_EQ(config.realtime, defaults.realtime);
}

// The example's settings are shown as "#key = value": with that "#" taken
// away they are a valid configuration, the one the example describes.
TEST(ConfigurationFile, TheInstalledExampleReadsOnceUncommented) {
    // If the example cannot be opened, the text stays empty. An empty file is a valid
    // configuration, so the values below would then tell, not the error list.
    std::ifstream example(EXAMPLE_CONFIG);
    std::string text;
    for (std::string row; std::getline(example, row);) {
        // A "#" followed directly by text marks a setting, so "#quiet = yes" becomes "quiet =
        // yes". A "#" followed by a space or another "#" stays a comment, as does a lone "#",
        // which the size check keeps from reading row[1]. Prose in the example therefore needs a
        // space after its "#", or it would be read as a setting here.
        const bool setting = row.size() > 1 && row[0] == '#' && row[1] != ' ' && row[1] != '#';
        // getline drops the newline, so it is put back. Without it the rows would run together
        // into one.
        text += (setting ? row.substr(1) : row) + "\n";
    }
    const test::TextFile file(text);
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(told(line), "");
    const BridgeConfig &config = line.config;
    EXPECT_EQ(config.net_interface, "eth0");
    EXPECT_EQ(config.short_name, "Stage left");
    EXPECT_EQ(config.long_name, "Stage left USB DMX bridge");
    EXPECT_TRUE(config.quiet);
    EXPECT_TRUE(config.shutdown_on_signal);
    // Guards the dereference in the next line.
    ASSERT_TRUE(config.http);
    EXPECT_EQ(config.http->port, 8080);
    EXPECT_EQ(config.artnet_priority, 100);
    EXPECT_EQ(config.failsafe_after, std::chrono::milliseconds(3000));
    EXPECT_EQ(config.state_dir, "/var/lib/corvane");
    // The example shows real-time scheduling switched off, yet with a priority. The two are stored
    // apart, so the priority is read even while it is off.
    EXPECT_EQ(config.realtime, (bridge::RealtimeSetting{.on = false, .priority = 20}));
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
    // 0x125 is Net 1, Sub-Net 2, universe 5: the second port lies in another Net than the first.
    EXPECT_EQ(config.ports[1].artnet.output, PortAddress{0x125});
    EXPECT_FALSE(config.ports[1].artnet.input);
    EXPECT_FALSE(config.ports[1].sacn.output);
}

// Real-time scheduling: off unless asked for; the file's key and priority,
// the option with or without its priority, and the option over the file.
TEST(ConfigurationFile, RealtimeFromTheFileAndTheCommandLine) {
    // The file's text and the arguments are given together, so that a case can set either, both or
    // neither.
    struct Case {
        const char *file;
        std::vector<const char *> arguments;
        bridge::RealtimeSetting expected;
        const char *says;  // the one fault, or empty
    };
    // The default is taken from the constant, so the table follows when it changes.
    const int standard = bridge::kDefaultRealtimePriority;
    // Switching on and choosing a priority are separate. realtime-priority = 10 alone leaves it
    // off but is remembered, and a bare --realtime then switches it on with 10. --realtime=15 does
    // both and wins over the file. 1 and 49 are the ends of the range. In the cases with a fault
    // the expected setting is a filler that is not compared.
    for (const Case &c : std::vector<Case>{
             {"", {}, {.on = false, .priority = standard}, ""},
             {"", {"--realtime"}, {.on = true, .priority = standard}, ""},
             {"", {"--realtime=30"}, {.on = true, .priority = 30}, ""},
             {"", {"--realtime=1"}, {.on = true, .priority = 1}, ""},
             {"", {"--realtime=49"}, {.on = true, .priority = 49}, ""},
             {"realtime = yes\n", {}, {.on = true, .priority = standard}, ""},
             {"realtime = no\n", {}, {.on = false, .priority = standard}, ""},
             {"realtime = yes\nrealtime-priority = 10\n", {}, {.on = true, .priority = 10}, ""},
             {"realtime-priority = 10\n", {}, {.on = false, .priority = 10}, ""},
             {"realtime-priority = 10\n", {"--realtime"}, {.on = true, .priority = 10}, ""},
             {"realtime = yes\nrealtime-priority = 10\n", {"--realtime=15"}, {.on = true, .priority = 15}, ""},
             {"realtime = sometimes\n", {}, {}, ":1: 'sometimes' is neither yes nor no"},
             {"realtime-priority = 50\n", {}, {}, ":1: '50' is not a real-time priority: a number 1-49"},
             {"[port]\nrealtime = yes\n", {}, {}, ":2: unknown key 'realtime'"},
         }) {
        // Names the failing case by its file and first argument. The check for empty arguments is
        // needed, as several cases have none to index.
        SCOPED_TRACE(std::string(c.file) + (c.arguments.empty() ? "" : c.arguments[0]));
        const test::TextFile file(c.file);
        std::vector<const char *> arguments{"-c", file.path().c_str()};
        // Each case goes through a file, even an empty one, and its own arguments come after -c.
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CommandLine line = parse(arguments);
        if (*c.says != '\0') {
            ASSERT_EQ(line.errors.size(), 1u) << told(line);
            EXPECT_NE(told(line).find(c.says), std::string::npos) << told(line);
            // A refused configuration has no setting to compare, so the case ends here. The loop
            // goes on with the next.
            continue;
        }
        ASSERT_EQ(told(line), "");
        EXPECT_EQ(line.config.realtime, c.expected);
    }
}

TEST(ConfigurationFile, CommentsBlanksAndQuotes) {
    // A "#" starts a comment at the beginning of a line, also after blanks, and after a blank
    // behind a value. Inside quotes it is text, so "Stage #2" is kept whole and the comment after
    // the closing quote is dropped. Empty lines and a line with just a tab are passed over.
    const test::TextFile file("\n   # indented comment\nshort-name = \"Stage #2\"   # the quotes keep the hash\n"
                          "long-name = Front#of house\n\t\n");
    const CommandLine line = parse({"-c", file.path().c_str()});
    ASSERT_EQ(told(line), "");
    EXPECT_EQ(line.config.short_name, "Stage #2");
    EXPECT_EQ(line.config.long_name, "Front#of house");  // a hash inside a word is text
    // A file without a [port] section leaves the one default port in place.
    EXPECT_EQ(line.config.ports.size(), 1u);
}

}  // namespace
