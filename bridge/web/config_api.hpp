// The settings' API behind the page:
//   GET /api/config  what is in force and where each value comes from
//                    (settings_json.hpp), the serials of the attached
//                    interfaces ("interfaces"), and the settings only a
//                    restart changes ("restart_only": the network
//                    interface, the page's own address)
//   PUT /api/config  a change (settings_json.hpp's shape): 200 with
//                    "changes" (each "setting: old → new") and the settings
//                    now in force under "config"; 400 with "errors", each
//                    naming its field, and nothing applied, when a value is
//                    refused or needs a restart; 503 while the bridge starts
//                    or stops.
// The change itself, and the lines that log it (who, which setting, old →
// new), are LiveSettings'. What is in force is read on the main thread,
// which owns it, through a call the main loop answers after a wake-up.
//
// Threads: the main thread constructs, adds the routes (before the server
// starts), attaches, takes after each wake-up and closes; the routes run on
// the status page's connection threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "live_settings.hpp"
#include "main_thread_call.hpp"
#include "settings/change.hpp"
#include "web/http.hpp"
#include "web/request.hpp"
#include "wake.hpp"

namespace bridge {

// The routes' answers, from what a change gave and what is in force. Pure.
HttpReply config_reply(const nlohmann::json &in_force);
HttpReply change_reply(const LiveSettings::Outcome &outcome, const nlohmann::json &in_force);
// The answer to a body that is no change (settings_json's parse errors).
HttpReply bad_request_reply(const std::vector<FieldError> &errors);
HttpReply unavailable_reply();

class ConfigApi {
public:
    explicit ConfigApi(const Wake &wake);

    void add_routes(HttpServer &http);
    // Main thread, once the bridge runs: the API answers from live from now
    // on; restart_only is shown as it is (it does not change while running).
    void attach(LiveSettings &live, nlohmann::json restart_only);
    // Main thread, after a wake-up.
    void take();
    // Main thread, once the loop has ended: every call answers 503.
    void close();

    HttpReply get(const HttpRequest &request);
    HttpReply put(const HttpRequest &request);

private:
    // Any thread but the main one: what is in force now; null before attach or after close.
    nlohmann::json in_force();
    LiveSettings *live();

    std::mutex mutex_;  // live_
    LiveSettings *live_ = nullptr;
    nlohmann::json restart_only_;  // set with live_, constant after
    MainThreadCall<bool, nlohmann::json> view_;
};

}  // namespace bridge
