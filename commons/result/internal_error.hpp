// The error value that operations inside the core return: a message and,
// optionally, the chain of errors that caused it. Its display text is the
// outermost message alone; causes never leak into what the UI sees.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commons/result/result.hpp"

namespace commons::error {

class InternalError {
  public:
    explicit InternalError(std::string message) : message_(std::move(message)) {}

    // A new error whose cause is this one.
    [[nodiscard]] InternalError context(std::string outer) const {
        InternalError wrapped(std::move(outer));
        wrapped.cause_ = std::make_shared<const InternalError>(*this);
        return wrapped;
    }

    // The outermost message: the display text.
    const std::string& message() const { return message_; }
    const InternalError* cause() const { return cause_.get(); }

    // Every message from the outermost to the root cause.
    std::vector<std::string> chain() const {
        std::vector<std::string> out;
        for (const InternalError* e = this; e != nullptr; e = e->cause()) out.push_back(e->message_);
        return out;
    }

  private:
    std::string message_;
    std::shared_ptr<const InternalError> cause_;
};

inline std::unexpected<InternalError> fail(std::string message) {
    return std::unexpected(InternalError(std::move(message)));
}

}  // namespace commons::error

// Propagates the error of a std::expected, else yields its value (GNU statement
// expression, as g++ and clang both take it).
#define QNLY_TRY(expr)                                                                      \
    ({                                                                                      \
        auto qnly_try_result_ = (expr);                                                     \
        if (!qnly_try_result_) return std::unexpected(std::move(qnly_try_result_).error()); \
        std::move(qnly_try_result_).value();                                                \
    })
