// The error value that hub-facing commands hand to the UI: a hub problem
// document or a plain text, always written as {"kind", "message"}. Built from
// internal errors at the command boundary; causes never reach the UI.
#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

#include "commons/json/value.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/text/header.hpp"
#include "commons/text/parse_int.hpp"

namespace commons::error {

// The integer parser and the received-header check live in the text kit;
// their names stay here beside the conversions of their failures below.
using commons::text::header_to_str;
using commons::text::HeaderToStrError;
using commons::text::parse_int;
using commons::text::ParseIntError;

// A hub problem document as the error carries it: written out once, when the
// error is made (commons::qhub::problem::into_error), since an error only ever
// goes out to the UI or a log and is never read back.
struct ProblemDocument {
    commons::json::Value json;  // the document's JSON form, members in order
    std::string debug;          // its debug rendering, for the display text
    friend bool operator==(const ProblemDocument&, const ProblemDocument&) = default;
};

class Error {
  public:
    static Error problem(ProblemDocument problem);
    static Error other(std::string text);

    // Each conversion gives Other with the source's display text.
    explicit Error(const InternalError& error);  // the outermost message only
    explicit Error(const ParseIntError& error);
    explicit Error(const HeaderToStrError& error);

    // 0 for Problem, 1 for Other.
    std::size_t index() const { return value_.index(); }
    bool is_problem() const { return index() == 0; }
    const ProblemDocument* as_problem() const { return std::get_if<ProblemDocument>(&value_); }
    const std::string* as_other() const { return std::get_if<std::string>(&value_); }

    // Other: the text; Problem: "Problem: " + the document's debug form.
    std::string display() const;
    // {"kind": "problem" | "other", "message": document | text}
    commons::json::Value to_value() const;
    std::string to_json_text() const;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    explicit Error(std::variant<ProblemDocument, std::string> value) : value_(std::move(value)) {}

    std::variant<ProblemDocument, std::string> value_;
};

}  // namespace commons::error

template <>
struct fmt::formatter<commons::error::Error> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const commons::error::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
