#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "desktop/mdns/listener.hpp"
#include "desktop/registry/registry.hpp"
#include "testkit/app/fake_app.hpp"

namespace {

using qnly::context::CommandResult;
using qnly::context::Payload;
using qnly::context::RawBytes;
using qnly::context::Value;
using testkit::app::answer_text;
using testkit::app::FakeApp;
using testkit::app::ManualExecutor;

std::optional<CommandResult> call(FakeApp& app, Payload payload) {
    ManualExecutor tasks;
    std::optional<CommandResult> answer;
    EXPECT_TRUE(qnly::registry::invoke("get_servers", std::move(payload), app, tasks,
                                       [&](CommandResult r) { answer = std::move(r); }));
    EXPECT_EQ(tasks.pending(), 0u) << "get_servers runs on the calling thread";
    return answer;
}

TEST(GetServers, BeforeAnyAnswerIsAnEmptyArrayWhateverThePayload) {
    FakeApp app;
    app.managed.manage(std::make_shared<qnly::mdns::listener::MdnsListener>(nullptr));
    for (Payload payload : {Payload(Value::object()), Payload(Value()), Payload(RawBytes{1})}) {
        auto answer = call(app, std::move(payload));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer_text(*answer), "[]");
    }
}

TEST(GetServers, WithoutTheListenerIsRefusedAsNotManaged) {
    FakeApp app;
    auto answer = call(app, Value::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
}

}  // namespace
