#include <gtest/gtest.h>

#include "commons/logger/log.hpp"
#include "commons/qvm/ext/functions.hpp"
#include "commons/qvm/ext/tests/fixture.hpp"

namespace commons::qvm::ext::testing {
namespace {

using commons::logger::Capture;
using commons::logger::Level;
using commons::logic::state::StateKey;
using T = LogicBlockDescriptorVariableType;

// Each call with the arity the compiler wants; `needs` names the context
// without which it is not registered.
TEST(VmSetup, RegistersExactlyWhatTheContextsAllow) {
    enum Needs { Always, Output, Register, Callback, Value, Trigger };
    struct Case {
        const char* call;
        Needs needs;
    };
    const Case cases[] = {
        {"callback::clear()", Callback},
        {"input::channel()", Trigger},
        {"input::value()", Value},
        {"input::get(\"i\")", Always},
        {"output::get(\"o\")", Output},
        {"state::get(\"s\")", Always},
        {"callback::set(10, \"f\")", Callback},
        {"output::set(\"x\", 1)", Output},
        {"register::set(1)", Register},
        {"state::set(\"s\", 1)", Always},
        {"config::get(\"c\")", Always},
        {"schedule::get_entry_type(1)", Always},
        {"schedule::get_entry_value(1)", Always},
        // Registered as 15, found by the core under its own id 18.
        {"schedule::get_next_activation_ts(1)", Always},
        {"schedule::get_operation_mode(1)", Always},
        {"operation_mode::get_state(1)", Always},
        {"operation_mode::set_state(1, true)", Always},
        {"crypto::rs256_sign(\"a\", \"b\")", Always},
        {"http::call(http::client(), \"x\")", Callback},
    };
    struct Stage {
        const char* name;
        Gives gives;
    };
    const Stage stages[] = {
        {"input", {true, false, true, true, true}},
        {"process", {true, false, true, true, true}},
        {"output", {false, true, true, true, true}},
        {"scheduled main", {true, false, true, true, true}},
        {"next activation", {true, false, true, true, false}},
    };
    for (const auto& stage : stages) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(stage.name) + ": " + c.call);
            World w;
            w.schedules.cache[1] = {};
            w.schedules.cache[1].id = 1;
            const auto& g = stage.gives;
            const bool given = c.needs == Always || (c.needs == Output && g.output) ||
                               (c.needs == Register && g.register_target) ||
                               (c.needs == Callback && g.callback) || (c.needs == Value && g.value) ||
                               (c.needs == Trigger && g.trigger);
            const auto rc = w.run(std::string("x = ") + c.call + "\n", g);
            if (given)
                EXPECT_TRUE(rc == 0 || rc == 313) << rc;  // crypto refuses its fake key
            else
                EXPECT_EQ(rc, 320);
        }
    }
}

// Refusals reached by a script: the run ends with 313 and one error line
// under the function's target.
TEST(HostFunctions, RefusalsOfScriptArguments) {
    struct Case {
        const char* source;
        const char* target;
        const char* message;
    };
    const Case cases[] = {
        {"config::get(1)", "commons::qvm::ext::config", "key read failure"},
        {"input::get(true)", "commons::qvm::ext::input", "key read failure: not a string type"},
        {"state::get(1.5)", "commons::qvm::ext::state", "state read failure"},
        {"state::set(1, 2)", "commons::qvm::ext::state", "invalid tag read"},
        {"state::set(\"flag\", 1)", "commons::qvm::ext::state", "incorrect type specified"},
        {"state::set(\"name\", 1)", "commons::qvm::ext::state", "incorrect type specified"},
        {"output::get(1)", "commons::qvm::ext::output", "invalid tag read"},
        {"output::get(\"empty\")", "commons::qvm::ext::output", "There was no state for a key: empty"},
        {"output::get(\"text\")", "commons::qvm::ext::output", "There was no string state for a key: text"},
        {"output::get(\"num\")", "commons::qvm::ext::output", "There was no numeric state for a key: num"},
        {"output::set(1, 1)", "commons::qvm::ext::output", "invalid tag read"},
        {"output::set(\"sw\", 1)", "commons::qvm::ext::output", "incorrect output type"},
        {"output::set(\"text\", 1)", "commons::qvm::ext::output", "incorrect output type"},
        {"output::set(\"num\", \"a\")", "commons::qvm::ext::output", "incorrect output type"},
        {"output::toggle(1)", "commons::qvm::ext::output", "invalid tag read"},
        {"output::toggle(\"empty\")", "commons::qvm::ext::output", "There was no state for a key: empty"},
        {"output::toggle(\"num\")", "commons::qvm::ext::output",
         "toggle_output: output must be a number type"},
        {"output::toggle(\"level\")", "commons::qvm::ext::output", "toggle_output: output must be boolean"},
        {"output::toggle(\"sw_int\")", "commons::qvm::ext::output", "incorrect output type"},
        {"schedule::get_entry_type(\"a\")", "commons::qvm::ext",
         "schedule_get_entry_type: incorrect argument type"},
        {"schedule::get_entry_value(3.0)", "commons::qvm::ext",
         "schedule_get_entry_value: schedule id must be an integer"},
        {"schedule::get_operation_mode(true)", "commons::qvm::ext",
         "schedule_get_operation_mode: schedule id must be an integer"},
        {"operation_mode::get_state(\"a\")", "commons::qvm::ext::operation_mode",
         "operation_mode_get_state: incorrect argument type"},
        {"operation_mode::get_state(1.0)", "commons::qvm::ext::operation_mode",
         "operation_mode_get_state: mode id must be an integer"},
        {"operation_mode::set_state(\"a\", 1)", "commons::qvm::ext::operation_mode",
         "operation_mode_set_state: incorrect first argument type"},
        {"operation_mode::set_state(false, 1)", "commons::qvm::ext::operation_mode",
         "operation_mode_set_state: mode id must be an integer"},
        {"operation_mode::set_state(1, \"on\")", "commons::qvm::ext::operation_mode",
         "operation_mode_set_state: incorrect second argument type"},
        {"callback::set(\"a\", \"f\")", "commons::qvm::ext::callback", "incorrect type specified"},
        {"callback::set(1, 2)", "commons::qvm::ext::callback", "incorrect type specified"},
        {"callback::set(1, \"f\", 3, map::new())", "commons::qvm::ext::callback",
         "Incorrect type specified for argument 3"},
        {"crypto::rs256_sign(1, \"k\")", "commons::qvm::ext::crypto",
         "crypto_rs256_sign: first argument must be a string"},
        {"crypto::rs256_sign(\"d\", 2)", "commons::qvm::ext::crypto",
         "crypto_rs256_sign: second argument must be a string (PEM)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        World w;
        w.outputs = {io("sw", T::Boolean),    io("text", T::String),  io("num", T::Number),
                     io("empty", T::Boolean), io("level", T::Number), io("sw_int", T::Boolean)};
        w.state.put(StateKey::State("flag"), VariableValue(Number::Bool(false)));
        w.state.put(StateKey::State("name"), VariableValue(std::string("n")));
        w.state.put(StateKey::Output("text"), std::int64_t{1});
        w.state.put(StateKey::Output("num"), VariableValue(std::string("x")));
        w.state.put(StateKey::Output("level"), std::int64_t{1});
        w.state.put(StateKey::Output("sw_int"), std::int64_t{1});
        const auto before = w.state.snapshot();
        Capture capture(Level::Error);
        EXPECT_EQ(w.run(std::string("x = ") + c.source + "\n"), 313);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].target, c.target);
        EXPECT_EQ(entries[0].message, c.message);
        EXPECT_EQ(w.state.snapshot(), before) << "a refusal changes nothing";
        EXPECT_TRUE(w.results.empty());
    }
}

// What a script cannot provoke: a missing argument, context or result slot.
TEST(HostFunctions, RefusalsOfTheCallItself) {
    using Fn = std::int32_t (*)(std::uint8_t, qlng_value*, qlng_value*, void*);
    struct Case {
        Fn fn;
        int missing;  // 0 arguments, 1 context, 2 result slot
        const char* message;
    };
    const Case cases[] = {
        {config::get, 0, "get_config: argument required"},
        {config::get, 1, "get_config: usr argument is required"},
        {config::get, 2, "get_config: ret_val argument is required"},
        {input::get, 0, "get_input: argument required"},
        {input::get, 1, "get_input: usr argument is required"},
        {input::get, 2, "get_input: ret_val argument is required"},
        {input::value, 1, "get_current_value: usr argument is required"},
        {input::value, 2, "get_current_value: ret_val argument is required"},
        {input::channel, 1, "get_current_channel: usr argument is required"},
        {input::channel, 2, "get_current_channel: ret_val argument is required"},
        {state::get, 0, "get_state: argument required"},
        {state::get, 1, "get_state: usr argument is required"},
        {state::get, 2, "get_state: ret_val argument is required"},
        {state::set, 0, "set_state: two arguments required"},
        {state::set, 1, "set_state: usr argument is required"},
        {register_::set, 0, "set_register: argument required"},
        {register_::set, 1, "set_register: usr argument is required"},
        {output::get, 0, "get_output: one argument required"},
        {output::get, 1, "get_output: usr argument is required"},
        {output::get, 2, "get_output: ret_val argument is required"},
        {output::set, 0, "set_output: two arguments required"},
        {output::set, 1, "set_output: usr argument is required"},
        {output::toggle, 0, "toggle_output: one argument required"},
        {output::toggle, 1, "toggle_output: usr argument is required"},
        {schedule::get_entry_type, 0, "schedule_get_entry_type: one argument required"},
        {schedule::get_entry_type, 1, "schedule_get_entry_type: usr argument is required"},
        {schedule::get_entry_type, 2, "schedule_get_entry_type: ret_val argument is required"},
        {schedule::get_entry_value, 2, "schedule_get_entry_value: ret_val argument is required"},
        {schedule::get_operation_mode, 2, "schedule_get_operation_mode: ret_val argument is required"},
        {schedule::get_next_activation_ts, 0, "schedule_get_next_activation_ts: one argument required"},
        {schedule::get_next_activation_ts, 2,
         "schedule_get_next_activation_ts: ret_val argument is required"},
        {operation_mode::get_state, 0, "operation_mode_get_state: one argument required"},
        {operation_mode::get_state, 1, "operation_mode_get_state: usr argument is required"},
        {operation_mode::get_state, 2, "operation_mode_get_state: ret_val argument is required"},
        {operation_mode::set_state, 0, "operation_mode_set_state: two arguments required"},
        {operation_mode::set_state, 1, "operation_mode_set_state: usr argument is required"},
        {callback::set, 0, "callback: two arguments required"},
        {callback::set, 1, "callback: usr argument is required"},
        {crypto::rs256_sign, 0, "crypto_rs256_sign: two arguments required (data, private_key_pem)"},
        {crypto::rs256_sign, 2, "crypto_rs256_sign: ret_val is required"},
    };
    // Two plain integers stand in for a call's arguments.
    std::vector<qlng_value*> owned{value_create_int(1), value_create_int(1)};
    qlng_value* slot = value_create_int(0);
    int dummy_context = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Capture capture(Level::Error);
        // The machine passes its arguments as one contiguous array; with none
        // given the array is null.
        const std::uint8_t argc = c.missing == 0 ? 0 : 2;
        void* user = c.missing == 1 ? nullptr : &dummy_context;
        qlng_value* ret = c.missing == 2 ? nullptr : slot;
        // Only checks that stop before any argument is read are listed.
        EXPECT_EQ(c.fn(argc, c.missing == 0 ? nullptr : owned[0], ret, user), 313);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message, c.message);
    }
    for (auto* v : owned) value_destroy(v);
    value_destroy(slot);
}

TEST(HostFunctions, ReadsAndWrites) {
    World w;
    w.outputs = {io("sw", T::Boolean), io("level", T::Number), io("label", T::String)};
    w.config.emplace("c", VariableValue(Number::Float(1.5)));
    w.state.put(StateKey::State("count"), std::int64_t{1});
    w.state.put(StateKey::State("on"), VariableValue(Number::Bool(false)));
    w.state.put(StateKey::Input("in"), std::int64_t{4});
    w.state.put(StateKey::Output("sw"), VariableValue(Number::Bool(false)));
    const auto rc = w.run(
        "if (config::get(\"c\") != 1.5) {\n  std::test()\n}\n"
        "if (config::get(\"missing\") != 0) {\n  std::test()\n}\n"
        "if (input::get(\"in\") != 4) {\n  std::test()\n}\n"
        "if (input::value() != 7) {\n  std::test()\n}\n"
        "if (input::channel() != \"input\") {\n  std::test()\n}\n"
        "state::set(\"count\", 2.5)\n"
        "state::set(\"undeclared\", 1)\n"
        "state::set(\"on\", true)\n"
        "if (state::get(\"undeclared\") != 0) {\n  std::test()\n}\n"
        "output::set(\"level\", true)\n"
        "output::set(\"level\", 3)\n"
        "output::set(\"nope\", 3)\n"
        "output::toggle(\"sw\")\n"
        "output::set(\"label\", \"hi\")\n"
        "if (output::get(\"nope\") != 0) {\n  std::test()\n}\n"
        "if (output::get(\"level\") != 3) {\n  std::test()\n}\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(w.state.get(StateKey::State("count")), VariableValue(Number::Float(2.5)));
    EXPECT_EQ(w.state.get(StateKey::State("on")), VariableValue(Number::Bool(true)));
    EXPECT_FALSE(w.state.contains(StateKey::State("undeclared")));
    std::vector<std::string> results;
    for (const auto& r : w.results) results.push_back(r.to_json_text());
    EXPECT_EQ(results, (std::vector<std::string>{
                           R"({"pointer":{"blockId":"b1","channelId":2},"direction":"output","value":"1"})",
                           R"({"pointer":{"blockId":"b1","channelId":2},"direction":"output","value":"3"})",
                           R"({"pointer":{"blockId":"b1","channelId":1},"direction":"output","value":"1"})",
                           R"({"pointer":{"blockId":"b1","channelId":3},"direction":"output","value":"hi"})",
                       }));
}

TEST(HostFunctions, RegisterKeepsTheLastInteger) {
    World w;
    Gives g;
    g.output = false;
    g.register_target = true;
    EXPECT_EQ(w.run("register::set(3)\nregister::set(2.7)\nregister::set(true)\nregister::set(\"9\")\n", g),
              0);
    EXPECT_EQ(w.target.value, 3);
}

TEST(HostFunctions, OperationModes) {
    World w;
    w.modes.states[1] = true;
    EXPECT_EQ(w.run("if (operation_mode::get_state(257) != true) {\n  std::test()\n}\n"
                    "if (operation_mode::get_state(9) != false) {\n  std::test()\n}\n"
                    "operation_mode::set_state(2, 2)\n"
                    "operation_mode::set_state(3, -0.0)\n"
                    "operation_mode::set_state(4, 0.1)\n"
                    "operation_mode::set_state(1, false)\n"),
              0);
    EXPECT_EQ(w.modes.states, (std::map<std::uint8_t, bool>{{1, false}, {2, true}, {3, false}, {4, true}}));
}

}  // namespace
}  // namespace commons::qvm::ext::testing
