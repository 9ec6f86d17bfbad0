/*
 * Turns the text of a hub token into a RefToken or an AccessToken. Both from_text methods take the
 * same path: payload_of cuts out and decodes the middle part, json::read_text fills a claims
 * struct, date_time checks the two times, and the strings are then moved into the token. The first
 * step that fails ends the decoding with its error, so callers never see a half-filled token. The
 * claims structs live only during that call; "iss" must be present in the payload but is not kept.
 */
#include "commons/qhub/token/token.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "commons/json/record.hpp"
#include "commons/text/base64.hpp"

namespace commons::qhub::token {

namespace json = commons::json;
using commons::error::fail;

namespace {

// Stands alone when the text has no full stop, and before the claim's name when a time is out of
// range, as in "invalid token: exp".
constexpr std::string_view kInvalid = "invalid token";

// All five members are required. Their order in the record is also the order of the array form,
// ["q",5,6,"h","u"], so moving a field changes which payloads can be read.
struct RefClaims {
    std::string iss;
    std::uint64_t iat = 0;
    std::uint64_t exp = 0;
    std::string sub;
    std::string user;
    static const json::Record<RefClaims>& json_record() {
        // Built on the first call and shared from then on; the language makes that first
        // construction safe across threads.
        static const json::Record<RefClaims> record("RefClaims", {
                                                                     json::field("iss", &RefClaims::iss),
                                                                     json::field("iat", &RefClaims::iat),
                                                                     json::field("exp", &RefClaims::exp),
                                                                     json::field("sub", &RefClaims::sub),
                                                                     json::field("user", &RefClaims::user),
                                                                 });
        return record;
    }
};

// The claims of RefClaims plus two lists that stay empty when absent. The lists come last so that
// an array of five elements still fits.
struct AccessClaims {
    std::string iss;
    std::uint64_t iat = 0;
    std::uint64_t exp = 0;
    std::string sub;
    std::string user;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    static const json::Record<AccessClaims>& json_record() {
        static const json::Record<AccessClaims> record(
            "AccessClaims", {
                                json::field("iss", &AccessClaims::iss),
                                json::field("iat", &AccessClaims::iat),
                                json::field("exp", &AccessClaims::exp),
                                json::field("sub", &AccessClaims::sub),
                                json::field("user", &AccessClaims::user),
                                json::field("allow", &AccessClaims::allow).or_default(),
                                json::field("deny", &AccessClaims::deny).or_default(),
                            });
        return record;
    }
};

// The second "."-separated part, decoded strictly: base64url, no padding, and
// no stray bits in the last character (each payload has one spelling).
Result<std::string> payload_of(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos) return fail(std::string(kInvalid));
    std::string_view part = text.substr(first + 1);
    // With no second full stop find returns npos and substr keeps the rest, so two parts are
    // enough; anything after a second one is ignored. "a.e30.s" gives "e30".
    part = part.substr(0, part.find('.'));
    auto bytes = commons::text::base64_decode(part, commons::text::Base64Alphabet::Url,
                                              commons::text::Base64Padding::Unpadded);
    if (!bytes) return fail(bytes.error().text());
    std::string decoded(bytes->begin(), bytes->end());
    // Encoding again exposes stray bits the decoder let through: "e31" decodes to "{}", which
    // encodes as "e30". An empty part encodes to itself, so size() - 1 is not reached with size 0.
    if (commons::text::base64_encode(decoded, commons::text::Base64Alphabet::Url,
                                     commons::text::Base64Padding::Unpadded) != part)
        return fail(fmt::format("invalid base64: unused bits are not zero at {}", part.size() - 1));
    return decoded;
}

// Seconds since 1970 as a date within the years -32767 to 32767, the range of
// the calendar type; a value above the largest signed 64-bit integer wraps to
// negative and is out of range with the rest.
Result<DateTime> date_time(std::uint64_t seconds, std::string_view name) {
    using namespace std::chrono;
    const auto signed_seconds = static_cast<std::int64_t>(seconds);
    // Whole days since 1970: 1'700'003'600 gives 19675. The -1 only fills the negative case, which
    // the check below refuses by its sign.
    const std::int64_t day_count = signed_seconds >= 0 ? signed_seconds / 86'400 : -1;
    static const std::int64_t last_day =
        sys_days(year_month_day(year::max(), December, day(31))).time_since_epoch().count();
    // Comparing days and not seconds admits the last day up to 23:59:59.
    if (signed_seconds < 0 || day_count > last_day) return fail(fmt::format("{}: {}", kInvalid, name));
    return DateTime(std::chrono::seconds(signed_seconds));
}

}  // namespace

Result<RefToken> RefToken::from_text(std::string_view text) {
    const auto payload = QNLY_TRY(payload_of(text));
    // Not const, because the strings are moved out of it below.
    auto claims = QNLY_TRY(json::read_text<RefClaims>(payload));
    RefToken token;
    // "iat" is checked before "exp", so when both are out of range the error names "iat".
    token.issued_at_ = QNLY_TRY(date_time(claims.iat, "iat"));
    token.expires_at_ = QNLY_TRY(date_time(claims.exp, "exp"));
    token.qhub_id_ = std::move(claims.sub);
    token.user_ = std::move(claims.user);
    return token;
}

Result<AccessToken> AccessToken::from_text(std::string_view text) {
    const auto payload = QNLY_TRY(payload_of(text));
    auto claims = QNLY_TRY(json::read_text<AccessClaims>(payload));
    AccessToken token;
    token.issued_at_ = QNLY_TRY(date_time(claims.iat, "iat"));
    token.expires_at_ = QNLY_TRY(date_time(claims.exp, "exp"));
    token.qhub_id_ = std::move(claims.sub);
    token.user_ = std::move(claims.user);
    token.allow_ = std::move(claims.allow);
    token.deny_ = std::move(claims.deny);
    // Copies the text, so the token does not depend on the caller's buffer after this returns.
    token.token_ = std::string(text);
    return token;
}

}  // namespace commons::qhub::token
