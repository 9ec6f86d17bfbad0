// A stage run's world for host-function tests: contexts, caches, a callback
// channel, and scripts compiled and run on a machine set up like a stage.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/concurrency/channel.hpp"
#include "commons/qvm/ext/contexts.hpp"
#include "qulang/lib/compiler.hpp"
#include "testkit/logic/fakes.hpp"

namespace commons::qvm::ext::testing {

using commons::descriptors::block::LogicBlockDescriptorIO;
using commons::descriptors::block::LogicBlockDescriptorVariableType;
using qulang::number::Number;

inline LogicBlockDescriptorIO io(std::string id, LogicBlockDescriptorVariableType kind) {
    LogicBlockDescriptorIO out;
    out.variable.id = std::move(id);
    out.variable.kind = kind;
    return out;
}

inline std::vector<std::uint8_t> compile(const std::string& source) {
    qulang::Compiler c;
    auto r = c.compile(source);
    EXPECT_TRUE(r) << (r ? "" : r.error()) << "\n" << source;
    return r ? *r : std::vector<std::uint8_t>{};
}

// Which contexts a run gives, as the stages choose them.
struct Gives {
    bool output = true;
    bool register_target = false;
    bool callback = true;
    bool value = true;
    bool trigger = true;
};

struct World {
    World() {
        auto [tx, rx] =
            commons::concurrency::unbounded_channel<commons::logic::callback::CallbackExecutionAction>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }
    // The run's code.
    std::int32_t run(const std::string& source, Gives g = {}) {
        const auto image = compile(source);
        qulang::vm::VirtualMachine vm;
        OutputContext out{block_id, results, outputs, state};
        CallbackContext cb{block_id, *sender, state, http_limits};
        ScheduleContext sc{schedules, modes};
        SetupArgs args{config,
                       state,
                       g.output ? &out : nullptr,
                       g.value ? &value : nullptr,
                       g.trigger ? &trigger : nullptr,
                       g.register_target ? &target : nullptr,
                       g.callback ? &cb : nullptr,
                       schedules,
                       modes};
        vm_setup(vm, args, sc);
        auto r = vm.execute(image);
        return r ? 0 : r.error();
    }
    std::string block_id = "b1";
    ConfigMap config;
    commons::logic::state::StateMap state;
    std::vector<VirtualIOPointerValue> results;
    std::vector<LogicBlockDescriptorIO> outputs;
    testkit::logic::FakeSchedules schedules;
    testkit::logic::FakeModes modes;
    qulang::value::ManagedValue value = qulang::value::ManagedValue::from_num(Number::Int(7));
    qulang::value::ManagedValue trigger = *qulang::value::ManagedValue::from_str("input");
    RegisterTarget target;
    http::ClientLimits http_limits;  // of the exchanges http::call starts
    std::optional<commons::logic::callback::CallbackSender> sender;
    std::optional<commons::concurrency::Receiver<commons::logic::callback::CallbackExecutionAction>> receiver;
};

}  // namespace commons::qvm::ext::testing
