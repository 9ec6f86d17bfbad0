#include "commons/error/error.hpp"

#include "commons/json/write.hpp"

namespace commons::error {

std::string_view ParseIntError::text() const {
    switch (kind) {
        case Kind::Empty: return "cannot parse integer from empty string";
        case Kind::InvalidDigit: return "invalid digit found in string";
        case Kind::PosOverflow: return "number too large to fit in target type";
        case Kind::NegOverflow: return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

std::expected<std::string_view, HeaderToStrError> header_to_str(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return std::unexpected(HeaderToStrError{});
    }
    return value;
}

Error Error::problem(ProblemDocument problem) {
    return Error(std::variant<ProblemDocument, std::string>(std::in_place_index<0>, std::move(problem)));
}

Error Error::other(std::string text) {
    return Error(std::variant<ProblemDocument, std::string>(std::in_place_index<1>, std::move(text)));
}

Error::Error(const InternalError& error) : value_(std::in_place_index<1>, error.message()) {}
Error::Error(const ParseIntError& error) : value_(std::in_place_index<1>, std::string(error.text())) {}
Error::Error(const HeaderToStrError& error) : value_(std::in_place_index<1>, std::string(error.text())) {}

std::string Error::display() const {
    if (const auto* p = as_problem()) return "Problem: " + p->debug;
    return *as_other();
}

nlohmann::ordered_json Error::to_json() const {
    commons::json::Json j = commons::json::Json::object();
    if (const auto* p = as_problem()) {
        j["kind"] = "problem";
        j["message"] = commons::json::to_json(p->json);
    } else {
        j["kind"] = "other";
        j["message"] = *as_other();
    }
    return j;
}

std::string Error::to_json_text() const { return commons::json::to_compact(to_json()); }

}  // namespace commons::error
