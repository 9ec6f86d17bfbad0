// The three results a call that can fail returns, each named once here:
// `Result` with the internal error (inside the core), `UiResult` with the
// error the UI shows ({"kind", "message"}), `TextResult` with a bare text.
// Only declarations: include commons/error/error.hpp to use a UiResult.
#pragma once

#include <expected>
#include <string>

namespace commons::error {

class InternalError;  // commons/result/internal_error.hpp
class Error;          // commons/error/error.hpp

template <class T>
using Result = std::expected<T, InternalError>;

template <class T>
using UiResult = std::expected<T, Error>;

template <class T>
using TextResult = std::expected<T, std::string>;

}  // namespace commons::error
