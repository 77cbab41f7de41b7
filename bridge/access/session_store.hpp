// The page's logged-in sessions: each a random cookie value and its own
// anti-forgery token. A session ends after kIdle without a request, at
// logout, and every session ends when the password changes (a new stamp).
// Pure: the time is passed in and the random values come from random, so
// that tests run it on a clock of their own. At most kMaxSessions live at
// once; a new one beyond them ends the one idle longest.
//
// Threads: not locked; Access calls it under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kIdle{30};
    static constexpr std::size_t kMaxSessions = 32;
    // Random bytes in each cookie value and each token: 256 bits.
    static constexpr std::size_t kRandomBytes = 32;

    // Fills a buffer with random bytes.
    using Random = std::function<void(unsigned char *data, std::size_t size)>;

    struct Session {
        std::string id;     // the cookie's value
        std::string token;  // the anti-forgery token that goes with it
    };

    explicit SessionStore(Random random);

    // A new session, begun at now under the password stamp.
    Session begin(Clock::time_point now, const std::string &stamp);
    // The session with this cookie value when it is live at now under the
    // password stamp, touched (its idle time starts again); nullopt otherwise.
    std::optional<Session> find(const std::string &id, Clock::time_point now, const std::string &stamp);
    // Whether that session is live, without touching it: what a live stream
    // asks as it goes on, so that a page left open still ends when idle.
    bool live(const std::string &id, Clock::time_point now, const std::string &stamp);
    // Ends the session with this cookie value, if any.
    void end(const std::string &id);
    std::size_t size() const { return sessions_.size(); }

private:
    struct Entry {
        Session session;
        Clock::time_point used;
    };
    // A new stamp, or an idle time over, ends sessions.
    void prune(Clock::time_point now, const std::string &stamp);
    // The live session with this cookie value, or nullptr.
    Entry *entry(const std::string &id, Clock::time_point now, const std::string &stamp);
    std::string random_hex();

    Random random_;
    std::string stamp_;
    std::vector<Entry> sessions_;
};

// Whether two secrets (a cookie value, a token) are the same, in a time
// that does not depend on where they differ.
bool same_secret(const std::string &a, const std::string &b);

}  // namespace bridge
