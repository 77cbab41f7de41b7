/*
 * Answers reading and changing the configuration over HTTP. A PUT is parsed, submitted to the
 * attached LiveSettings and answered with the configuration as it then stands; both handlers get
 * that through view_, whose content take builds. Between close and attach there is no
 * LiveSettings, and requests get a 503.
 */
#include "web/config_api.hpp"

#include <cstring>
#include <utility>

#include "ports/ports.hpp"
#include "settings/settings_json.hpp"

namespace bridge {
namespace {

constexpr const char *kJson = "application/json";

HttpReply json_reply(unsigned status, const nlohmann::json &body) { return {status, kJson, body.dump() + "\n", {}}; }

// The attached interfaces' serials, as the page offers them. Main thread:
// the driver's calls are made from one thread.
nlohmann::json attached_serials() {
    nlohmann::json serials = nlohmann::json::array();
    // strnlen stops at the array's end, as a serial that fills it has no closing zero.
    for (const Serial &serial : Ports::listed()) serials.push_back(std::string(serial.data(), strnlen(serial.data(), serial.size())));
    return serials;
}

}  // namespace

HttpReply config_reply(const nlohmann::json &in_force) { return json_reply(200, in_force); }

HttpReply change_reply(const LiveSettings::Outcome &outcome, const nlohmann::json &in_force) {
    if (!outcome.applied) return json_reply(400, errors_json(outcome.errors));
    return json_reply(200, {{"changes", outcome.changes}, {"config", in_force}});
}

HttpReply bad_request_reply(const std::vector<FieldError> &errors) { return json_reply(400, errors_json(errors)); }

HttpReply unavailable_reply() {
    return json_reply(503, {{"error", "the bridge is starting or stopping: try again"}});
}

ConfigApi::ConfigApi(const Wake &wake) : view_(wake, nlohmann::json()) {}

void ConfigApi::add_routes(HttpServer &http) {
    // The handlers hold this, so the object must outlive their use by the server.
    http.add({"GET", "/api/config", Need::kView, [this](const HttpRequest &r) { return get(r); }});
    http.add({"PUT", "/api/config", Need::kChange, [this](const HttpRequest &r) { return put(r); }});
}

// Keeps a pointer and owns nothing: live must stay valid until close.
void ConfigApi::attach(LiveSettings &live, nlohmann::json restart_only) {
    const std::lock_guard lock(mutex_);
    live_ = &live;
    restart_only_ = std::move(restart_only);
}

// The callback uses live_ without a check, so take needs attach to have come first; close shuts
// view_ before it clears the pointer.
void ConfigApi::take() {
    view_.take([&](bool) {
        nlohmann::json shown = live_->view();
        shown["interfaces"] = attached_serials();
        shown["restart_only"] = restart_only_;
        return shown;
    });
}

void ConfigApi::close() {
    view_.close();
    const std::lock_guard lock(mutex_);
    live_ = nullptr;
}

LiveSettings *ConfigApi::live() {
    const std::lock_guard lock(mutex_);
    return live_;
}

// A null result means that no configuration can be had; the handlers test for it.
nlohmann::json ConfigApi::in_force() {
    if (!live()) return nullptr;
    return view_.call(true);
}

HttpReply ConfigApi::get(const HttpRequest &) {
    const nlohmann::json shown = in_force();
    if (shown.is_null()) return unavailable_reply();
    return config_reply(shown);
}

HttpReply ConfigApi::put(const HttpRequest &request) {
    std::vector<FieldError> errors;
    const auto changes = parse_change_request(request.body, errors);
    if (!changes) return bad_request_reply(errors);
    LiveSettings *live = this->live();
    if (!live) return unavailable_reply();
    const LiveSettings::Outcome outcome = live->submit(*changes, request.client);
    const nlohmann::json shown = in_force();
    // A refusal needs only its errors and is answered without a view; a success carries the
    // configuration.
    if (outcome.applied && shown.is_null()) return unavailable_reply();
    return change_reply(outcome, shown);
}

}  // namespace bridge
