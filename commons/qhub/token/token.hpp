// The hub's tokens decoded: which hub and which user they name. Only the
// payload is read; the signature and the expiry are not checked (the
// application holds no key to check them with), so nothing here may be used
// to decide whether a token is valid.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace commons::qhub::token {

using commons::error::Result;
// UTC, whole seconds.
using DateTime = std::chrono::sys_seconds;

class RefToken {
  public:
    static Result<RefToken> from_text(std::string_view text);

    std::string get_qhub_id() const { return qhub_id_; }
    std::string get_user() const { return user_; }
    DateTime issued_at() const { return issued_at_; }
    DateTime expires_at() const { return expires_at_; }

  private:
    std::string qhub_id_;
    std::string user_;
    DateTime issued_at_{};
    DateTime expires_at_{};
};

class AccessToken {
  public:
    static Result<AccessToken> from_text(std::string_view text);

    std::string get_qhub_id() const { return qhub_id_; }
    std::string get_user() const { return user_; }
    // The input text byte for byte, signature included.
    std::string get_token() const { return token_; }
    const std::vector<std::string>& allow() const { return allow_; }
    const std::vector<std::string>& deny() const { return deny_; }
    DateTime issued_at() const { return issued_at_; }
    DateTime expires_at() const { return expires_at_; }

  private:
    std::string qhub_id_;
    std::string user_;
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
    std::string token_;
    DateTime issued_at_{};
    DateTime expires_at_{};
};

}  // namespace commons::qhub::token
