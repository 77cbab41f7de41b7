// The status API's documents for known states, and what each path answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/http.hpp"
#include "web/status.hpp"

namespace {

using bridge::StatusSnapshot;
using nlohmann::json;

// A node without ports: tests that need ports push them onto the copy they get. Net, subnet,
// config file and host are left at their defaults, which NodeFactsAndCounters relies on.
StatusSnapshot node_only() {
    StatusSnapshot snapshot;
    snapshot.uptime_s = 12.5;
    snapshot.short_name = "Artnet -> DMX (1)";
    snapshot.long_name = "ArtNet to DMX convertor";
    snapshot.network_interface = "eth0";
    snapshot.address = "198.18.0.1";
    snapshot.broadcast = "198.18.0.255";
    // The counters all differ, so two of them swapped in the document would fail the comparison.
    snapshot.datagrams.received = 100;
    snapshot.datagrams.dropped_own = 40;
    snapshot.datagrams.dropped_malformed = 3;
    snapshot.datagrams.dropped_protocol_version = 2;
    snapshot.datagrams.dropped_other_universe = 7;
    snapshot.datagrams.polls_unanswered = 5;
    snapshot.log_lines_dropped = 9;
    return snapshot;
}

using merge::Protocol;

// A working port with Art-Net on 0 (output) and 1 (input) and no sACN addresses. Callers overwrite
// what their case changes; the failsafe, the selection and the names the network set keep their
// defaults.
bridge::PortStatus open_port(std::vector<bridge::SourceStatus> sources, merge::Mode mode) {
    bridge::PortStatus port;
    // The release 0x0104 is expected back as "1.04": the high byte, a point, then the low byte as
    // two hex digits. The empty last value is the time since the loss, which an open interface has
    // not.
    port.interface = {"open", "BRIDGEINTERFACE1", 2, 0x0104, std::nullopt};
    port.artnet = {bridge::PortAddress{0}, bridge::PortAddress{1}};
    port.output = bridge::OutputStatus{44, 4400, mode, std::move(sources)};
    // Art-Net comes first, sACN second. The two should add up to the totals above; a case with
    // sACN traffic has to split them anew.
    port.output->by_protocol = {{{44, 4400}, {0, 0}}};
    port.output->had_source = true;
    port.input = bridge::InputStatus{2.5, 250};
    return port;
}

// One port state and the JSON expected for it. The name is printed when the comparison fails,
// since the cases share one loop.
struct StateCase {
    const char *name;
    StatusSnapshot snapshot;
    json expected_ports;  // the "ports" member
};

TEST(StatusJson, NodeFactsAndCounters) {
    const json document = json::parse(bridge::status_json(node_only()));
    EXPECT_EQ(document["uptime_s"], 12.5);
    EXPECT_EQ(document["node"], json::parse(R"json({"short_name": "Artnet -> DMX (1)", "long_name": "ArtNet to DMX convertor",
        "network_interface": "eth0", "address": "198.18.0.1", "broadcast": "198.18.0.255", "net": 0, "subnet": 0})json"));
    EXPECT_EQ(document["datagrams"], json::parse(R"json({"received": 100, "polls_unanswered": 5,
        "dropped": {"own": 40, "malformed": 3, "protocol_version": 2, "other_universe": 7}})json"));
    EXPECT_EQ(document["log_lines_dropped"], 9);
    // Without ports the member is an empty array, not null, so a reader can loop over it
    // unchecked.
    EXPECT_EQ(document["ports"], json::array());
    EXPECT_TRUE(document.contains("version"));
    // Two ways to be unset: no configuration file reads as null, no host as an empty string.
    EXPECT_EQ(document["config_file"], nullptr);
    EXPECT_EQ(document["host"], "");
}

// A port as the API shows it: its interface, each protocol's addresses, and
// what flows each way.
TEST(StatusJson, PortsInEachState) {
    std::vector<StateCase> cases;
    {
        StatusSnapshot s = node_only();
        s.ports.push_back(open_port({{Protocol::kArtNet, 0xC6120002, 100, 12, 512}}, merge::Mode::kHtp));
        // The sACN share is null here although the snapshot holds zeros for it: the port has no
        // sACN output universe. With one source, merging is false.
        cases.push_back({"open, one source", s, json::parse(R"json([{"port": 1,
            "interface": {"state": "open", "serial": "BRIDGEINTERFACE1", "identity": "16c0:088b", "release": "1.04",
                          "losses": 0},
            "artnet": {"output": {"universe": "0.0.0", "port_address": 0}, "input": {"universe": "0.0.1", "port_address": 1}},
            "sacn": {"output": null, "input": null, "priority": 100},
            "output": {"frames_per_second": 44.0, "frames": 4400, "merge": "htp", "merging": false,
                       "by_protocol": {"artnet": {"frames_per_second": 44.0, "frames": 4400}, "sacn": null},
                       "had_source": true,
                       "sources": [{"protocol": "artnet", "ip": "198.18.0.2", "priority": 100, "last_seen_ms": 12,
                                    "slots_won": 512, "name": null}],
                       "takes": "any", "failsafe": {"mode": "hold", "in_force": false}, "held_for_sync": []},
            "input": {"frames_per_second": 2.5, "frames": 250}, "from_network": []}])json")});
    }
    {
        StatusSnapshot s = node_only();
        // Two sources make merging true. The slots they win, 12 and 500, add up to the 512 of a
        // frame.
        s.ports.push_back(open_port({{Protocol::kArtNet, 0xC6120002, 100, 20, 12}, {Protocol::kSacn, 0xC6120003, 100, 3, 500}},
                                    merge::Mode::kLtp));
        // The 4.5 seconds show as lost_for_s, a member that the other cases lack altogether rather
        // than show as null. The final 3 is the count of losses.
        s.ports[0].interface = {"lost", "BRIDGEINTERFACE1", 2, 0x0104, 4.5, 3};
        s.ports[0].sacn = {7, std::nullopt, 150};
        s.ports[0].output->selection = bridge::OutputSelection::kSacn;
        s.ports[0].output->failsafe = bridge::Failsafe::kZero;
        // A time here is what puts the failsafe in force: in_force turns true and for_s appears.
        // Left empty, as in the first case, for_s is missing.
        s.ports[0].output->failsafe_for_s = 2.5;
        // The split keeps to the totals open_port set: 30 + 14 = 44 frames a second, 3000 + 1400 =
        // 4400 frames.
        s.ports[0].output->by_protocol = {{{30, 3000}, {14, 1400}}};
        // An ArtSync key shows without its number, an sACN key with its sync universe: "artsync"
        // and "sacn:7".
        s.ports[0].output->held = {{merge::SyncKey::Kind::kArtSync, 0}, {merge::SyncKey::Kind::kSacn, 7}};
        s.ports[0].from_network = {"failsafe", "takes"};
        s.ports[0].output->sources[0].name = "Desk FOH";
        s.ports[0].output->sources[1].name = "Backup desk";
        // Only a source with these details gets the members from cid to sampling; the Art-Net
        // source beside it is expected without them.
        s.ports[0].output->sources[1].sacn = bridge::SacnDetails{"0b0b0b0b-0000-4000-8000-000000000001", true, 2, 0, false};
        cases.push_back({"lost, merging Art-Net and sACN LTP, in failsafe, holding for sync", s, json::parse(R"json([{"port": 1,
            "interface": {"state": "lost", "serial": "BRIDGEINTERFACE1", "identity": "16c0:088b", "release": "1.04",
                          "lost_for_s": 4.5, "losses": 3},
            "artnet": {"output": {"universe": "0.0.0", "port_address": 0}, "input": {"universe": "0.0.1", "port_address": 1}},
            "sacn": {"output": {"universe": 7}, "input": null, "priority": 150},
            "output": {"frames_per_second": 44.0, "frames": 4400, "merge": "ltp", "merging": true,
                       "by_protocol": {"artnet": {"frames_per_second": 30.0, "frames": 3000},
                                       "sacn": {"frames_per_second": 14.0, "frames": 1400}},
                       "had_source": true,
                       "sources": [{"protocol": "artnet", "ip": "198.18.0.2", "priority": 100, "last_seen_ms": 20,
                                    "slots_won": 12, "name": "Desk FOH"},
                                   {"protocol": "sacn", "ip": "198.18.0.3", "priority": 100, "last_seen_ms": 3,
                                    "slots_won": 500, "name": "Backup desk", "cid": "0b0b0b0b-0000-4000-8000-000000000001",
                                    "per_address_priority": true, "sequence_errors": 2, "sync_address": 0,
                                    "sampling": false}],
                       "takes": "sacn", "failsafe": {"mode": "zero", "in_force": true, "for_s": 2.5},
                       "held_for_sync": ["artsync", "sacn:7"]},
            "input": {"frames_per_second": 2.5, "frames": 250}, "from_network": ["failsafe", "takes"]}])json")});
    }
    {
        // Just started: the failsafe's timer ran out before any source sent.
        StatusSnapshot s = node_only();
        s.ports.push_back(open_port({}, merge::Mode::kHtp));
        // 0x0112 is 274. Its bits split into Net 1 (the high byte), subnet 1 and universe 2 (a
        // nibble each), hence "1.1.2".
        s.ports[0].artnet = {bridge::PortAddress{0x0112}, std::nullopt};
        s.ports[0].sacn = {7, std::nullopt, 100};
        // A fresh output drops the rates, the merge mode and had_source that open_port filled in.
        // Both protocols now read as zeros, not null, because the port has an output address in
        // each.
        s.ports[0].output = bridge::OutputStatus{};
        // In force while had_source is false: together they tell a start without sources from
        // sources that went away.
        s.ports[0].output->failsafe_for_s = 248;
        s.ports[0].input.reset();
        cases.push_back({"open, no source yet, Art-Net and sACN", s, json::parse(R"json([{"port": 1,
            "interface": {"state": "open", "serial": "BRIDGEINTERFACE1", "identity": "16c0:088b", "release": "1.04",
                          "losses": 0},
            "artnet": {"output": {"universe": "1.1.2", "port_address": 274}, "input": null},
            "sacn": {"output": {"universe": 7}, "input": null, "priority": 100},
            "output": {"frames_per_second": 0.0, "frames": 0, "merge": "htp", "merging": false,
                       "by_protocol": {"artnet": {"frames_per_second": 0.0, "frames": 0},
                                       "sacn": {"frames_per_second": 0.0, "frames": 0}},
                       "had_source": false, "sources": [],
                       "takes": "any", "failsafe": {"mode": "hold", "in_force": true, "for_s": 248.0}, "held_for_sync": []},
            "input": null, "from_network": []}])json")});
    }
    {
        StatusSnapshot s = node_only();
        // Left as constructed, a port has an absent interface with null for serial, identity and
        // release, and no output at all.
        bridge::PortStatus absent;
        absent.artnet.input = bridge::PortAddress{0x0106};
        // An input that has carried nothing yet is an object of zeros; null is for a port without
        // input, as in the case before.
        absent.input = bridge::InputStatus{0, 0};
        s.ports.push_back(absent);
        cases.push_back({"absent, input only, Net 1", s, json::parse(R"json([{"port": 1,
            "interface": {"state": "absent", "serial": null, "identity": null, "release": null, "losses": 0},
            "artnet": {"output": null, "input": {"universe": "1.0.6", "port_address": 262}},
            "sacn": {"output": null, "input": null, "priority": 100},
            "output": null,
            "input": {"frames_per_second": 0.0, "frames": 0}, "from_network": []}])json")});
    }
    for (const StateCase &c : cases) {
        // Parsed documents are compared, so white space and member order do not matter, but a
        // missing member and a null one differ.
        EXPECT_EQ(json::parse(bridge::status_json(c.snapshot))["ports"], c.expected_ports) << c.name;
    }
}

// The parser refuses text that is not UTF-8, so one such name left as it is would cost the reader
// the whole document. 0xE9 opens a three-byte sequence that the end of the name cuts short; it is
// replaced and the rest kept.
TEST(StatusJson, NamesThatAreNotUtf8StillMakeADocument) {
    StatusSnapshot s = node_only();
    s.short_name = "Caf\xE9";  // a Latin-1 byte, as a console may program it
    const json document = json::parse(bridge::status_json(s));
    EXPECT_EQ(document["node"]["short_name"], "Caf\xEF\xBF\xBD");  // the replacement character
}

TEST(StatusFrames, AsValuesAndAsHex) {
    std::uint8_t frame[512] = {};
    frame[0] = 255;
    frame[1] = 16;
    frame[511] = 7;
    const json values = json::parse(bridge::frame_json(frame));
    // Must hold before the indexing below, which does not check its bounds on a const array.
    ASSERT_EQ(values.size(), 512u);
    EXPECT_EQ(values[0], 255);
    EXPECT_EQ(values[1], 16);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[511], 7);
    const std::string hex = bridge::frame_hex(frame);
    // Two digits a slot, zeros included: 512 slots make 1024 characters, and slot n starts at 2n,
    // so slot 511 is at 1022.
    EXPECT_EQ(hex.size(), 1024u);
    EXPECT_EQ(hex.substr(0, 6), "ff1000");
    EXPECT_EQ(hex.substr(1022), "07");
}

TEST(StatusPaths, WhatEachAnswers) {
    bridge::StatusBoard board;
    board.publish(node_only());
    // One row a port. The marks sit in different rows and at opposite ends, so a mixed-up
    // direction or a port off by one would read 0.
    std::uint8_t out[2][512] = {}, in[2][512] = {};
    out[1][0] = 42;
    in[0][511] = 9;
    const bridge::HttpServer server(board, 2, out, in);
    struct Case {
        const char *method, *url;
        unsigned status;
        const char *content_type;
    };
    // Ports count from 1, so with two of them 0 and 3 are not found, nor is an empty or longer
    // number. The method is judged before the path: DELETE on an unknown path gives 405, not 404.
    for (const Case c : {Case{"GET", "/", 200, "text/html; charset=utf-8"},
                         Case{"GET", "/api/status", 200, "application/json"},
                         Case{"HEAD", "/api/status", 200, "application/json"},
                         Case{"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
                         Case{"GET", "/api/ports/1/output", 200, "application/json"},
                         Case{"GET", "/api/ports/2/input", 200, "application/json"},
                         Case{"GET", "/api/ports/3/output", 404, "text/plain; charset=utf-8"},
                         Case{"GET", "/api/ports/0/output", 404, "text/plain; charset=utf-8"},
                         Case{"GET", "/api/ports/1/middle", 404, "text/plain; charset=utf-8"},
                         Case{"GET", "/api/ports//output", 404, "text/plain; charset=utf-8"},
                         Case{"GET", "/api/ports/123/output", 404, "text/plain; charset=utf-8"},
                         Case{"GET", "/index.html", 404, "text/plain; charset=utf-8"},
                         Case{"POST", "/api/status", 405, "text/plain; charset=utf-8"},
                         Case{"PUT", "/", 405, "text/plain; charset=utf-8"},
                         Case{"DELETE", "/nothing", 405, "text/plain; charset=utf-8"}}) {
        const auto reply = server.answer(c.method, c.url);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.url;
        EXPECT_STREQ(reply.content_type, c.content_type) << c.method << " " << c.url;
    }
    // Port 2 in the path is row 1 of the array.
    EXPECT_EQ(json::parse(server.answer("GET", "/api/ports/2/output").body)[0], 42);
    EXPECT_EQ(json::parse(server.answer("GET", "/api/ports/1/input").body)[511], 9);
    EXPECT_EQ(json::parse(server.answer("GET", "/api/status").body)["datagrams"]["received"], 100);
    const std::string page = server.answer("GET", "/").body;
    EXPECT_NE(page.find("new EventSource(\"/api/stream\")"), std::string::npos);
    EXPECT_EQ(page.find("http://"), std::string::npos);  // nothing from elsewhere
    EXPECT_EQ(page.find("https://"), std::string::npos);
    const std::string event = server.stream_event();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(event.rfind("data: {", 0), 0u);
    // The blank line ends a server-sent event; without it a browser would not deliver the event to
    // the page.
    EXPECT_EQ(event.substr(event.size() - 2), "\n\n");
    // Skips the six characters of "data: "; the line ends left at the back are white space to the
    // parser.
    const json update = json::parse(event.substr(6));
    EXPECT_EQ(update["frames"].size(), 2u);
    // The stream carries frames as hex, not as lists of values: the 42 in port 2's first output
    // slot is "2a".
    EXPECT_EQ(update["frames"][1]["output"].get<std::string>().substr(0, 2), "2a");
}

}  // namespace
