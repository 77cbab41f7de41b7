// The page's sessions on a clock of the test's own: a session lives while
// it is used, ends after the idle time, at logout, and all end when the
// password changes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "access/session_store.hpp"

namespace {

using bridge::SessionStore;
using namespace std::chrono_literals;
using Clock = SessionStore::Clock;

// A count in place of random bytes: each value differs from every other.
SessionStore::Random counting() {
    return [next = 0u](unsigned char *data, std::size_t size) mutable {
        ++next;
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i < 4 ? next >> (8 * i) : 0);
    };
}

const Clock::time_point kStart{};
const std::string kPassword = "$argon2id$first";

TEST(SessionStore, ValuesAreLongRandomAndDistinct) {
    SessionStore store(counting());
    const auto first = store.begin(kStart, kPassword);
    const auto second = store.begin(kStart, kPassword);
    // 32 random bytes each, as hexadecimal: 256 bits.
    EXPECT_EQ(first.id.size(), 2 * SessionStore::kRandomBytes);
    EXPECT_EQ(first.token.size(), 2 * SessionStore::kRandomBytes);
    EXPECT_EQ(std::set<std::string>({first.id, first.token, second.id, second.token}).size(), 4u);
    EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SessionStore, LivesWhileUsedAndEndsWhenIdle) {
    struct Step {
        const char *what;
        Clock::duration at;  // since the login
        bool live;
    };
    // Each step after the previous: a use touches the session, so the idle time counts from there.
    for (const auto &[what, steps] : std::vector<std::pair<const char *, std::vector<Step>>>{
             {"still", {{"just before the idle time", SessionStore::kIdle - 1s, true}}},
             {"idle", {{"at the idle time", SessionStore::kIdle, false}, {"and after", SessionStore::kIdle + 1h, false}}},
             {"busy", {{"used at 20 min", 20min, true}, {"again at 45 min", 45min, true}, {"and 74 min", 74min, true},
                       {"idle from 74 to 104 min", 104min, false}}}}) {
        SessionStore store(counting());
        const auto session = store.begin(kStart, kPassword);
        for (const Step &step : steps) {
            const auto found = store.find(session.id, kStart + step.at, kPassword);
            EXPECT_EQ(found.has_value(), step.live) << what << ": " << step.what;
            if (found) {
                EXPECT_EQ(found->token, session.token) << what;
            }
        }
    }
}

// A live stream asks whether its session still lives, and leaves its idle time running.
TEST(SessionStore, AskingWhetherItLivesDoesNotTouchIt) {
    SessionStore store(counting());
    const auto session = store.begin(kStart, kPassword);
    EXPECT_TRUE(store.live(session.id, kStart + 20min, kPassword));
    EXPECT_TRUE(store.live(session.id, kStart + SessionStore::kIdle - 1s, kPassword));
    EXPECT_FALSE(store.live(session.id, kStart + SessionStore::kIdle, kPassword));
    EXPECT_FALSE(store.live(session.token, kStart, kPassword));
}

TEST(SessionStore, EndsAtLogoutAndAllEndWhenThePasswordChanges) {
    SessionStore store(counting());
    const auto mine = store.begin(kStart, kPassword);
    const auto other = store.begin(kStart, kPassword);
    store.end(mine.id);
    EXPECT_FALSE(store.find(mine.id, kStart + 1s, kPassword));
    EXPECT_TRUE(store.find(other.id, kStart + 1s, kPassword));
    // A new password, and the old one again after it: no session comes back.
    EXPECT_FALSE(store.find(other.id, kStart + 2s, "$argon2id$second"));
    EXPECT_FALSE(store.find(other.id, kStart + 3s, kPassword));
    EXPECT_EQ(store.size(), 0u);
    // The password removed ends them too.
    const auto third = store.begin(kStart, kPassword);
    EXPECT_FALSE(store.find(third.id, kStart + 4s, ""));
}

TEST(SessionStore, UnknownValuesFindNothing) {
    SessionStore store(counting());
    const auto session = store.begin(kStart, kPassword);
    for (const std::string &id : {std::string(), session.token, session.id.substr(1), session.id + "0",
                                  std::string(session.id.size(), '0')}) {
        EXPECT_FALSE(store.find(id, kStart, kPassword)) << "'" << id << "'";
    }
}

TEST(SessionStore, BeyondItsRoomTheLongestIdleEnds) {
    SessionStore store(counting());
    std::vector<SessionStore::Session> sessions;
    for (std::size_t i = 0; i < SessionStore::kMaxSessions; ++i) {
        sessions.push_back(store.begin(kStart + std::chrono::seconds(i), kPassword));
    }
    const auto late = kStart + 1min;
    EXPECT_TRUE(store.find(sessions[0].id, late, kPassword));  // the first, used again: now the newest
    const auto newest = store.begin(late + 1s, kPassword);
    EXPECT_EQ(store.size(), SessionStore::kMaxSessions);
    EXPECT_TRUE(store.find(newest.id, late + 2s, kPassword));
    EXPECT_TRUE(store.find(sessions[0].id, late + 2s, kPassword));
    EXPECT_FALSE(store.find(sessions[1].id, late + 2s, kPassword));  // idle longest
    EXPECT_TRUE(store.find(sessions[2].id, late + 2s, kPassword));
}

}  // namespace
