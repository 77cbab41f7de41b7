/*
 * Answers the HTTP requests for recorded shows by working on the show library and by posting
 * commands to the show control. routes() binds every path to one handler, which hands the request
 * to answer(). That picks the operation from the path's parts and the method: listing, download,
 * upload, removal and renaming go to the library on the calling thread, while recording and
 * playback become a command that run() posts and waits for. The class holds only two references
 * and keeps no state between requests, so what is recording or playing is asked of the control
 * anew for a request that needs it.
 */
#include "web/show_api.hpp"

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shows/ola_show.hpp"

namespace bridge {
namespace {

using json = nlohmann::json;
using Kind = shows::ShowControl::Command::Kind;

constexpr const char *kJson = "application/json";
constexpr const char *kPrefix = "/api/shows";

ShowApi::Reply ok() { return {200, kJson, json{{"ok", true}}.dump() + "\n", {}}; }
// The file name is put between the quotes without escaping, so it must hold no quote or line
// break. answer() calls this only after the name has passed valid_name.
ShowApi::Reply download(const char *type, std::string body, const std::string &filename) {
    return {200, type, std::move(body), {{"Content-Disposition", "attachment; filename=\"" + filename + "\""}}};
}
ShowApi::Reply refused(unsigned status, const std::string &why) {
    return {status, kJson, json{{"error", why}}.dump() + "\n", {}};
}

// Empty text gives no parts and a separator at the end adds none, so "intro/" gives just "intro".
// An empty part in the middle is kept: "a//b" gives three.
std::vector<std::string> split(const std::string &text, char by) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

shows::ShowControl::Command command_of(Kind kind, const std::string &name = {}) {
    shows::ShowControl::Command command;
    command.kind = kind;
    command.name = name;
    return command;
}

// "record" and "play" are the API's own: /api/shows/record/stop is not a show's.
bool reserved(const std::string &name) { return name == "record" || name == "play"; }
constexpr const char *kReserved = "\"record\" and \"play\" are the API's own words, not a show's name";

// Only the exact words "1", "true" and "yes" switch an option on. An absent key, an empty value or
// "TRUE" leaves it off.
bool truthy(const ShowApi::Query &query, const char *key) {
    const auto found = query.find(key);
    return found != query.end() && (found->second == "1" || found->second == "true" || found->second == "yes");
}

}  // namespace

// The handlers keep a pointer to this object, so it must outlive the server's use of the routes.
std::vector<HttpRoute> ShowApi::routes() const {
    const auto handle = [this](const HttpRequest &request) {
        return answer(request.method == "HEAD" ? "GET" : request.method, request.url, request.query, request.body);
    };
    // The slash at the end makes these routes take every path below the prefix. The bare prefix
    // needs a route of its own, since a path without that slash matches exactly.
    const std::string below = std::string(kPrefix) + "/";
    return {{"GET", kPrefix, Need::kView, handle},
            {"GET", below, Need::kView, handle},
            {"POST", below, Need::kChange, handle},
            {"PUT", below, Need::kChange, handle, kMaxUpload},
            {"DELETE", below, Need::kChange, handle}};
}

// Recording and playing are read from one copy of the control's status, so they fit each other.
// The library is listed separately, just after it.
std::string ShowApi::list_json() const {
    const shows::ShowStatus status = control_.published();
    json out;
    out["shows"] = json::array();
    for (const shows::ShowEntry &entry : library_.list()) {
        // Lengths are kept in microseconds and told in seconds: 2500000 becomes 2.5. The cast
        // comes before the division, which keeps the fraction.
        json show{{"name", entry.name}, {"size", entry.size}, {"ports", entry.ports},
                  {"length_s", static_cast<double>(entry.length_us) / 1e6}, {"cut", entry.torn}};
        show["problem"] = entry.problem.empty() ? json(nullptr) : json(entry.problem);
        out["shows"].push_back(show);
    }
    // The key is there with null when nothing records, and likewise for "playing" below, so a
    // client can tell idle by the value and need not test for the key.
    out["recording"] = nullptr;
    if (status.recording) {
        out["recording"] = {{"name", status.recording->name}, {"ports", status.recording->ports},
                            {"size", status.recording->size}, {"length_s", status.recording->length_s}};
    }
    out["playing"] = nullptr;
    if (status.playing) {
        out["playing"] = {{"name", status.playing->name},       {"ports", status.playing->ports},
                          {"loop", status.playing->loop},       {"paused", status.playing->paused},
                          {"failsafe", status.playing->failsafe}, {"position_s", status.playing->position_s},
                          {"length_s", status.playing->length_s}};
    }
    return out.dump() + "\n";
}

// Posts the command and blocks the calling HTTP thread until its result is ready, at most
// kAnswerTimeout. An empty result means success; other text is the reason, sent with 409. A 503
// says only that no result came in time, not that the command was dropped.
ShowApi::Reply ShowApi::run(shows::ShowControl::Command command) const {
    auto answer = control_.post(std::move(command));
    if (answer.wait_for(kAnswerTimeout) != std::future_status::ready) return refused(503, "the bridge did not answer");
    const std::string why = answer.get();
    return why.empty() ? ok() : refused(409, why);
}

// The order of the tests matters: the list first, then the API's own two-part words, then paths
// that begin with a show's name. Past the name check, one part means the show itself and two mean
// an action on it.
ShowApi::Reply ShowApi::answer(const std::string &method, const std::string &path, const Query &query,
                               const std::string &body) const {
    if (path == kPrefix) {
        if (method != "GET" && method != "HEAD") return refused(405, "GET only");
        return {200, kJson, list_json(), {}};
    }
    // The 1 skips the slash after the prefix, so a path must be the prefix itself, handled above,
    // or go on with a slash; substr throws on one too short. "/api/shows/intro/play" gives "intro"
    // and "play".
    const auto parts = split(path.substr(std::string(kPrefix).size() + 1), '/');
    // Tested before the name check because "record" and "play" would otherwise be taken as shows'
    // names. With one part only, as in /api/shows/play, the word is still looked up as a show.
    if (parts.size() == 2 && (parts[0] == "record" || parts[0] == "play")) {
        if (method != "POST") return refused(405, "POST only");
        if (parts[0] == "record" && parts[1] == "stop") return run(command_of(Kind::kStopRecording));
        if (parts[1] == "stop") return run(command_of(Kind::kStop));
        if (parts[1] == "pause") return run(command_of(Kind::kPause));
        if (parts[1] == "resume") return run(command_of(Kind::kResume));
        return refused(404, "not found");
    }
    if (parts.empty() || parts.size() > 2) return refused(404, "not found");
    const std::string &name = parts[0];
    if (!shows::valid_name(name)) return refused(400, "a show's name is 1 to 64 letters, digits, '-', '_' or '.' (not first)");
    std::string why;
    // Read once for this request; removal and renaming are refused while the recorder is at work
    // on this very show.
    const auto recording = control_.published().recording;
    const bool being_recorded = recording && recording->name == name;
    if (parts.size() == 1) {
        if (method == "GET" || method == "HEAD") {
            // The plain download sends the bytes as kept, without decoding them, so a show that
            // fails to decode can still be fetched. Only the OLA form has to decode, and answers
            // 422 when that fails.
            const auto bytes = library_.bytes(name, why);
            if (!bytes) return refused(404, "no show called " + name);
            if (query.count("format") && query.at("format") == "ola") {
                std::string problem;
                const auto show = shows::decode(*bytes, problem);
                if (!show) return refused(422, library_.path(name).string() + ": " + problem);
                return download("text/plain; charset=utf-8", shows::export_ola(*show), name + ".txt");
            }
            return download("application/octet-stream", std::string(bytes->begin(), bytes->end()), name + ".show");
        }
        if (method == "DELETE") {
            if (being_recorded) return refused(409, name + " is being recorded");
            return library_.remove(name, why) ? ok() : refused(404, why);
        }
        if (method == "PUT") {
            // The reserved words are refused wherever a name is newly given: here, as the target
            // of a rename and for a recording. Reading and deleting do not test for them.
            if (reserved(name)) return refused(400, kReserved);
            std::vector<std::uint8_t> bytes(body.begin(), body.end());
            // rfind with position 0 looks only at the start of the body, so this tests for a
            // prefix without searching the whole upload. OLA's text is converted first, stamped
            // with the present time in microseconds; anything else goes to the library as it came,
            // and store() decides whether to take it.
            if (body.rfind(shows::kOlaFirstLine, 0) == 0) {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                auto imported = shows::import_ola(
                    body, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                    {}, why);
                if (!imported) return refused(422, "OLA show: " + why);
                bytes = std::move(*imported);
            }
            return library_.store(name, bytes, why) ? ok() : refused(422, why);
        }
        return refused(405, "GET, PUT or DELETE");
    }
    if (method != "POST") return refused(405, "POST only");
    const std::string &action = parts[1];
    if (action == "rename") {
        const auto to = query.find("to");
        if (to == query.end()) return refused(400, "rename needs ?to=NEW");
        if (reserved(to->second)) return refused(400, kReserved);
        if (being_recorded) return refused(409, name + " is being recorded");
        return library_.rename(name, to->second, why) ? ok() : refused(409, why);
    }
    if (action == "record") {
        if (reserved(name)) return refused(400, kReserved);
        // Checked before the command is posted, so that a name already in use gets its 409 at
        // once, without waiting for the main loop.
        if (library_.exists(name)) return refused(409, "a show called " + name + " exists");
        shows::ShowControl::Command command = command_of(Kind::kRecord, name);
        if (truthy(query, "input")) command.feed = shows::Feed::kInput;
        if (const auto ports = query.find("ports"); ports != query.end()) {
            for (const std::string &port : split(ports->second, ',')) {
                // Clients count ports from 1 and the command from 0: "1,3" becomes 0 and 2. atoi
                // gives 0 for text that is no number, so that is refused along with 0 and
                // negatives. An empty list adds no port and so acts as if the argument were
                // absent.
                const int number = std::atoi(port.c_str());
                if (number < 1) return refused(400, "ports are numbers from 1, by commas");
                command.ports.push_back(static_cast<std::size_t>(number - 1));
            }
        }
        return run(command);
    }
    if (action == "play") {
        // The file is read here, on the HTTP thread, so that the main loop gets a show already in
        // memory. When loading fails, exists() tells a show that is not there (404) from one that
        // cannot be used (422, with the reason).
        auto show = library_.load(name, why);
        if (!show) return refused(library_.exists(name) ? 422 : 404, library_.exists(name) ? why : "no show called " + name);
        shows::ShowControl::Command command = command_of(Kind::kPlay, name);
        command.loop = truthy(query, "loop");
        command.show = std::move(show);
        // Moved, since the command now carries the whole show.
        return run(std::move(command));
    }
    return refused(404, "not found");
}

}  // namespace bridge
