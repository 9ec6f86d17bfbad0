#include "desktop/host/host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testkit/support/env_scope.hpp"

namespace {

struct Case {
    const char* name;
    const char* engine_default;
};

// Each default is set where the variable is missing; a value of the user's,
// an empty one too, is kept.
TEST(EngineDefaults, SetWhereMissingAndKeepTheUsersValue) {
    const Case cases[] = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"JSC_useDFGJIT", "false"}};
    for (const auto& c : cases) {
        {
            const testkit::support::EnvScope missing(c.name, std::nullopt);
            qnly::host::set_engine_defaults();
            ASSERT_NE(std::getenv(c.name), nullptr) << c.name;
            EXPECT_EQ(std::string(std::getenv(c.name)), c.engine_default) << c.name;
        }
        for (const char* mine : {"true", ""}) {
            const testkit::support::EnvScope users(c.name, mine);
            qnly::host::set_engine_defaults();
            EXPECT_EQ(std::string(std::getenv(c.name)), mine) << c.name;
        }
    }
}

// The page's script keeps the baseline compiler: only the optimising tiers are
// turned off, so the script engine's switch for every compiler stays the user's.
TEST(EngineDefaults, LeavesTheBaselineCompilerOn) {
    const testkit::support::EnvScope jit("JSC_useJIT", std::nullopt);
    const testkit::support::EnvScope dfg("JSC_useDFGJIT", std::nullopt);
    qnly::host::set_engine_defaults();
    EXPECT_EQ(std::getenv("JSC_useJIT"), nullptr);
}

}  // namespace
