// A process-wide value built on first use, exactly once, whichever threads
// ask first; later users read it without locks. The value is never
// destroyed: a thread still running at exit never meets a destroyed table or
// service.
#pragma once

#include <mutex>

namespace commons::concurrency {

template <class T>
class Lazy {
  public:
    using Builder = T* (*)();

    // Constant-initialised, so a Lazy at namespace scope is ready before any
    // other static initialiser could ask for it.
    constexpr explicit Lazy(Builder build) : build_(build) {}
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    // The first callers wait while one of them builds.
    T& get() const {
        std::call_once(once_, [this] { value_ = build_(); });
        return *value_;
    }
    T& operator*() const { return get(); }
    T* operator->() const { return &get(); }

  private:
    Builder build_;
    mutable std::once_flag once_;
    mutable T* value_ = nullptr;  // written once under once_, leaked on purpose
};

}  // namespace commons::concurrency
