// Sets one environment variable (or removes it) for a scope and puts back what
// was there before. For TZ the C library's zone follows at both ends. The
// environment is the process's: only for tests that start no threads which
// read it meanwhile.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace testkit::support {

class EnvScope {
  public:
    // No value: the variable is removed for the scope.
    EnvScope(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~EnvScope() { set(old_); }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

  private:
    void set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
        if (name_ == "TZ") ::tzset();
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace testkit::support
