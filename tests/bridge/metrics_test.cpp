// The metrics text for known snapshots: each series and its value, the
// families' shape (HELP, then TYPE, then their samples, each family once),
// and label values escaped. Prometheus's own parser reads it in the
// end-to-end test (tests/e2e/bridge_status_test.cpp).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "web/metrics.hpp"
#include "web/status.hpp"

namespace {

using bridge::StatusSnapshot;
using merge::Protocol;

// Feeds hand-built snapshots to metrics_text and reads the text back line by line. shape_fault
// judges the structure of the whole text and has_line looks for exact lines, so a broken layout
// and a wrong value fail separately. busy builds the full snapshot, while the other tests fill in
// just what they need. label_value is tested directly, then once more through a serial inside a
// complete text.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, because a search for a substring would let an expected value of 3 pass on
// a line that ends in 3000.
bool has_line(const std::string &text, const std::string &line) {
    for (const std::string &l : lines_of(text)) {
        if (l == line) return true;
    }
    return false;
}

// What the shape of the text breaks, or "" when nothing does.
std::string shape_fault(const std::string &text) {
    // getline gives the same lines with or without a final newline, so the ending has to be
    // checked on the raw text.
    if (text.empty() || text.back() != '\n') return "not ended by a newline";
    std::set<std::string> families;
    // The state carried from line to line: family is the name in the latest HELP, type stays empty
    // until that family's TYPE is read, and help_seen is true only between the two.
    std::string family, type;
    bool help_seen = false;
    for (const std::string &line : lines_of(text)) {
        std::istringstream words(line);
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind("# HELP ", 0) == 0) {
            // 7 is the length of "# HELP "; the name runs from there to the next space.
            family = line.substr(7, line.find(' ', 7) - 7);
            if (!families.insert(family).second) return "family twice: " + family;
            if (family.rfind("corvane_bridge_", 0) != 0) return "no prefix: " + family;
            if (family.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) return "name: " + family;
            // Prefix, name and one space take 8 characters plus the name, so a line no longer than
            // that has no help text.
            if (line.size() <= 8 + family.size()) return "no help text: " + family;
            help_seen = true;
            // Without this the previous family's type would linger, and a sample placed between
            // HELP and TYPE would pass the check below.
            type.clear();
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            std::string hash, keyword, name;
            words >> hash >> keyword >> name >> type;
            // help_seen is cleared after each TYPE, so a second TYPE for the same family is
            // refused here too.
            if (!help_seen || name != family) return "TYPE without its HELP: " + line;
            if (type != "counter" && type != "gauge") return "type: " + line;
            const bool total = name.size() > 6 && name.substr(name.size() - 6) == "_total";
            // Works both ways: a counter without the suffix fails, and so does a gauge that has
            // it.
            if (total != (type == "counter")) return "_total on a counter only: " + name;
            help_seen = false;
            continue;
        }
        // A sample's name ends at its labels or, when it has none, at the space before the value.
        const std::string name = line.substr(0, line.find_first_of("{ "));
        if (type.empty() || name != family) return "sample outside its family: " + line;
        // Taken from the last space, since label values can contain spaces, as in reason="out of
        // sequence".
        const std::string value = line.substr(line.rfind(' ') + 1);
        // Only digits, a point, signs and an exponent are let through, so NaN or Inf counts as a
        // fault.
        if (value.empty() || value.find_first_not_of("0123456789.e+-") != std::string::npos) return "value: " + line;
    }
    return "";
}

StatusSnapshot busy() {
    StatusSnapshot s;
    s.uptime_s = 12.5;
    // In order: received, own, malformed, protocol version, other universe, polls unanswered. The
    // numbers all differ, so two fields swapped in the output would show.
    s.datagrams = {100, 40, 3, 2, 7, 5};
    s.sacn = bridge::SacnStatus{50, {{"out of sequence", 4}, {"malformed: root length", 1}}, 2};
    s.log_lines_dropped = 9;
    bridge::PortStatus open;
    open.interface = {"open", "BRIDGEINTERFACE1", 2, 0x0104, std::nullopt, 3};
    open.artnet = {bridge::PortAddress{0}, bridge::PortAddress{1}};
    open.sacn.output = 7;
    // One Art-Net source and two sACN sources, which the sources gauge must report as 1 and 2.
    open.output = bridge::OutputStatus{44, 4400, merge::Mode::kHtp,
                                       {{Protocol::kArtNet, 0xC6120002, 100, 12, 12},
                                        {Protocol::kSacn, 0xC6120003, 100, 3, 500},
                                        {Protocol::kSacn, 0xC6120004, 90, 5, 0}}};
    // Art-Net first, then sACN. The pairs add up to the totals given above: 30 + 14 = 44 and 3000
    // + 1400 = 4400.
    open.output->by_protocol = {{{30, 3000}, {14, 1400}}};
    open.input = bridge::InputStatus{2.5, 250};
    // Ports are numbered by their place in this vector, starting at 1, so the order of the two
    // push_backs decides the port labels expected below.
    s.ports.push_back(open);
    bridge::PortStatus absent;  // input only
    absent.artnet.input = bridge::PortAddress{2};
    // An input that has counted nothing still gets its series, with the value 0; what leaves a
    // series out is an input or output that is not set at all.
    absent.input = bridge::InputStatus{0, 0};
    s.ports.push_back(absent);
    return s;
}

TEST(MetricsText, EachSeriesOfABusyBridge) {
    // The second argument holds the HTTP counts: 2 connections, 1 of them expected as a stream
    // client.
    const std::string text = bridge::metrics_text(busy(), {2, 1});
    EXPECT_EQ(shape_fault(text), "") << text;
    // The interface state is written as one series per state, 1 for the state in force and 0 for
    // the others, so a port's lines must change together.
    for (const char *line : {
             "corvane_bridge_build_info{version=\"" CORVANE_VERSION "\"} 1",
             "corvane_bridge_uptime_seconds 12.5",
             "corvane_bridge_datagrams_received_total{protocol=\"artnet\"} 100",
             "corvane_bridge_datagrams_received_total{protocol=\"sacn\"} 50",
             "corvane_bridge_datagrams_dropped_total{protocol=\"artnet\",reason=\"own\"} 40",
             "corvane_bridge_datagrams_dropped_total{protocol=\"artnet\",reason=\"malformed\"} 3",
             "corvane_bridge_datagrams_dropped_total{protocol=\"artnet\",reason=\"protocol_version\"} 2",
             "corvane_bridge_datagrams_dropped_total{protocol=\"artnet\",reason=\"other_universe\"} 7",
             "corvane_bridge_datagrams_dropped_total{protocol=\"sacn\",reason=\"out of sequence\"} 4",
             "corvane_bridge_datagrams_dropped_total{protocol=\"sacn\",reason=\"malformed: root length\"} 1",
             "corvane_bridge_artnet_polls_unanswered_total 5",
             "corvane_bridge_sacn_send_failures_total 2",
             "corvane_bridge_output_frames_total{port=\"1\",protocol=\"artnet\"} 3000",
             "corvane_bridge_output_frames_total{port=\"1\",protocol=\"sacn\"} 1400",
             "corvane_bridge_input_frames_total{port=\"1\"} 250",
             "corvane_bridge_input_frames_total{port=\"2\"} 0",
             "corvane_bridge_sources{port=\"1\",protocol=\"artnet\"} 1",
             "corvane_bridge_sources{port=\"1\",protocol=\"sacn\"} 2",
             "corvane_bridge_failsafe_in_force{port=\"1\"} 0",
             "corvane_bridge_interface_state{port=\"1\",serial=\"BRIDGEINTERFACE1\",state=\"open\"} 1",
             "corvane_bridge_interface_state{port=\"1\",serial=\"BRIDGEINTERFACE1\",state=\"lost\"} 0",
             "corvane_bridge_interface_state{port=\"1\",serial=\"BRIDGEINTERFACE1\",state=\"absent\"} 0",
             "corvane_bridge_interface_state{port=\"2\",serial=\"\",state=\"open\"} 0",
             "corvane_bridge_interface_state{port=\"2\",serial=\"\",state=\"absent\"} 1",
             "corvane_bridge_interface_losses_total{port=\"1\"} 3",
             "corvane_bridge_interface_losses_total{port=\"2\"} 0",
             "corvane_bridge_http_connections 2",
             "corvane_bridge_http_stream_clients 1",
             "corvane_bridge_log_lines_dropped_total 9",
             "# TYPE corvane_bridge_output_frames_total counter",
             "# TYPE corvane_bridge_sources gauge",
         }) {
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    }
    // A port without output has no output series.
    for (const char *absent : {"{port=\"2\",protocol=", "failsafe_in_force{port=\"2\"}"}) {
        // Searches for fragments, not whole lines, so a series is caught whatever its value.
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
    }
}

// Just started, no sACN, nothing heard: every count there is zero, and the
// sACN families are left out rather than shown empty.
TEST(MetricsText, AStillBridgeWithoutSacn) {
    StatusSnapshot s;
    bridge::PortStatus port;
    port.interface = {"lost", "BRIDGEINTERFACE1", 1, 0x0100, 2.0, 1};
    port.artnet.output = bridge::PortAddress{0};
    // Set but empty: the output's presence alone brings out its series, all at zero.
    port.output = bridge::OutputStatus{};
    // Having a value here is what turns failsafe_in_force to 1; busy leaves it unset and expects
    // 0.
    port.output->failsafe_for_s = 2.0;
    s.ports.push_back(port);
    const std::string text = bridge::metrics_text(s, {});
    EXPECT_EQ(shape_fault(text), "") << text;
    for (const char *line : {
             "corvane_bridge_datagrams_received_total{protocol=\"artnet\"} 0",
             "corvane_bridge_output_frames_total{port=\"1\",protocol=\"artnet\"} 0",
             "corvane_bridge_sources{port=\"1\",protocol=\"artnet\"} 0",
             "corvane_bridge_failsafe_in_force{port=\"1\"} 1",
             "corvane_bridge_interface_state{port=\"1\",serial=\"BRIDGEINTERFACE1\",state=\"lost\"} 1",
             "corvane_bridge_interface_losses_total{port=\"1\"} 1",
             "corvane_bridge_http_connections 0",
         }) {
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    }
    for (const char *absent : {"protocol=\"sacn\"", "sacn_send_failures_total", "input_frames_total{"}) {
        // The first two fragments would match a sample's labels or a family's name, header lines
        // included. The third ends in a brace, so it rules out input samples only.
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
    }
}

// Backslash, double quote and newline are escaped, and other valid text is kept. Bytes that are
// not valid UTF-8 become U+FFFD (EF BF BD) one by one, not once per sequence: the three bytes of a
// surrogate give three replacements. In the last case the quote after a bad byte must still be
// escaped, so recovery may not swallow the byte that follows.
TEST(MetricsLabels, EscapedAndUtf8) {
    struct Case {
        const char *name, *value, *written;
    };
    for (const Case c : {
             Case{"plain", "BRIDGEINTERFACE1", "BRIDGEINTERFACE1"},
             Case{"empty", "", ""},
             Case{"backslash", "a\\b", "a\\\\b"},
             Case{"double quote", "say \"hi\"", "say \\\"hi\\\""},
             Case{"newline", "two\nlines", "two\\nlines"},
             Case{"tab and single quote kept", "a\t'b'", "a\t'b'"},
             Case{"UTF-8 kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAD", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAD"},
             Case{"Latin-1 byte", "Caf\xE9", "Caf\xEF\xBF\xBD"},
             Case{"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"cut short at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"stray continuation then a quote", "\x80\"", "\xEF\xBF\xBD\\\""},
         }) {
        EXPECT_EQ(bridge::label_value(c.value), c.written) << c.name;
    }
}

// A serial from a device, written where it goes, keeps the line whole.
TEST(MetricsLabels, ASerialThatNeedsEscapingStaysOneLine) {
    StatusSnapshot s;
    bridge::PortStatus port;
    // The serial combines a quote, a backslash, a newline and a byte that is not UTF-8.
    port.interface = {"open", "A\"B\\C\nD\xFF", 2, 0x0104, std::nullopt, 0};
    s.ports.push_back(port);
    const std::string text = bridge::metrics_text(s, {});
    // A raw newline would cut the sample in two, and shape_fault would report the first half
    // because no value follows its labels.
    EXPECT_EQ(shape_fault(text), "") << text;
    EXPECT_TRUE(has_line(
        text, "corvane_bridge_interface_state{port=\"1\",serial=\"A\\\"B\\\\C\\nD\xEF\xBF\xBD\",state=\"open\"} 1"))
        << text;
}

}  // namespace
