#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "desktop/mdns/listener.hpp"
#include "desktop/registry/command.hpp"
#include "desktop/registry/registry.hpp"
#include "desktop/registry/tests/fakes.hpp"

namespace {

using qnly::context::CommandResult;
using qnly::context::Json;
using qnly::context::Payload;
using qnly::context::RawBytes;
using registry_test::FakeApp;
using registry_test::ManualExecutor;

std::optional<CommandResult> call(FakeApp& app, Payload payload) {
    ManualExecutor tasks;
    std::optional<CommandResult> answer;
    EXPECT_TRUE(qnly::registry::invoke("get_servers", std::move(payload), app, tasks,
                                       [&](CommandResult r) { answer = std::move(r); }));
    EXPECT_TRUE(tasks.queue.empty()) << "get_servers runs on the calling thread";
    return answer;
}

TEST(GetServers, BeforeAnyAnswerIsAnEmptyArrayWhateverThePayload) {
    FakeApp app;
    app.managed.manage(std::make_shared<qnly::mdns::listener::MdnsListener>(nullptr));
    for (Payload payload : {Payload(Json::object()), Payload(Json(nullptr)), Payload(RawBytes{1})}) {
        auto answer = call(app, std::move(payload));
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ((*answer)->dump(), "[]");
    }
}

TEST(GetServers, WithoutTheListenerIsRefusedAsNotManaged) {
    FakeApp app;
    auto answer = call(app, Json::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
}

}  // namespace
