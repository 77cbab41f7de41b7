/*
 * Hands out random session values, and finds and ends sessions kept in a small vector. Beginning a
 * session, finding one and asking whether one is live all prune first, so idle sessions and those
 * of another password stamp are gone before anything is compared or counted. The stamp of the
 * latest such call is remembered: callers must pass the current one, since a different text drops
 * every session.
 */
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
        // High half first: 0x3A becomes "3a", and 32 bytes give 64 characters.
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
    // Idle for exactly 30 minutes is already over.
    std::erase_if(sessions_, [&](const Entry &entry) { return now - entry.used >= kIdle; });
}

SessionStore::Session SessionStore::begin(Clock::time_point now, const std::string &stamp) {
    prune(now, stamp);
    // Counted after pruning, which may have made room. A full store is not empty, so min_element
    // finds a real entry to erase.
    if (sessions_.size() >= kMaxSessions) {
        sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(),
                                         [](const Entry &a, const Entry &b) { return a.used < b.used; }));
    }
    Session session{random_hex(), random_hex()};
    sessions_.push_back({session, now});
    return session;
}

// The pointer goes into sessions_, so it holds only until a session is next added or erased.
SessionStore::Entry *SessionStore::entry(const std::string &id, Clock::time_point now, const std::string &stamp) {
    prune(now, stamp);
    if (id.empty()) return nullptr;
    Entry *found = nullptr;
    // Every live session compared, so that the time taken tells nothing of which came close.
    for (Entry &candidate : sessions_) {
        if (same_secret(candidate.session.id, id)) found = &candidate;
    }
    return found;
}

std::optional<SessionStore::Session> SessionStore::find(const std::string &id, Clock::time_point now,
                                                        const std::string &stamp) {
    Entry *found = entry(id, now, stamp);
    if (found == nullptr) return std::nullopt;
    found->used = now;
    return found->session;
}

bool SessionStore::live(const std::string &id, Clock::time_point now, const std::string &stamp) {
    return entry(id, now, stamp) != nullptr;
}

void SessionStore::end(const std::string &id) {
    std::erase_if(sessions_, [&](const Entry &entry) { return same_secret(entry.session.id, id); });
}

}  // namespace bridge
