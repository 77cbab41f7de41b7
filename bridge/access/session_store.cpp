#include "access/session_store.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace bridge {

bool same_secret(const std::string &a, const std::string &b) {
    // In constant time: how long a guess matched must not show in the answer's timing.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SessionStore::SessionStore(Random random) : random_(std::move(random)) {}

std::string SessionStore::random_hex() {
    unsigned char bytes[kRandomBytes];
    random_(bytes, sizeof bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

void SessionStore::prune(Clock::time_point now, const std::string &stamp) {
    if (stamp != stamp_) {
        sessions_.clear();
        stamp_ = stamp;
        return;
    }
    std::erase_if(sessions_, [&](const Entry &entry) { return now - entry.used >= kIdle; });
}

SessionStore::Session SessionStore::begin(Clock::time_point now, const std::string &stamp) {
    prune(now, stamp);
    if (sessions_.size() >= kMaxSessions) {
        sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(),
                                         [](const Entry &a, const Entry &b) { return a.used < b.used; }));
    }
    Session session{random_hex(), random_hex()};
    sessions_.push_back({session, now});
    return session;
}

std::optional<SessionStore::Session> SessionStore::find(const std::string &id, Clock::time_point now,
                                                        const std::string &stamp) {
    prune(now, stamp);
    if (id.empty()) return std::nullopt;
    std::optional<Session> found;
    // Every live session compared, so that the time taken tells nothing of which came close.
    for (Entry &entry : sessions_) {
        if (same_secret(entry.session.id, id)) {
            entry.used = now;
            found = entry.session;
        }
    }
    return found;
}

void SessionStore::end(const std::string &id) {
    std::erase_if(sessions_, [&](const Entry &entry) { return same_secret(entry.session.id, id); });
}

}  // namespace bridge
