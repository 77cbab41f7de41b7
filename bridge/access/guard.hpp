// The status page's access rules, as pure decisions: which requests a
// client without a session, without the session's anti-forgery token, or
// from another site's page is refused, and with what. Access gathers the
// facts of a request and asks here.
//
// A request that changes something (Need::kChange) needs a live session
// (its cookie), that session's token in the X-CSRF-Token header, and, when
// the browser names the page it comes from (Origin), this server's own. A
// request without Origin is taken on its token alone: every browser that
// runs a page's script sends Origin with a POST or PUT, so what comes
// without it is a program (curl, a script), which can only have the token
// by logging in; and another site's page can read neither the cookie nor
// the token.
//
// Threads: pure; any thread.
#pragma once

#include <string>

#include "settings/config.hpp"
#include "web/request.hpp"

namespace bridge {

enum class OriginCheck { kAbsent, kSame, kForeign };

// Whether the Origin header names this server: its scheme (https when
// served over TLS) and the Host header the request came with.
OriginCheck check_origin(const std::string &origin, const std::string &host, bool tls);

// The value of the cookie named name in a Cookie header; empty when absent.
std::string cookie_value(const std::string &header, const std::string &name);

// What a request shows.
struct Credentials {
    bool session = false;  // a live session's cookie
    bool token = false;    // that session's anti-forgery token
    OriginCheck origin = OriginCheck::kAbsent;
};

// A refusal: its status and a line for the client. status 0: served.
struct Verdict {
    unsigned status = 0;
    const char *why = "";
    bool served() const { return status == 0; }
};

Verdict judge(Need need, HttpLogin login, const Credentials &credentials);

}  // namespace bridge
