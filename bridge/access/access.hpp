// Who may do what on the status page: the password, the sessions, the
// throttle on failed logins, and the guard every route passes. It serves
//   POST /api/login    {"password": "..."} as JSON or a form: a session
//                      cookie and, in the body, the session's anti-forgery
//                      token; 401 when the password is wrong or none is set
//                      (the same answer for both), 429 with Retry-After
//                      while the client's address is slowed
//   POST /api/logout   ends the session (a change: cookie, token, Origin)
//   GET  /api/session  whether the client is logged in (and its token),
//                      whether a password is set, and what needs a login
// and admits or refuses every other request by its route's Need
// (guard.hpp). The password's hash is read from its file at each check,
// so that a new password (--set-password while the bridge runs) ends every
// session at once.
//
// Threads: the status page's connection threads call routes and admit, at
// once; a lock guards the sessions and the throttle, and another lets one
// password check run at a time, so that a flood of logins costs one core
// and one check's memory at most, and never the main (DMX) thread's time.
// say is called on those threads.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/login_throttle.hpp"
#include "access/password.hpp"
#include "access/session_store.hpp"
#include "settings/config.hpp"
#include "web/request.hpp"

namespace bridge {

class Access {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Say = std::function<void(const std::string &line)>;

    static constexpr const char *kCookie = "corvane_session";
    static constexpr const char *kTokenHeader = "X-CSRF-Token";
    // What a client is told to do when no password is set.
    static constexpr const char *kSetPasswordHint = "no password is set: run corvane-bridge --set-password";
    // A refused change is logged at most once in this time, with a count of
    // those refused meanwhile: a flood of them must not crowd the log's
    // queue, which the DMX paths' lines share.
    static constexpr std::chrono::seconds kRefusalLogInterval{1};

    // The password in state_dir; login: what needs a session; say: a line
    // for the bridge's log; now and random: the clock and the random bytes
    // (libsodium's) unless a test gives its own.
    Access(const std::string &state_dir, HttpLogin login, Say say, Now now = Clock::now,
           SessionStore::Random random = {});

    // The routes above, for the server to serve.
    std::vector<HttpRoute> routes();
    // nullopt when request may be served by a route of this need; the
    // refusal otherwise. Touches the session it finds unless asked not to
    // (a live stream's checks as it goes on).
    enum class Touch : bool { kNo, kYes };
    std::optional<HttpReply> admit(const HttpRequest &request, Need need, Touch touch = Touch::kYes);

    HttpLogin login_for() const { return login_; }

private:
    HttpReply log_in(const HttpRequest &request);
    HttpReply log_out(const HttpRequest &request);
    HttpReply session(const HttpRequest &request);
    // The password's check, one at a time: against the hash, or, with none
    // set, against a hash of nothing anyone knows, which costs the same.
    bool matches(const std::string &hash, const std::string &password);
    HttpReply slowed(const HttpRequest &request, LoginThrottle::Verdict verdict);

    const HttpLogin login_;
    const PasswordFile password_;
    const Say say_;
    const Now now_;
    std::mutex mutex_;  // sessions_ and throttle_
    SessionStore sessions_;
    LoginThrottle throttle_;
    Clock::time_point refusal_said_{};  // under mutex_
    unsigned refusals_unsaid_ = 0;      // under mutex_
    bool refusal_said_once_ = false;    // under mutex_
    std::mutex checking_;      // one password check at a time
    std::string decoy_hash_;   // under checking_; made at the first login without a password
};

}  // namespace bridge
