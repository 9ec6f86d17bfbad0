// Request and answer bodies of the hub's identity endpoints. Bodies are
// compact objects in the fixed key order; a value not given is left out,
// never written as null. Passwords never appear in a debug rendering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/users/users.hpp"

namespace commons::qhub::rest {

// The compact JSON text of a request body.
template <class T>
std::string body(const T& request) {
    return commons::json::write_text(request);
}

// Records sit in a namespace of their own: the operations that send them
// carry the same names.
namespace bodies {

namespace add_user {
struct RequestData {
    std::string i;  // user name
    std::string n;  // display name
    std::string p;  // password
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace add_user

namespace update_user {
struct RequestData {
    std::optional<std::string> n;
    std::optional<std::string> p;
    std::optional<std::uint32_t> f;
    std::optional<std::vector<std::uint32_t>> g;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace update_user

namespace delete_user {
struct RequestData {
    std::string i;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace delete_user

namespace generate_token {
struct Request {
    std::string u;  // user name
    static const commons::json::Record<Request>& json_record();
};
// Both required; anything else, an access token included, is skipped.
struct Resp {
    std::string token_type;
    std::string refresh_token;
    static const commons::json::Record<Resp>& json_record();
};
commons::error::Result<Resp> read_resp(std::string_view body);
}  // namespace generate_token

namespace add_group {
struct RequestData {
    std::string n;
    static const commons::json::Record<RequestData>& json_record();
};
struct GroupResponse {
    std::uint32_t i = 0;
    static const commons::json::Record<GroupResponse>& json_record();
};
commons::error::Result<GroupResponse> read_response(std::string_view body);
}  // namespace add_group

namespace update_group {
struct RequestData {
    std::uint32_t i = 0;
    std::optional<std::string> n;
    std::optional<std::vector<commons::users::Policy>> a;
    std::optional<std::vector<commons::users::Policy>> d;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace update_group

namespace delete_group {
struct RequestData {
    std::uint32_t i = 0;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace delete_group

namespace add_label {
struct RequestData {
    std::string i;
    std::string d;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace add_label

namespace update_label {
struct RequestData {
    std::string d;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace update_label

namespace delete_label {
struct RequestData {
    std::string i;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace delete_label

}  // namespace bodies

}  // namespace commons::qhub::rest
