// The settings API's answers: what a change's outcome becomes, and what the
// routes say before the bridge runs (no LiveSettings attached yet) or to a
// body that is no change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/config_api.hpp"

namespace {

using nlohmann::json;

// Checks the settings API in two parts: change_reply, which turns an outcome and the settings in
// force into a reply, and ConfigApi's get and put while no LiveSettings is attached. Both tests
// walk a table of cases, and every expectation prints the case's what, so a failure names its row.
// Bodies are parsed before they are compared, so key order and spacing do not matter.
TEST(ConfigApi, AnOutcomeBecomesItsAnswer) {
    const json in_force{{"node", json::object()}, {"ports", json::array()}};
    struct Case {
        const char *what;
        bridge::LiveSettings::Outcome outcome;
        unsigned status;
        json body;
    };
    // The refused case holds Field{0, ...} and expects "port 1 sacn-priority": ports count from 0
    // in the code and from 1 in the answer. A change that alters nothing is still a 200, with an
    // empty changes array rather than none.
    const Case cases[] = {
        {"applied", {true, {}, {"port 1 output-universe: 0.0.3 → 0.0.7"}}, 200,
         {{"changes", {"port 1 output-universe: 0.0.3 → 0.0.7"}}, {"config", in_force}}},
        {"applied, nothing changed", {true, {}, {}}, 200, {{"changes", json::array()}, {"config", in_force}}},
        {"refused", {false, {{bridge::Field{0, "sacn-priority"}, "'201' is above 200"}}, {}}, 400,
         {{"errors", {{{"field", "port 1 sacn-priority"}, {"message", "'201' is above 200"}}}}}},
    };
    for (const Case &c : cases) {
        const bridge::HttpReply reply = bridge::change_reply(c.outcome, in_force);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_STREQ(reply.content_type, "application/json") << c.what;
        EXPECT_EQ(json::parse(reply.body), c.body) << c.what;
    }
}

TEST(ConfigApi, BeforeTheBridgeRunsItAnswers503AndABadBody400) {
    const bridge::Wake wake;
    bridge::ConfigApi api(wake);
    struct Case {
        const char *what;
        bridge::HttpRequest request;
        unsigned status;
        std::string field;  // the first error's, when it names one
    };
    const Case cases[] = {
        {"a read", {.method = "GET", .url = "/api/config"}, 503, ""},
        {"a change", {.method = "PUT", .url = "/api/config", .body = R"({"node": {"short-name": "Truss"}})"}, 503, ""},
        {"no JSON", {.method = "PUT", .url = "/api/config", .body = "short-name=Truss"}, 400, "request"},
        {"a value that is neither text nor number",
         {.method = "PUT", .url = "/api/config", .body = R"({"ports": [{"port": 1, "merge": ["ltp"]}]})"}, 400,
         "port 1 merge"},
    };
    for (const Case &c : cases) {
        // A malformed body gets its 400 even though nothing is attached, so put has to judge the
        // body before it reports 503.
        const bridge::HttpReply reply = c.request.method == "GET" ? api.get(c.request) : api.put(c.request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        const json body = json::parse(reply.body);
        // The two statuses differ in shape: a 503 carries a single "error", a 400 a list of
        // "errors" that each name a field.
        if (c.field.empty()) {
            EXPECT_TRUE(body.contains("error")) << c.what;
        } else {
            EXPECT_EQ(body["errors"][0]["field"], c.field) << c.what;
        }
    }
}

}  // namespace
