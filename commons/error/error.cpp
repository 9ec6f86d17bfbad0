/*
 * Builds an error as either a problem document or a plain text and writes it for display or as
 * JSON. Whatever the source, construction selects the variant's alternative by index. The writers
 * ask as_problem() first and treat null as meaning that a text is held, which is why they
 * dereference as_other() without a test.
 */
#include "commons/error/error.hpp"

#include "commons/json/text.hpp"

namespace commons::error {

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

// Written by hand: a tagged union, not a record with one table.
commons::json::Value Error::to_value() const {
    using commons::json::Value;
    // The document goes in as a JSON value, not as quoted text, so a reader has to look at "kind"
    // before it interprets "message".
    if (const auto* p = as_problem())
        return Value::object({{"kind", Value::from_string("problem")}, {"message", p->json}});
    return Value::object(
        {{"kind", Value::from_string("other")}, {"message", Value::from_string(*as_other())}});
}

std::string Error::to_json_text() const { return commons::json::compact(to_value()); }

}  // namespace commons::error
