// A test whose machine cannot give it what it needs (a network namespace, a
// D-Bus session, a display, a locale) fails with the reason where the
// environment variable CI is set, so that a CI run never passes by leaving
// it out; elsewhere it is skipped with the reason.
//   if (!made) TESTKIT_UNAVAILABLE() << "network namespaces refused: " << why;
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testkit::needs {

// CI set to anything but "", "0" or "false".
inline bool in_ci() {
    const char* value = std::getenv("CI");
    if (value == nullptr) return false;
    const std::string_view v(value);
    return !v.empty() && v != "0" && v != "false";
}

inline ::testing::TestPartResult::Type unavailable_result() {
    return in_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* unavailable_prefix() {
    return in_ci() ? "needed where CI is set, but unavailable: " : "skipped: ";
}

}  // namespace testkit::needs

// Ends the test (a return, like GTEST_SKIP and FAIL); stream the reason into it.
#define TESTKIT_UNAVAILABLE()                                                                            \
    return ::testing::internal::AssertHelper(::testkit::needs::unavailable_result(), __FILE__, __LINE__, \
                                             "") = ::testing::Message()                                  \
                                                   << ::testkit::needs::unavailable_prefix()
