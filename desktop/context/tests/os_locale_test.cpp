/*
 * Sets the three locale variables for each case and checks os_locale(). The first non-empty one of
 * LC_ALL, LC_MESSAGES and LANG decides; its codeset or modifier is cut off and the underscore
 * becomes a hyphen. C and POSIX give no locale, and the search does not move on to the next
 * variable.
 */
#include "desktop/context/os_locale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testkit/support/env_scope.hpp"

namespace {

// A null pointer becomes an empty optional below, which keeps it distinct from "", a variable set
// to no text.
struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> locale;
};

TEST(OsLocale, FirstSetVariableWinsWithoutCodesetAndInTagForm) {
    const Case cases[] = {
        {nullptr, nullptr, "pl_PL.UTF-8", "pl-PL"},
        {nullptr, nullptr, "de_DE@euro", "de-DE"},
        {nullptr, nullptr, "pl", "pl"},
        {"de_AT.UTF-8", "fr_FR.UTF-8", "pl_PL.UTF-8", "de-AT"},
        {"", "fr_FR.UTF-8", "pl_PL.UTF-8", "fr-FR"},
        {nullptr, nullptr, "C.UTF-8", std::nullopt},
        {nullptr, "POSIX", "pl_PL.UTF-8", std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        // All three variables are given in each turn, so the locale of the machine running the
        // test cannot decide a case.
        const testkit::support::EnvScope lc_all("LC_ALL", value(c.lc_all));
        const testkit::support::EnvScope lc_messages("LC_MESSAGES", value(c.lc_messages));
        const testkit::support::EnvScope lang("LANG", value(c.lang));
        EXPECT_EQ(qnly::context::os_locale(), c.locale) << (c.lang ? c.lang : "(no LANG)");
    }
}

}  // namespace
