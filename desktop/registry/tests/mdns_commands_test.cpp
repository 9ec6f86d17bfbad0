/*
 * Invokes `get_servers` on a fake app and checks that a managed listener without any servers
 * answers `[]`, whether the payload is an object, a default value or raw bytes, and that the call
 * fails when no listener is managed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "desktop/mdns/listener.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"

namespace {

using qnly::context::CommandResult;
using qnly::context::Payload;
using qnly::context::RawBytes;
using qnly::context::Value;
using testkit::app::answer_text;
using testkit::app::FakeApp;

CommandResult call(FakeApp& app, Payload payload) {
    return testkit::commands::invoke(app, "get_servers", std::move(payload), testkit::commands::Runs::Inline);
}

TEST(GetServers, BeforeAnyAnswerIsAnEmptyArrayWhateverThePayload) {
    FakeApp app;
    app.managed.manage(std::make_shared<qnly::mdns::listener::MdnsListener>(nullptr));
    for (Payload payload : {Payload(Value::object()), Payload(Value()), Payload(RawBytes{1})}) {
        EXPECT_EQ(answer_text(call(app, std::move(payload))), "[]");
    }
}

TEST(GetServers, WithoutTheListenerIsRefusedAsNotManaged) {
    FakeApp app;
    // Nothing was given to `managed`, so the command cannot find its listener.
    const auto answer = call(app, Value::object());
    EXPECT_FALSE(answer.has_value());
}

}  // namespace
