/*
 * Checks the generated application context, the store of managed objects and the restart by exec.
 * The context tests pin the product's identity, window defaults and icon, and how construction
 * behaves on its own thread and on failure. The restart test forks a child that replaces itself
 * with this same test program, then compares what the new image wrote with the parent's own
 * arguments and the child's process id.
 */
#include "desktop/context/app_context.hpp"
#include "commons/version/app_version.hpp"
#include "desktop/context/managed_state.hpp"
#include "desktop/context/restart.hpp"
#include "testkit/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qnly::context {
namespace {

TEST(ApplicationContext, IdentityAndMainWindow) {
    auto ctx = generate_context({});
    EXPECT_EQ(ctx.config.product_name, "Quenoly Studio");
    EXPECT_EQ(ctx.config.identifier, "com.quenoly.app");
    EXPECT_EQ(ctx.package.name, "Quenoly Studio");
    // A version bump has to change this literal too, since the next line compares the same value
    // with QNLY_APP_VERSION.
    EXPECT_EQ(ctx.package.version, (SemVer{0, 5, 5}));
    EXPECT_EQ(ctx.package.version.text(), QNLY_APP_VERSION);
    EXPECT_EQ(ctx.package.description, "Quenoly App");
    EXPECT_EQ(ctx.package.authors, "");
    EXPECT_EQ(ctx.package.crate_name, "qnly_app");
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quenoly Studio");
    EXPECT_EQ(w.width, 1920.0);
    EXPECT_EQ(w.height, 1200.0);
    EXPECT_TRUE(w.resizable && w.visible && w.maximizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.decorations);  // the page's own title bar is the only one
    EXPECT_FALSE(w.maximized || w.fullscreen || w.drag_drop_enabled || w.center);
    EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height);
    EXPECT_FALSE(ctx.config.security.csp);
    EXPECT_FALSE(ctx.config.security.asset_protocol_enabled);
    EXPECT_FALSE(ctx.app_icon);
    // Compares addresses: the context must point at the one process-wide capability, not at an
    // equal copy.
    EXPECT_EQ(ctx.authority, &Capability::resolved());
}

TEST(ApplicationContext, WindowIconIs32By32Rgba) {
    auto icon = generate_context({}).default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 rows of 32 pixels at 4 bytes each make 4096.
    EXPECT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.rgba[3], 0);                        // corner transparent
    // Alpha is the fourth byte of a pixel, so row 16, column 2 is pixel 514 and its alpha sits at
    // index 2059.
    EXPECT_EQ(icon.rgba[(16 * 32 + 2) * 4 + 3], 255);  // inside the disc
}

TEST(ApplicationContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    char name[32] = {};
    ASSERT_TRUE(run_on_thread(kContextStackBytes, "qnly-context", [&] {
        // Asked from inside the thread, because the stack size and name wanted are those of the
        // thread that runs the callback.
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
    }));
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "qnly-context");
    auto ctx = build_context({});
    EXPECT_EQ(ctx.main_window().title, "Quenoly Studio");
}

TEST(ApplicationContextDeathTest, AFailingConstructionExitsWith101) {
    // This style starts the test program afresh for the dying child instead of going on from a
    // bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_with([]() -> ApplicationContext { throw std::runtime_error("broken"); }),
                ::testing::ExitedWithCode(101),
                "generated application context failed during its creation: broken");
}

// Counts its own destruction through the optional pointer, so a test can see when the last owner
// lets go.
struct Service {
    explicit Service(int v, int* dropped = nullptr) : value(v), dropped_(dropped) {}
    ~Service() {
        if (dropped_) ++*dropped_;
    }
    int value;
    int* dropped_;
};
struct Other {};

TEST(ManagedState, OneValuePerTypeLookedUpByType) {
    ManagedState state;
    EXPECT_EQ(state.try_get<Service>(), nullptr);
    int dropped = 0;
    EXPECT_TRUE(state.manage(std::make_shared<Service>(1, &dropped)));
    EXPECT_FALSE(state.manage(std::make_shared<Service>(2)));  // the first stays
    EXPECT_EQ(state.try_get<Service>()->value, 1);
    EXPECT_EQ(state.try_get<Other>(), nullptr);
    EXPECT_TRUE(state.manage(std::make_shared<Other>()));
    EXPECT_NE(state.try_get<Other>(), nullptr);
    state.clear();
    // The refused second Service had no counter, so the 1 means that the first was released by
    // clear and exactly once.
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(state.try_get<Service>(), nullptr);
}

TEST(Restart, ArgumentsAreThisProgramsOwn) {
    auto args = self_arguments();
    ASSERT_TRUE(args);
    auto exe = self_executable();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->ends_with("qnly_context_tests")) << *exe;
    // Only part of argv[0] is compared, since it may be a relative path while /proc/self/exe is
    // absolute.
    EXPECT_NE(args->front().find("qnly_context_tests"), std::string::npos);
}

// The restarted image reports back through a file and ends at once.
TEST(Restart, ExecRunsTheSameProgramWithTheSameArguments) {
    // Taken only in the new image, which inherits the variable set by the child and reaches this
    // test through the same arguments.
    if (const char* marker = std::getenv("QNLY_RESTART_MARKER")) {
        std::ofstream out(marker);
        auto args = self_arguments();
        for (const auto& a : *args) out << a << '\n';
        out << ::getpid() << '\n';
        out.close();
        // Ends here so that the new image neither runs further tests nor forks again.
        std::_Exit(0);
    }
    const testkit::support::TempDir temp("qnly-restart");
    const auto marker = temp.path() / "marker";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("QNLY_RESTART_MARKER", marker.c_str(), 1);
        exec_self();
        // Reached only when exec_self fails; 99 sets that apart from the new image's 0, and _Exit
        // keeps the child from running the parent's destructors and remaining tests.
        std::_Exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(marker);
    std::string expected;
    auto args = self_arguments();
    ASSERT_TRUE(args);
    for (const auto& a : *args) expected += a + '\n';
    expected += std::to_string(child) + '\n';  // same process, new image
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace qnly::context
