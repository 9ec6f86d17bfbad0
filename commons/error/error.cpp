#include "commons/error/error.hpp"

#include "commons/json/write.hpp"

namespace commons::error {

Error Error::problem(ProblemDetails problem) { return Error(std::variant<ProblemDetails, std::string>(std::move(problem))); }

Error Error::other(std::string text) {
    return Error(std::variant<ProblemDetails, std::string>(std::in_place_index<1>, std::move(text)));
}

Error::Error(const InternalError& error) : value_(std::in_place_index<1>, error.message()) {}
Error::Error(const ParseIntError& error) : value_(std::in_place_index<1>, std::string(error.text())) {}
Error::Error(const HeaderToStrError& error) : value_(std::in_place_index<1>, std::string(error.text())) {}

std::string Error::display() const {
    if (const auto* p = as_problem()) return "Problem: " + p->debug();
    return *as_other();
}

nlohmann::ordered_json Error::to_json() const {
    commons::json::Json j = commons::json::Json::object();
    if (const auto* p = as_problem()) {
        j["kind"] = "problem";
        j["message"] = commons::qhub::problem::to_json(*p);
    } else {
        j["kind"] = "other";
        j["message"] = *as_other();
    }
    return j;
}

std::string Error::to_json_text() const { return commons::json::to_compact(to_json()); }

}  // namespace commons::error
