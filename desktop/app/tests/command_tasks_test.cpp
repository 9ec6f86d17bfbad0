// The commands' tasks run under the runtime's stop, so that an exchange of
// any client in flight ends when the runtime is asked to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <vector>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/app/startup.hpp"

namespace {

using namespace std::chrono_literals;

TEST(CommandTasks, ATaskWatchesTheRuntimesStopAndLeavesItsThreadAsItFoundIt) {
    commons::concurrency::ThreadPool runtime(1);
    qnly_app::CommandTasks tasks(runtime);
    std::promise<std::stop_token> seen;
    tasks.post([&] { seen.set_value(commons::tls::current_abort_token()); });
    auto token = seen.get_future();
    ASSERT_EQ(token.wait_for(60s), std::future_status::ready);
    const std::stop_token during = token.get();
    ASSERT_TRUE(during.stop_possible());
    EXPECT_FALSE(during.stop_requested());

    // Work posted straight to the runtime afterwards sees no scope left behind.
    std::promise<bool> bare;
    (void)runtime.spawn([&] { bare.set_value(commons::tls::current_abort_token().stop_possible()); });
    auto left = bare.get_future();
    ASSERT_EQ(left.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(left.get());

    runtime.request_stop();
    EXPECT_TRUE(during.stop_requested());
    runtime.shutdown();
}

TEST(CommandTasks, EveryLanesTasksWatchTheRuntimesStop) {
    commons::concurrency::ThreadPool runtime(1);
    qnly_app::CommandTasks tasks(runtime);
    std::vector<std::stop_token> seen;
    for (auto lane :
         {qnly::context::Lane::Local, qnly::context::Lane::Remote, qnly::context::Lane::Connect}) {
        std::promise<std::stop_token> got;
        tasks.post_on(lane, [&] { got.set_value(commons::tls::current_abort_token()); });
        auto token = got.get_future();
        ASSERT_EQ(token.wait_for(60s), std::future_status::ready);
        seen.push_back(token.get());
        EXPECT_TRUE(seen.back().stop_possible());
        EXPECT_FALSE(seen.back().stop_requested());
    }
    runtime.request_stop();
    for (const auto& token : seen) EXPECT_TRUE(token.stop_requested());
    runtime.shutdown();
}

}  // namespace
