/*
 * Decides from plain values, without any state, whether a request is served. check_origin and
 * cookie_value read the raw headers, and judge weighs the facts drawn from them against the
 * route's need.
 */
#include "access/guard.hpp"

#include <string_view>

namespace bridge {

OriginCheck check_origin(const std::string &origin, const std::string &host, bool tls) {
    if (origin.empty()) return OriginCheck::kAbsent;
    // "null" (a sandboxed or file page) is no site of ours; neither is any Origin when Host is missing.
    if (host.empty()) return OriginCheck::kForeign;
    return origin == (tls ? "https://" : "http://") + host ? OriginCheck::kSame : OriginCheck::kForeign;
}

std::string cookie_value(const std::string &header, const std::string &name) {
    std::string_view rest(header);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        // Without a further ";" the rest becomes empty, which ends the loop after this pair.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const std::size_t equals = pair.find('=');
        // The split is at the first "=", so a value may itself contain one.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return std::string(pair.substr(equals + 1));
        }
    }
    return {};
}

Verdict judge(Need need, HttpLogin login, const Credentials &credentials) {
    switch (need) {
        case Need::kNothing:
            return {};
        case Need::kView:
            if (login == HttpLogin::kChanges || credentials.session) return {};
            return {401, "log in first"};
        case Need::kChange:
            // Tested first, so a client without a session is told to log in.
            if (!credentials.session) return {401, "log in first"};
            if (credentials.origin == OriginCheck::kForeign) return {403, "the request comes from another site's page"};
            if (!credentials.token) return {403, "the anti-forgery token (X-CSRF-Token) is missing or wrong"};
            return {};
    }
    return {403, "refused"};
}

}  // namespace bridge
