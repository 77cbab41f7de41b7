// The settings model: each rule once with the line the technician sees, the
// page's layer over the configuration and the consoles' over both, where
// each value comes from, what only a restart brings, and the API's view
// (with the file's value beneath each) and request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/change.hpp"
#include "settings/options.hpp"
#include "settings/rules.hpp"
#include "settings/settings_json.hpp"
#include "text_file.hpp"

namespace {

using bridge::BridgeConfig;
using bridge::Change;
using bridge::ChangeSet;
using bridge::ConsoleValues;
using bridge::Field;
using bridge::FieldError;
using bridge::Origins;
using bridge::PageValues;
using bridge::Source;
using nlohmann::json;

// A field without a port number is a setting of the node as a whole.
Field node(const char *key) { return Field{std::nullopt, key}; }
// Tests count ports from 1, as the messages do, while Field holds an index from 0: port(2,
// "merge") holds 1. The number must be at least 1, as 0 would wrap around.
Field port(std::size_t number, const char *key) { return Field{number - 1, key}; }

// Two ports, as a file names them.
BridgeConfig two_ports() {
    // Port 1 has both directions, port 2 an output alone, so switching that output off leaves port
    // 2 with nothing. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
    // returns a value.
    BridgeConfig config;
    std::vector<std::string> errors;
    EXPECT_TRUE(bridge::parse_config_file("[port]\noutput-universe = 0.0.1\ninput-universe = 0.0.2\n"
                                          "[port]\noutput-universe = 0.0.3\ninput-universe = off\n",
                                          "bridge.conf", config, errors));
    return config;
}

// One character over the limit of 63. It lives at namespace scope, so the c_str() kept in the rule
// table stays valid.
const std::string kLongNameTooLong(64, 'x');

struct Rule {
    const char *name;
    Field field;
    const char *value;
    // nullptr marks the refusal whose words are put together in the test, because they contain the
    // long name itself.
    const char *message;  // "" for a value the rule takes
};

// Every rule a single setting obeys, once each, through the page's door; the
// file and the options tell the same words after their FILE:LINE or option.
TEST(Settings, EachRuleRefusesWithItsOneLine) {
    // The refused values lie close to the limits where there are any: 32768 is one past 127.15.15,
    // which is 127 * 256 + 15 * 16 + 15 = 32767, and 0.0.16 is one past the last universe of a
    // Sub-Net. Values that are taken stand beside them, such as 63999, the highest sACN universe.
    const Rule rules[] = {
        {"Art-Net universe", port(1, "output-universe"), "0.0.16",
         "'0.0.16' is not a universe: a number 0-32767, or NET.SUBNET.UNIVERSE (0-127.0-15.0-15)"},
        {"Art-Net universe number", port(1, "input-universe"), "32768",
         "'32768' is not a universe: a number 0-32767, or NET.SUBNET.UNIVERSE (0-127.0-15.0-15)"},
        {"Art-Net universe off", port(1, "output-universe"), "off", ""},
        {"none is the file's word only", port(1, "output-universe"), "none",
         "'none' is not a universe: a number 0-32767, or NET.SUBNET.UNIVERSE (0-127.0-15.0-15)"},
        {"sACN universe", port(2, "sacn-output-universe"), "0",
         "'0' is not an sACN universe: a number 1-63999, or off"},
        {"sACN universe taken", port(2, "sacn-input-universe"), "63999", ""},
        {"priority", port(1, "sacn-priority"), "201", "'201' is not a priority: a number 0-200"},
        {"merge", port(1, "merge"), "last", "'last' is neither htp nor ltp"},
        {"merge in any case", port(1, "merge"), "LTP", ""},
        {"failsafe", port(2, "failsafe"), "black", "'black' is not a failsafe: hold, zero, full, scene or show"},
        {"loss time", node("failsafe-after"), "0.4", "'0.4' is not a loss time: seconds from 0.50 to 60"},
        {"loss time taken", node("failsafe-after"), "2.5", ""},
        {"short name", node("short-name"), "Eighteen characters",
         "the short name 'Eighteen characters' has 19 characters; it may have 17 at most"},
        {"long name", node("long-name"), kLongNameTooLong.c_str(), nullptr},
        {"a port the bridge lacks", port(3, "merge"), "ltp", "there is no port 3; the bridge has 2"},
        {"unknown port setting", port(1, "colour"), "red", "unknown port setting 'colour'"},
        {"unknown setting", node("colour"), "red", "unknown setting 'colour'"},
        {"the network interface", node("net-interface"), "eth1",
         "net-interface changes only with a restart: set it in the configuration file and restart the bridge"},
        {"the page's address", node("http"), "10.0.0.5:80",
         "http changes only with a restart: set it in the configuration file and restart the bridge"},
        {"an interface", port(2, "serial"), "0123456789ABCDEF", ""},
        {"the next one found", port(2, "serial"), "", ""},
        {"not a serial", port(2, "serial"), "SHORT", "a serial has 16 characters, as corvane-list shows it"},
    };
    for (const Rule &rule : rules) {
        SCOPED_TRACE(rule.name);
        // The page starts with an entry of its own, so a refusal that cleared or replaced the
        // layer would show in the comparison with before; an empty page would hide it.
        PageValues page{{port(2, "merge"), "ltp"}};
        const PageValues before = page;
        std::vector<FieldError> errors;
        // The false means that the page's other values are kept, and the 2 is the number of ports
        // the bridge has. That count is what makes port 3 a refusal.
        const bool taken = bridge::take_changes(page, {false, {{rule.field, rule.value}}}, 2, errors);
        // The null test comes first, since the long name's rule has no message to dereference.
        if (rule.message != nullptr && *rule.message == '\0') {
            EXPECT_TRUE(taken);
            EXPECT_TRUE(errors.empty());
            // The page keeps the text as it was sent: "LTP" stays in capitals, and an empty serial
            // is stored as an entry rather than dropped.
            EXPECT_EQ(page.at(rule.field), rule.value);
            continue;
        }
        EXPECT_FALSE(taken);
        EXPECT_EQ(page, before);  // nothing changes
        // A refused value gives one error and no follow-up ones, and the error names the field
        // that was sent, so the page can show it beside that field.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].field, rule.field);
        if (rule.message != nullptr) {
            EXPECT_EQ(errors[0].message, rule.message);
        } else {
            EXPECT_EQ(errors[0].message, "the long name '" + kLongNameTooLong + "' has 64 characters; it may have 63 at most");
        }
    }
}

// The same words from the file and the options as from the page.
TEST(Settings, TheFileAndTheOptionsTellTheSameWords) {
    // The bad value stands on the second line of this file, which is where the ":2: " in the
    // expected error comes from.
    const test::TextFile file("[port]\nsacn-priority = 201\n");
    // The casts give the array the char ** type that main receives. The closing nullptr is there
    // as in a real argv and is not part of the count of 3.
    std::vector<char *> argv{const_cast<char *>("corvane-bridge"), const_cast<char *>("--config"),
                             const_cast<char *>(file.path().c_str()), nullptr};
    const auto from_file = bridge::parse_command_line(3, argv.data());
    ASSERT_EQ(from_file.errors.size(), 1u);
    PageValues page;
    std::vector<FieldError> errors;
    EXPECT_FALSE(bridge::take_changes(page, {false, {{port(1, "sacn-priority"), "201"}}}, 1, errors));
    ASSERT_EQ(errors.size(), 1u);
    // Comparing with the page's own message, instead of a copy of the words, ties the two ways in
    // together: a rule reworded for one of them alone fails here.
    EXPECT_EQ(from_file.errors[0], file.path() + ":2: " + errors[0].message);
}

struct Together {
    const char *name;
    std::vector<Change> changes;
    FieldError error;
};

// Rules between ports are judged on the settings the change comes to.
TEST(Settings, PortsAreJudgedTogetherOnWhatTheChangeComesTo) {
    // The changes are laid over two_ports(). In the first case port 2 moves from 0.0.3 to 0.0.1,
    // which port 1 already outputs. In the third, port 1 keeps output 0.0.1, so input 0.1.2 brings
    // a second Sub-Net. In the last, port 2's input is off already. Where two ports clash, the
    // error goes to the later one, even when both were changed.
    const Together cases[] = {
        {"one output universe", {{port(2, "output-universe"), "0.0.1"}},
         {port(2, "output-universe"), "ports 1 and 2 output the same universe 0.0.1"}},
        {"one sACN output universe",
         {{port(1, "sacn-output-universe"), "7"}, {port(2, "sacn-output-universe"), "7"}},
         {port(2, "sacn-output-universe"), "ports 1 and 2 output the same sACN universe 7"}},
        {"two Sub-Nets on one port", {{port(1, "input-universe"), "0.1.2"}},
         {port(1, "input-universe"),
          "port 1's universes 0.0.1 and 0.1.2 are not in one Net and Sub-Net, as the two directions of an Art-Net "
          "port are"}},
        {"a port with nothing", {{port(2, "output-universe"), "off"}},
         {port(2, "output-universe"), "port 2 has neither output nor input"}},
    };
    const BridgeConfig base = two_ports();
    for (const Together &together : cases) {
        SCOPED_TRACE(together.name);
        PageValues page;
        std::vector<FieldError> errors;
        // Each value is good by itself, so take_changes has to accept it. The clash shows up in
        // compose, which sees the page's values together with those beneath them.
        ASSERT_TRUE(bridge::take_changes(page, {false, together.changes}, 2, errors));
        Origins origins;
        EXPECT_FALSE(bridge::compose(base, {}, page, origins, errors));
        // Comparing the whole list also proves that one clash is told once, not once for each port
        // in it.
        EXPECT_EQ(errors, std::vector<FieldError>{together.error});
    }
}

// Default, file, options, page, and back to the file: where each value comes from.
TEST(Settings, EachValueSaysWhereItComesFrom) {
    // Each layer sets something different: the file the short name and both universes, the options
    // the priority, the page the long name and the output universe. The output universe is in two
    // layers, so it shows that the page's 0.0.5 wins over the file's 0.0.3.
    const test::TextFile file("short-name = Stage left\n[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n");
    std::vector<char *> argv{const_cast<char *>("corvane-bridge"), const_cast<char *>("--config"),
                             const_cast<char *>(file.path().c_str()), const_cast<char *>("--sacn-priority"),
                             const_cast<char *>("150"), nullptr};
    const auto line = bridge::parse_command_line(5, argv.data());
    ASSERT_TRUE(line.errors.empty());
    PageValues page;
    std::vector<FieldError> errors;
    ASSERT_TRUE(bridge::take_changes(
        page, {false, {{port(1, "output-universe"), "0.0.5"}, {node("long-name"), "Truss"}}}, 1, errors));
    Origins origins;
    // compose starts from what the command line gave, values and origins alike, and fills origins
    // with the source of each value after the page's layer is on top.
    auto config = bridge::compose(line.config, line.origins, page, origins, errors);
    ASSERT_TRUE(config);
    const struct {
        Field field;
        const char *value;
        const char *source;
    } expected[] = {
        {node("short-name"), "Stage left", "file"},      {node("long-name"), "Truss", "page"},
        {node("failsafe-after"), "3", "default"},        {port(1, "output-universe"), "0.0.5", "page"},
        {port(1, "input-universe"), "0.0.4", "file"},    {port(1, "sacn-priority"), "150", "options"},
        {port(1, "merge"), "htp", "default"},            {port(1, "serial"), "", "default"},
    };
    // The port in a field is the index from 0 and so fits the view's array directly, without
    // taking 1 off.
    const auto shown = [](const json &view, const Field &field) {
        return field.port ? view["ports"][*field.port][field.key] : view["node"][field.key];
    };
    json view = bridge::settings_json(*config, origins);
    for (const auto &e : expected) {
        SCOPED_TRACE(e.field.name());
        // The whole object is compared, so an extra member would fail too: without a third
        // argument settings_json gives no "file".
        EXPECT_EQ(shown(view, e.field), (json{{"value", e.value}, {"source", e.source}}));
    }
    // Back to the file for one field: the file's value, marked as the file's.
    ASSERT_TRUE(bridge::take_changes(page, {false, {{port(1, "output-universe"), std::nullopt}}}, 1, errors));
    // Composed again from the command line's configuration, not from the last result, which still
    // holds 0.0.5. The same origins object is passed in again, so compose must also replace the
    // mark "page" left from the first time.
    config = bridge::compose(line.config, line.origins, page, origins, errors);
    ASSERT_TRUE(config);
    view = bridge::settings_json(*config, origins);
    EXPECT_EQ(shown(view, port(1, "output-universe")), (json{{"value", "0.0.3"}, {"source", "file"}}));
    EXPECT_EQ(shown(view, node("long-name")), (json{{"value", "Truss"}, {"source", "page"}}));
    // And for everything.
    ASSERT_TRUE(bridge::take_changes(page, {true, {}}, 1, errors));
    EXPECT_TRUE(page.empty());
    config = bridge::compose(line.config, line.origins, page, origins, errors);
    view = bridge::settings_json(*config, origins);
    EXPECT_EQ(shown(view, node("long-name")), (json{{"value", "ArtNet to DMX convertor"}, {"source", "default"}}));
    // The same list went through each call above, so this one look covers them all.
    EXPECT_TRUE(errors.empty());
}

struct Console {
    const char *name;
    ConsoleValues programmed;  // what a console's ArtAddress brought
    Field field;               // the setting looked at
    // With a source this is the value as the view shows it; without one it is the text of the
    // error.
    const char *value;         // in force, or the refusal's message
    const char *source;        // nullptr: refused
};

// What consoles programmed by ArtAddress goes over the file and the page
// through the same rules, marked "artaddress"; a value they refuse is
// refused with the same words as from the page. The file's value is shown
// beneath whatever stands over it.
TEST(Settings, AConsolesValuesAreJudgedAndMarkedAsTheirs) {
    // The page already has port 1 on 0.0.5. That is why port 2 clashes when a console sends it
    // 0.0.5, although the file gives port 1 0.0.1, and why the Sub-Net message names 0.0.5: a
    // console's values are judged against the page's result, not the file's.
    const Console cases[] = {
        {"a universe", {{port(2, "output-universe"), "0.0.9"}}, port(2, "output-universe"), "0.0.9", "artaddress"},
        {"over the page's", {{port(1, "output-universe"), "0.0.7"}}, port(1, "output-universe"), "0.0.7",
         "artaddress"},
        {"a name", {{node("short-name"), "Desk 2"}}, node("short-name"), "Desk 2", "artaddress"},
        {"none programmed, or reset", {}, port(1, "output-universe"), "0.0.5", "page"},
        {"a universe another port outputs", {{port(2, "output-universe"), "0.0.5"}}, port(2, "output-universe"),
         "ports 1 and 2 output the same universe 0.0.5", nullptr},
        {"two Sub-Nets on one port", {{port(1, "input-universe"), "0.1.2"}}, port(1, "input-universe"),
         "port 1's universes 0.0.5 and 0.1.2 are not in one Net and Sub-Net, as the two directions of an Art-Net "
         "port are",
         nullptr},
        {"a name too long", {{node("short-name"), "Eighteen characters"}}, node("short-name"),
         "the short name 'Eighteen characters' has 19 characters; it may have 17 at most", nullptr},
    };
    const test::TextFile file("[port]\noutput-universe = 0.0.1\ninput-universe = 0.0.2\n"
                              "[port]\noutput-universe = 0.0.3\ninput-universe = off\n");
    std::vector<char *> argv{const_cast<char *>("corvane-bridge"), const_cast<char *>("--config"),
                             const_cast<char *>(file.path().c_str()), nullptr};
    const auto line = bridge::parse_command_line(3, argv.data());
    ASSERT_TRUE(line.errors.empty());
    const PageValues page{{port(1, "output-universe"), "0.0.5"}};
    Origins with_page;
    std::vector<FieldError> errors;
    // File and page are composed once, before the loop. Each case lays its values over this same
    // constant result, so no case builds on the one before.
    const auto local = bridge::compose(line.config, line.origins, page, with_page, errors);
    ASSERT_TRUE(local);
    for (const Console &c : cases) {
        SCOPED_TRACE(c.name);
        Origins origins;
        // The list is shared by the cases, and one refusal's error would otherwise still be there
        // for the next case.
        errors.clear();
        // with_page tells the sources beneath, origins receives those after the console's layer.
        // With nothing programmed the page's mark comes through unchanged.
        const auto in_force = bridge::overlay(*local, with_page, c.programmed, Source::kConsole, origins, errors);
        if (c.source == nullptr) {
            EXPECT_FALSE(in_force);
            // The extra parentheses keep the preprocessor from taking the comma inside the braces
            // as one between macro arguments.
            EXPECT_EQ(errors, std::vector<FieldError>{(FieldError{c.field, c.value})});
            continue;
        }
        ASSERT_TRUE(in_force);
        EXPECT_TRUE(errors.empty());
        const json view = bridge::settings_json(*in_force, origins, line.config);
        const json shown = c.field.port ? view["ports"][*c.field.port][c.field.key] : view["node"][c.field.key];
        // The expected text is taken from the command line's configuration, below page and
        // console. For port 1's output that is 0.0.1, even while 0.0.5 or 0.0.7 is in force; for
        // the short name, which this file does not set, it is the default.
        const std::string beneath = c.field.port ? bridge::port_key_text(line.config.ports[*c.field.port], c.field.key)
                                                 : bridge::live_node_key_text(line.config, c.field.key);
        EXPECT_EQ(shown, (json{{"value", c.value}, {"source", c.source}, {"file", beneath}}));
    }
}

// "file" beneath each value: what the file, the options or the default
// give, whatever stands over it; the fields the view had are as they were.
TEST(Settings, TheViewShowsTheFilesValueBeneathEach) {
    const test::TextFile file("long-name = Truss\n[port]\noutput-universe = 0.0.3\ninput-universe = 0.0.4\n");
    std::vector<char *> argv{const_cast<char *>("corvane-bridge"), const_cast<char *>("--config"),
                             const_cast<char *>(file.path().c_str()), const_cast<char *>("--sacn-priority"),
                             const_cast<char *>("150"), nullptr};
    const auto line = bridge::parse_command_line(5, argv.data());
    ASSERT_TRUE(line.errors.empty());
    std::vector<FieldError> errors;
    Origins with_page, origins;
    // The page sets the priority to 90 over the 150 of the options, and merge over its default, so
    // "file" is tried above an option and above a default as well as above a value from the file.
    const auto local = bridge::compose(line.config, line.origins,
                                       {{port(1, "merge"), "ltp"}, {port(1, "sacn-priority"), "90"}}, with_page, errors);
    ASSERT_TRUE(local);
    const auto in_force = bridge::overlay(*local, with_page, {{node("long-name"), "Desk"}}, Source::kConsole, origins,
                                          errors);
    ASSERT_TRUE(in_force);
    const json view = bridge::settings_json(*in_force, origins, line.config);
    // "file" is there even where nothing lies over the value: the output universe shows 0.0.3
    // twice. For the priority it holds 150, which came from the options, so the member means all
    // that lies beneath page and console.
    const struct {
        Field field;
        json shown;
    } expected[] = {
        {node("long-name"), {{"value", "Desk"}, {"source", "artaddress"}, {"file", "Truss"}}},
        {node("short-name"), {{"value", "Artnet -> DMX (1)"}, {"source", "default"}, {"file", "Artnet -> DMX (1)"}}},
        {port(1, "merge"), {{"value", "ltp"}, {"source", "page"}, {"file", "htp"}}},
        {port(1, "sacn-priority"), {{"value", "90"}, {"source", "page"}, {"file", "150"}}},
        {port(1, "output-universe"), {{"value", "0.0.3"}, {"source", "file"}, {"file", "0.0.3"}}},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.field.name());
        EXPECT_EQ(e.field.port ? view["ports"][*e.field.port][e.field.key] : view["node"][e.field.key], e.shown);
    }
    // Without what lies beneath, the view is as it always was.
    const json plain = bridge::settings_json(*in_force, origins);
    EXPECT_EQ(plain["node"]["long-name"], (json{{"value", "Desk"}, {"source", "artaddress"}}));
    // The view numbers ports from 1, though they sit in an array from 0, and the number is a plain
    // integer, not a value with a source.
    EXPECT_EQ(plain["ports"][0]["port"], 1);
    EXPECT_EQ(view["ports"][0]["port"], 1);
}

// What a running bridge cannot take: one error for each, nothing else.
TEST(Settings, WhatOnlyARestartBringsIsNamed) {
    const BridgeConfig running = two_ports();
    // A configuration compared with itself asks for nothing, which is the ground for the
    // comparisons below.
    EXPECT_TRUE(bridge::restart_needed(running, running).empty());
    BridgeConfig target = running;
    // Universes, serial and names may change while the bridge runs. 0x0123 is 1 * 256 + 2 * 16 +
    // 3, universe 1.2.3, so the two ports end up in different Nets.
    target.ports[0].artnet.output = bridge::PortAddress{9};
    target.ports[1].artnet.output = bridge::PortAddress{0x0123};  // a node of its own
    target.ports[1].serial = bridge::Serial{'A'};
    target.short_name = "Other";
    EXPECT_TRUE(bridge::restart_needed(running, target).empty());  // the bridge takes these live
    // These come on top of the live changes above, which stay in target. The list expected below
    // therefore also shows that live changes are not reported along with the others.
    target.net_interface = "eth1";
    target.http = bridge::HttpEndpoint{"127.0.0.1", 8080};
    target.shutdown_on_signal = true;
    target.http_login = bridge::HttpLogin::kAll;
    target.http_tls = {"/etc/corvane/cert.pem", "/etc/corvane/key.pem"};
    const auto errors = bridge::restart_needed(running, target);
    std::vector<std::string> fields;
    for (const FieldError &error : errors) fields.push_back(error.field.name());
    // The order is part of what is checked. The certificate and the key are set in one assignment
    // but are two settings, so each has its own error.
    EXPECT_EQ(fields, (std::vector<std::string>{"net-interface", "http", "shutdown-on-signal", "http-login",
                                                "http-tls-certificate", "http-tls-key"}));
    // Back to the running configuration first, so that the missing port is the one difference left
    // and gives the one error.
    target = running;
    target.ports.pop_back();
    ASSERT_EQ(bridge::restart_needed(running, target).size(), 1u);
    EXPECT_EQ(bridge::restart_needed(running, target)[0].message,
              "the number of ports (2 → 1) changes only with a restart: restart the bridge");
}

struct Request {
    const char *name;
    const char *body;
    // No value means the request was refused as a whole. That differs from an empty ChangeSet,
    // which "{}" gives and which is a valid request that changes nothing.
    std::optional<ChangeSet> changes;
    std::vector<std::string> errors;  // "FIELD: message"
};

TEST(Settings, AChangeRequestBecomesAChangeSetOrItsFaults) {
    // Values reach the change set as text, so the number 120 becomes "120", and null becomes
    // nullopt, back to the file. The names come out with long-name first although the request has
    // short-name first, because the JSON library keeps an object's keys sorted. The parser is not
    // told how many ports there are, so it refuses port 0 but leaves a number that is too high to
    // take_changes.
    const Request requests[] = {
        {"a universe and a priority",
         R"({"ports": [{"port": 1, "output-universe": "0.0.7", "sacn-priority": 120}]})",
         ChangeSet{false, {{port(1, "output-universe"), "0.0.7"}, {port(1, "sacn-priority"), "120"}}},
         {}},
        {"names, and back to the file", R"({"node": {"short-name": "Truss", "long-name": null}})",
         ChangeSet{false, {{node("long-name"), std::nullopt}, {node("short-name"), "Truss"}}}, {}},
        {"everything back to the file", R"({"back_to_file": true})", ChangeSet{true, {}}, {}},
        {"nothing", "{}", ChangeSet{}, {}},
        {"not JSON", "output-universe=1", std::nullopt, {"request: the request is not a JSON object"}},
        {"a list", "[1]", std::nullopt, {"request: the request is not a JSON object"}},
        {"an unknown part", R"({"colour": 1})", std::nullopt,
         {"request: unknown part 'colour': node, ports or back_to_file"}},
        {"a port without its number", R"({"ports": [{"merge": "ltp"}]})", std::nullopt,
         {"ports: each port names its \"port\" number, from 1"}},
        {"port 0", R"({"ports": [{"port": 0}]})", std::nullopt, {"ports: each port names its \"port\" number, from 1"}},
        {"ports not a list", R"({"ports": {"port": 1}})", std::nullopt,
         {"ports: ports is a list of ports, each with its \"port\" number"}},
        {"a value that is a list", R"({"ports": [{"port": 2, "merge": ["ltp"]}]})", std::nullopt,
         {"port 2 merge: a value is a string or a number, or null for the file's"}},
        {"back_to_file not a yes or no", R"({"back_to_file": "yes"})", std::nullopt,
         {"back_to_file: back_to_file is true or false"}},
    };
    for (const Request &request : requests) {
        SCOPED_TRACE(request.name);
        std::vector<FieldError> errors;
        EXPECT_EQ(bridge::parse_change_request(request.body, errors), request.changes);
        std::vector<std::string> told;
        // The errors are read back from the JSON the API answers with, so this checks the answer's
        // form too. A fault in one port's setting is named "port 2 merge", counted from 1, and one
        // in the request itself just "request".
        const json body = bridge::errors_json(errors);
        for (const auto &e : body["errors"]) {
            told.push_back(e["field"].get<std::string>() + ": " + e["message"].get<std::string>());
        }
        EXPECT_EQ(told, request.errors);
    }
}

}  // namespace
