/*
 * Answers the login, logout and session routes and decides whether other requests may be served. A
 * login passes the origin check, the throttle and the password check before a session begins; its
 * id goes out in a cookie and its token in the body. Later requests bring both back, and admit
 * turns them into Credentials for judge. The password's hash, read afresh for each decision that
 * needs it, doubles as the stamp that ties a session to the password it began with. mutex_ guards
 * sessions, throttle and refusal counters, while checking_ covers the slow hashing; where both are
 * held, checking_ is taken first.
 */
#include "access/access.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "access/guard.hpp"
#include "log.hpp"

namespace bridge {
namespace {

constexpr const char *kJson = "application/json";
// The one answer to a login that did not work, whatever the reason.
constexpr const char *kRefused = "the password is wrong, or none is set";

HttpReply json_reply(unsigned status, const nlohmann::json &body) { return {status, kJson, body.dump() + "\n", {}}; }

HttpReply error_reply(unsigned status, const std::string &why) { return json_reply(status, {{"error", why}}); }

// Gives -1 for a character that is no hex digit, which form_field tests before it combines two
// digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A form field's value, percent- and plus-decoded; nullopt when absent.
std::optional<std::string> form_field(const std::string &body, const std::string &name) {
    std::size_t at = 0;
    // For "a=1&password=x%21", at goes from 0 to 4, and the second pair yields "x!". After the
    // last pair, at is one past the body's size, which ends the loop.
    while (at <= body.size()) {
        const std::size_t end = std::min(body.find('&', at), body.size());
        const std::string pair = body.substr(at, end - at);
        at = end + 1;
        // The "=" is part of the match, so "password2=x" is not taken for password. The first
        // matching field wins.
        if (pair.rfind(name + "=", 0) != 0) continue;
        std::string value;
        for (std::size_t i = name.size() + 1; i < pair.size(); ++i) {
            if (pair[i] == '+') {
                value += ' ';
            } else if (pair[i] == '%' && i + 2 < pair.size() && hex_digit(pair[i + 1]) >= 0 &&
                       hex_digit(pair[i + 2]) >= 0) {
                // "%41" becomes 4 * 16 + 1 = 65, the letter A. An incomplete or non-hex escape
                // such as "%4" or "%zz" fails the condition above and is kept as it stands.
                value += static_cast<char>(hex_digit(pair[i + 1]) * 16 + hex_digit(pair[i + 2]));
                i += 2;
            } else {
                value += pair[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

// The password a login carries: JSON {"password": "..."}, or a form.
std::optional<std::string> password_in(const HttpRequest &request) {
    // Only the start is compared, so parameters such as "; charset=utf-8" may follow. Every other
    // content type is read as JSON.
    if (request.content_type.rfind("application/x-www-form-urlencoded", 0) == 0) {
        return form_field(request.body, "password");
    }
    // With false, a parse error throws nothing but gives a discarded value, which is no object and
    // so ends in nullopt.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("password") || !body["password"].is_string()) return std::nullopt;
    return body["password"].get<std::string>();
}

void libsodium_random(unsigned char *data, std::size_t size) { randombytes_buf(data, size); }

// Max-Age=0 makes the browser drop the cookie, provided name and path match those it was set with;
// building both kinds here keeps them equal. Secure is left out without TLS, since a browser would
// not send such a cookie back over plain HTTP.
std::string cookie(const std::string &value, bool tls, bool ending) {
    return std::string(Access::kCookie) + "=" + value + "; HttpOnly; SameSite=Strict; Path=/" +
           (ending ? "; Max-Age=0" : "") + (tls ? "; Secure" : "");
}

}  // namespace

Access::Access(const std::string &state_dir, HttpLogin login, Say say, Now now, SessionStore::Random random)
    : login_(login), password_(state_dir), say_(std::move(say)), now_(std::move(now)),
      sessions_(random ? std::move(random) : SessionStore::Random(libsodium_random)) {
    crypto_ready();
}

// The handlers capture this, so the Access object must outlive the routes it hands out.
std::vector<HttpRoute> Access::routes() {
    return {{"POST", "/api/login", Need::kNothing, [this](const HttpRequest &r) { return log_in(r); }},
            {"POST", "/api/logout", Need::kChange, [this](const HttpRequest &r) { return log_out(r); }},
            {"GET", "/api/session", Need::kNothing, [this](const HttpRequest &r) { return session(r); }}};
}

// Gathers the request's facts, lets judge decide and turns a refusal into a JSON error.
std::optional<HttpReply> Access::admit(const HttpRequest &request, Need need, Touch touch) {
    if (need == Need::kNothing) return std::nullopt;
    if (need == Need::kView && login_ == HttpLogin::kChanges) return std::nullopt;
    // Read before mutex_ is taken, so that file access does not hold up other threads.
    const std::string stamp = password_.read();
    Credentials credentials;
    credentials.origin = check_origin(request.origin, request.host, request.tls);
    {
        const std::lock_guard lock(mutex_);
        const std::string id = cookie_value(request.cookie, kCookie);
        if (touch == Touch::kNo) {
            // The token is not looked at on this path and stays false, so a kChange request
            // checked with Touch::kNo is refused.
            credentials.session = sessions_.live(id, now_(), stamp);
        } else {
            const auto found = sessions_.find(id, now_(), stamp);
            credentials.session = found.has_value();
            credentials.token = found && same_secret(found->token, request.csrf_token);
        }
    }
    const Verdict verdict = judge(need, login_, credentials);
    if (verdict.served()) return std::nullopt;
    // Only refused changes are logged; a refused view just gets its reply.
    if (need == Need::kChange) {
        // Filled under the lock but said after it is released; it stays empty when this refusal is
        // only counted.
        std::string line;
        {
            const std::lock_guard lock(mutex_);
            const Clock::time_point now = now_();
            // The flag lets the first refusal through even when the clock stands near its epoch,
            // where refusal_said_ starts. Refusals at 0, 0.2, 0.5 and 1.1 s give two lines, the
            // second ending "(and 2 more refused before)".
            if (!refusal_said_once_ || now - refusal_said_ >= kRefusalLogInterval) {
                // The path is the client's text: escaped, so that it cannot forge a line.
                line = "refused " + request.method + " " + escaped(request.url) + " from " + request.client + ": " +
                       verdict.why;
                if (refusals_unsaid_ > 0) line += " (and " + std::to_string(refusals_unsaid_) + " more refused before)";
                refusal_said_ = now;
                refusal_said_once_ = true;
                refusals_unsaid_ = 0;
            } else {
                ++refusals_unsaid_;
            }
        }
        if (!line.empty()) say_(line);
    }
    return error_reply(verdict.status, verdict.why);
}

bool Access::matches(const std::string &hash, const std::string &password) {
    // Called with checking_ held.
    if (!hash.empty()) return password_matches(hash, password);
    if (decoy_hash_.empty()) {
        unsigned char secret[SessionStore::kRandomBytes];
        randombytes_buf(secret, sizeof secret);
        std::string error;
        // The length is passed explicitly because the random bytes may include zeros. The hash is
        // kept, so later tries cost one check and not a hashing as well.
        decoy_hash_ = hash_password(std::string(reinterpret_cast<char *>(secret), sizeof secret), error).value_or("");
    }
    // The result is dropped on purpose: without a password set, no login may succeed.
    password_matches(decoy_hash_, password);
    return false;
}

// Both callers hold mutex_. The wait is rounded up, so 1.2 s is told as 2 and a client that obeys
// Retry-After does not come back too early.
HttpReply Access::slowed(const HttpRequest &request, LoginThrottle::Verdict verdict) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(verdict.wait).count();
    if (verdict.first_refused) {
        say_("login from " + request.client + " not heard: after its failed logins it waits " +
             std::to_string(seconds) + " s");
    }
    HttpReply reply = error_reply(429, "too many failed logins: try again in " + std::to_string(seconds) + " s");
    reply.headers.emplace_back("Retry-After", std::to_string(seconds));
    return reply;
}

HttpReply Access::log_in(const HttpRequest &request) {
    // Only a foreign origin is refused; a program that sends no Origin may log in.
    if (check_origin(request.origin, request.host, request.tls) == OriginCheck::kForeign) {
        say_("refused a login from " + request.client + ": it comes from another site's page");
        return error_reply(403, "the request comes from another site's page");
    }
    std::optional<std::string> password = password_in(request);
    if (!password) return error_reply(400, "no password: send {\"password\": \"...\"} or a form field password");
    {
        // Asked before the hash is read and checking_ is waited for, so a slowed client is turned
        // away cheaply.
        const std::lock_guard lock(mutex_);
        const LoginThrottle::Verdict verdict = throttle_.check(request.client, now_());
        if (verdict.wait > LoginThrottle::Clock::duration::zero()) return slowed(request, verdict);
    }
    const std::string hash = password_.read();
    bool right = false;
    {
        const std::lock_guard one_at_a_time(checking_);
        // Tries that waited here together are heard one by one: after a failure the rest are slowed.
        {
            const std::lock_guard lock(mutex_);
            const LoginThrottle::Verdict verdict = throttle_.check(request.client, now_());
            if (verdict.wait > LoginThrottle::Clock::duration::zero()) return slowed(request, verdict);
        }
        // Runs with mutex_ released, so that admit goes on serving other requests during the slow
        // hash.
        right = matches(hash, *password);
    }
    // Unlike a plain memset, this wipe is not optimised away although the string is not read
    // again.
    sodium_memzero(password->data(), password->size());
    const std::lock_guard lock(mutex_);
    if (!right) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(throttle_.failed(request.client, now_()));
        say_("failed login from " + request.client + " (" + (hash.empty() ? "no password is set" : "wrong password") +
             "); its next try is heard in " + std::to_string(wait.count()) + " s");
        return error_reply(401, kRefused);
    }
    throttle_.succeeded(request.client);
    // Stamped with the hash that was checked, not a new reading: if the password changed
    // meanwhile, the next request's stamp differs from the session's.
    const SessionStore::Session session = sessions_.begin(now_(), hash);
    say_("login from " + request.client);
    HttpReply reply = json_reply(200, {{"token", session.token}});
    reply.headers.emplace_back("Set-Cookie", cookie(session.id, request.tls, false));
    return reply;
}

// Checks nothing itself: its route's Need::kChange leaves that to admit.
HttpReply Access::log_out(const HttpRequest &request) {
    {
        const std::lock_guard lock(mutex_);
        sessions_.end(cookie_value(request.cookie, kCookie));
    }
    say_("logout from " + request.client);
    HttpReply reply = json_reply(200, {{"logged_in", false}});
    reply.headers.emplace_back("Set-Cookie", cookie("", request.tls, true));
    return reply;
}

HttpReply Access::session(const HttpRequest &request) {
    const std::string stamp = password_.read();
    std::optional<SessionStore::Session> found;
    {
        const std::lock_guard lock(mutex_);
        // This is the same lookup admit makes for Touch::kYes, so asking for the status also
        // counts as using the session.
        found = sessions_.find(cookie_value(request.cookie, kCookie), now_(), stamp);
    }
    nlohmann::json body = {{"logged_in", found.has_value()},
                           {"token", found ? nlohmann::json(found->token) : nlohmann::json()},
                           {"password_set", !stamp.empty()},
                           {"login_for", login_ == HttpLogin::kAll ? "all" : "changes"}};
    if (stamp.empty()) body["hint"] = kSetPasswordHint;
    return json_reply(200, body);
}

}  // namespace bridge
