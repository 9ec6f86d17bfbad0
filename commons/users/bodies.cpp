// Field tables of the identity endpoints' bodies.
#include "commons/users/bodies.hpp"

namespace commons::qhub::rest::bodies {

namespace json = commons::json;

// Defines the `json_record` member of a request body. The record is a function-local static,
// initialised once on the first call even when threads race to it. `object_only` closes the
// positional form, so field order carries meaning for the replies only.
#define QNLY_RECORD(Type, Name, ...)                                                      \
    const json::Record<Type>& Type::json_record() {                                       \
        static const auto record = json::Record<Type>(Name, {__VA_ARGS__}).object_only(); \
        return record;                                                                    \
    }
// Replies are also read from the positional-array form, as every hub record is.
#define QNLY_REPLY(Type, Name, ...)                                         \
    const json::Record<Type>& Type::json_record() {                         \
        static const auto record = json::Record<Type>(Name, {__VA_ARGS__}); \
        return record;                                                      \
    }

namespace add_user {
// The enclosing namespace picks the type: `RequestData` is a different struct in each of them,
// which lets one macro and one name serve all.
QNLY_RECORD(RequestData, "RequestData", json::field("i", &RequestData::i), json::field("n", &RequestData::n),
            json::field("p", &RequestData::p).secret())
}
namespace update_user {
// Unlike in `add_user`, the body has no "i".
QNLY_RECORD(RequestData, "RequestData", json::field("n", &RequestData::n),
            json::field("p", &RequestData::p).secret(), json::field("f", &RequestData::f),
            json::field("g", &RequestData::g))
}
namespace delete_user {
QNLY_RECORD(RequestData, "RequestData", json::field("i", &RequestData::i))
}
namespace generate_token {
// The request takes the object form only; the reply may also be an array, where "token_type" must
// come before "refresh_token".
QNLY_RECORD(Request, "Request", json::field("u", &Request::u))
QNLY_REPLY(Resp, "Resp", json::field("token_type", &Resp::token_type),
           json::field("refresh_token", &Resp::refresh_token).secret())
commons::error::Result<Resp> read_resp(std::string_view body) { return json::read_text<Resp>(body); }
}  // namespace generate_token
namespace add_group {
QNLY_RECORD(RequestData, "RequestData", json::field("n", &RequestData::n))
QNLY_REPLY(GroupResponse, "GroupResponse", json::field("i", &GroupResponse::i))
commons::error::Result<GroupResponse> read_response(std::string_view body) {
    // A body that does not fit the record comes back as a failed `Result`, so callers must check
    // it before using "i".
    return json::read_text<GroupResponse>(body);
}
}  // namespace add_group
namespace update_group {
QNLY_RECORD(RequestData, "RequestData", json::field("i", &RequestData::i), json::field("n", &RequestData::n),
            json::field("a", &RequestData::a), json::field("d", &RequestData::d))
}
namespace delete_group {
QNLY_RECORD(RequestData, "RequestData", json::field("i", &RequestData::i))
}
namespace add_label {
QNLY_RECORD(RequestData, "RequestData", json::field("i", &RequestData::i), json::field("d", &RequestData::d))
}
namespace update_label {
// Carries "d" alone, where `add_label` has "i" and "d" and `delete_label` has "i" alone, so the
// three tables cannot stand in for one another.
QNLY_RECORD(RequestData, "RequestData", json::field("d", &RequestData::d))
}
namespace delete_label {
QNLY_RECORD(RequestData, "RequestData", json::field("i", &RequestData::i))
}

#undef QNLY_RECORD
#undef QNLY_REPLY

}  // namespace commons::qhub::rest::bodies
