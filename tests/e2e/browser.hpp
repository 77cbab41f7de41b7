// A headless Chromium in the node's network namespace, driven through
// ChromeDriver's WebDriver interface: what the end-to-end tests of the
// status page use to see it as a browser does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "http_client.hpp"
#include "netns_pair.hpp"
#include "process.hpp"

namespace test {

// Runs one headless Chromium session for a test and gives it small calls to load pages, read text,
// run scripts and save screenshots. The constructor starts ChromeDriver, waits until it reports
// ready, then creates a session whose path is kept in base_. Later commands put that path before
// their own and go through one private call, which enters the node's namespace for each HTTP
// request. So ready() has to be checked before anything else is used, and the destructor undoes
// the steps in reverse order.
inline constexpr const char *kChromium = "/usr/bin/chromium";
inline constexpr const char *kChromeDriver = "/usr/bin/chromedriver";

inline bool browser_installed() { return access(kChromium, X_OK) == 0 && access(kChromeDriver, X_OK) == 0; }

// Collects six bits per character and emits a byte once eight are waiting. For "TQ==", T is 19 and
// Q is 16, so value is 1232 with 12 bits; shifting right by 4 gives 77, the letter M. The four
// bits left over are dropped, and padding or line breaks are skipped.
inline std::string base64_decode(const std::string &text) {
    std::string out;
    int value = 0, bits = 0;
    for (char c : text) {
        int digit;
        if (c >= 'A' && c <= 'Z') digit = c - 'A';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9') digit = c - '0' + 52;
        else if (c == '+') digit = 62;
        else if (c == '/') digit = 63;
        else continue;
        value = value << 6 | digit;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already emitted stay in value above the wanted byte, so the mask cuts them off.
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

class Browser {
public:
    static constexpr const char *kDriver = "http://127.0.0.1:9515";
    // The key under which the WebDriver standard returns an element's reference.
    static constexpr const char *kElementKey = "element-6066-11e4-a52e-4f735466cecf";
    using json = nlohmann::json;

    // Starts ChromeDriver and a browser in net's node namespace; ready() tells whether both came up.
    explicit Browser(const NetnsPair &net) : net_(net) {
        // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char profile[] = "/tmp/corvane-chromium-XXXXXX";
        if (mkdtemp(profile) == nullptr) return;
        profile_ = profile;
        // Started inside the namespace, so that its loopback port is the one call() reaches from
        // there.
        driver_ = std::make_unique<Process>(
            std::vector<std::string>{"ip", "netns", "exec", net_.node_ns(), kChromeDriver, "--port=9515"});
        // Until the driver listens there is no answer at all, hence the retry.
        if (!eventually([&] {
                const auto status = call("GET", "/status");
                return status && !status->is_discarded() && (*status)["value"]["ready"] == true;
            }, std::chrono::seconds(30))) {
            return;
        }
        // In nlohmann's brace lists, a list made up only of pairs that begin with a string becomes
        // an object; the longer list of plain strings stays an array. Chromium will not start as
        // root without --no-sandbox.
        const json capabilities{{"capabilities",
                                 {{"alwaysMatch",
                                   {{"goog:chromeOptions",
                                     {{"binary", kChromium},
                                      {"args",
                                       {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                        "--disable-quic", "--no-first-run", "--disable-background-networking",
                                        "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                                        "--user-data-dir=" + profile_}}}}}}}}};
        const auto session = call("POST", "/session", capabilities);
        // A refused session still answers with a "value", but one holding the error and no
        // sessionId.
        if (!session || !session->contains("value") || !(*session)["value"].contains("sessionId")) {
            said_ = session ? session->dump() : "no answer";
            return;
        }
        base_ = "/session/" + (*session)["value"]["sessionId"].get<std::string>();
    }
    ~Browser() {
        // The session ends while the driver can still answer; the profile goes last, after its
        // users.
        if (!base_.empty()) call("DELETE", base_);
        driver_.reset();
        if (!profile_.empty()) std::filesystem::remove_all(profile_);
    }
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    bool ready() const { return !base_.empty(); }
    // Why it is not ready.
    std::string said() const { return said_ + (driver_ ? driver_->err() : ""); }

    // A WebDriver command of this session (path after /session/ID), its answer.
    std::optional<json> command(const std::string &method, const std::string &path, const json &body = nullptr) {
        return call(method, base_ + path, body);
    }
    bool go(const std::string &url) { return command("POST", "/url", {{"url", url}}).has_value(); }
    // An empty object rather than the default null, which call() would send as an empty body.
    bool refresh() { return command("POST", "/refresh", json::object()).has_value(); }
    bool resize(int width, int height) {
        return command("POST", "/window/rect", {{"width", width}, {"height", height}}).has_value();
    }
    // The text of the first element the selector finds; empty when none.
    std::string text(const std::string &selector) {
        const auto found = command("POST", "/element", {{"using", "css selector"}, {"value", selector}});
        // When nothing matches, "value" describes an error and lacks this key.
        if (!found || !(*found)["value"].contains(kElementKey)) return "";
        const std::string element = (*found)["value"][kElementKey];
        const auto text = command("GET", "/element/" + element + "/text");
        return text && (*text)["value"].is_string() ? (*text)["value"].get<std::string>() : "";
    }
    // What the script returns (its "return ..."), null when it failed.
    json script(const std::string &code) {
        const auto result = command("POST", "/execute/sync", {{"script", code}, {"args", json::array()}});
        return result && result->contains("value") ? (*result)["value"] : json(nullptr);
    }
    // Keeps a screenshot in directory as name.
    void keep_screenshot(const std::string &directory, const std::string &name) {
        const auto screenshot = command("GET", "/screenshot");
        // A failed assertion returns from here, so no file is written.
        ASSERT_TRUE(screenshot && (*screenshot)["value"].is_string());
        std::filesystem::create_directories(directory);
        const std::string picture = directory + "/" + name;
        // The temporary stream closes at the end of this statement, so the size read next covers
        // the whole picture.
        std::ofstream(picture, std::ios::binary) << base64_decode((*screenshot)["value"].get<std::string>());
        EXPECT_GT(std::filesystem::file_size(picture), 1000u) << picture;
    }

private:
    // No value means no HTTP answer came. A body that is not JSON comes back as a discarded value
    // instead of throwing, and the HTTP status is not looked at.
    std::optional<json> call(const std::string &method, const std::string &path, const json &body = nullptr) {
        std::optional<HttpResponse> response;
        net_.in_node([&] { response = http_request(method, kDriver + path, body.is_null() ? "" : body.dump(), 60); });
        if (!response) return std::nullopt;
        return json::parse(response->body, nullptr, false);
    }

    // Held by reference and used again by the destructor, so it must outlive the browser.
    const NetnsPair &net_;
    std::string profile_;
    std::unique_ptr<Process> driver_;
    std::string base_;
    std::string said_;
};

}  // namespace test
