// The shows' API, under /api/shows:
//   GET    /api/shows                       the shows kept, and what records and plays (JSON)
//   GET    /api/shows/NAME                  the show file; ?format=ola: as OLA's text show
//   PUT    /api/shows/NAME                  keeps an uploaded show: a show file, or OLA's text (imported)
//   DELETE /api/shows/NAME
//   POST   /api/shows/NAME/rename?to=NEW
//   POST   /api/shows/NAME/record[?ports=1,2][&input=1]  records the ports' outputs (default: every
//                                           port), or with input=1 their DMX inputs
//   POST   /api/shows/NAME/play[?loop=1]
//   POST   /api/shows/record/stop, /api/shows/play/stop, .../play/pause, .../play/resume
// Reading needs what the status needs (Need::kView); every change needs the
// login (Need::kChange: a session, its anti-forgery token, a matching
// Origin), the upload before its body is read. Changes answer 200 with
// {"ok":true}, or 4xx with {"error":"..."}; they are run on the main loop
// (ShowControl::post) after the disk work is done here: a show to play is
// read and checked on the HTTP server's thread.
//
// Threads: the main thread makes the routes; they run on the HTTP
// server's threads, any number at once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shows/show_control.hpp"
#include "shows/show_library.hpp"
#include "web/request.hpp"

namespace bridge {

class ShowApi {
public:
    // How long a change waits for the main loop before it says so.
    static constexpr std::chrono::seconds kAnswerTimeout{5};

    // An upload: a recording at the default size limit, with room to spare.
    static constexpr std::size_t kMaxUpload = shows::kDefaultMaxBytes + (1u << 20);

    using Reply = HttpReply;
    using Query = std::map<std::string, std::string>;

    ShowApi(shows::ShowControl &control, shows::ShowLibrary &library) : control_(control), library_(library) {}

    // What the HTTP server serves of it (HttpServer::add).
    std::vector<HttpRoute> routes() const;
    Reply answer(const std::string &method, const std::string &path, const Query &query, const std::string &body) const;
    // What GET /api/shows answers.
    std::string list_json() const;

private:
    Reply run(shows::ShowControl::Command command) const;

    shows::ShowControl &control_;
    shows::ShowLibrary &library_;
};

}  // namespace bridge
