// Lets the conversions' error stand where a plain error text is wanted (log
// calls of the hub session): its text is the wrapped message, nothing added.
#pragma once

#include <string>
#include <utility>

#include "commons/result/internal_error.hpp"

namespace commons::qhub::mbed {

class AsStdError {
  public:
    explicit AsStdError(commons::error::InternalError error) : error_(std::move(error)) {}
    const std::string& what() const { return error_.message(); }
    const commons::error::InternalError& inner() const { return error_; }

  private:
    commons::error::InternalError error_;
};

}  // namespace commons::qhub::mbed
