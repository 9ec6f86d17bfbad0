// Configuration, inputs, state, the register and outputs.
#include <algorithm>

#include "commons/qvm/ext/conventions.hpp"
#include "commons/qvm/ext/functions.hpp"

namespace commons::qvm::ext {

using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::logic::state::StateKey;
using detail::arg;
using detail::has_args;
using detail::refuse;
using detail::set_result;
using qulang::number::Number;
namespace block = commons::logic::block;

namespace {

// The output with that id and its 1-based channel, if the descriptor has it.
std::optional<std::pair<const LogicBlockDescriptorIO*, std::uint32_t>> find_output(const OutputContext& ctx,
                                                                                   const std::string& id) {
    // The channel is the position in the descriptor plus one, so the third output is channel 3 and
    // reordering the outputs changes their channels. If an id occurs twice, the first one is used.
    // The pointer refers into ctx.outputs and is valid while that list is unchanged.
    for (std::size_t i = 0; i < ctx.outputs.size(); ++i)
        if (ctx.outputs[i].variable.id == id)
            return std::pair{&ctx.outputs[i], static_cast<std::uint32_t>(i + 1)};
    return std::nullopt;
}

// Records a new output value in both places that need it. The state is written first, from a copy,
// so a later output::get in the same run reads the new value; the original is then moved into the
// results. Entries are appended, not merged: setting one output twice leaves two results, in call
// order.
void store_output(OutputContext& ctx, const std::string& id, std::uint32_t channel, VariableValue value) {
    ctx.state.put(StateKey::Output(id), value);
    ctx.results.push_back(
        block::VirtualIOPointerValue{block::VirtualIOPointer{block::BlockId{ctx.block_id}, channel},
                                     block::VirtualIOPointerValueDirection::Output, std::move(value)});
}

// A value fit for an output of that type, if the argument is one.
std::optional<VariableValue> output_value(LogicBlockDescriptorVariableType type, const qlng_value* v) {
    // Booleans are stored as Number::Bool, which is the form toggle() later requires. Types other
    // than Boolean and String are treated as numbers. An empty result makes set() refuse the call.
    switch (type) {
        case LogicBlockDescriptorVariableType::Boolean:
            if (auto b = qulang::value_as_bool(v)) return VariableValue(Number::Bool(*b));
            return std::nullopt;
        case LogicBlockDescriptorVariableType::String:
            if (auto s = qulang::value_as_string(v)) return VariableValue(std::move(*s));
            return std::nullopt;
        default:
            if (auto n = qulang::value_as_number(v)) return VariableValue(*n);
            return std::nullopt;
    }
}

}  // namespace

namespace config {
// The `user` pointer has to be a ConfigMap, as the cast below cannot check it.
std::int32_t get(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    return detail::guarded(kConfigTarget, "get_config", [&] {
        if (!has_args(argc, args, 1)) return refuse(kConfigTarget, "get_config: argument required");
        if (user == nullptr) return refuse(kConfigTarget, "get_config: usr argument is required");
        if (ret == nullptr) return refuse(kConfigTarget, "get_config: ret_val argument is required");
        auto id = qulang::value_as_string(arg(args, 0));
        if (!id) return refuse(kConfigTarget, "key read failure");
        const auto& map = *static_cast<const ConfigMap*>(user);
        // An unknown key is not an error: the call returns 0 and leaves `ret` as it was.
        if (auto it = map.find(*id); it != map.end()) set_result(ret, it->second);
        return 0;
    });
}
}  // namespace config

namespace input {
// Reads an input by id from the block's StateMap. The Input key keeps it apart from a state or
// output with the same id.
std::int32_t get(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    return detail::guarded(kInputTarget, "get_input", [&] {
        QLOG_DEBUG(kInputTarget, "get_input called");
        if (!has_args(argc, args, 1)) return refuse(kInputTarget, "get_input: argument required");
        if (user == nullptr) return refuse(kInputTarget, "get_input: usr argument is required");
        if (ret == nullptr) return refuse(kInputTarget, "get_input: ret_val argument is required");
        auto id = qulang::value_as_string(arg(args, 0));
        if (!id) return refuse(kInputTarget, "key read failure: " + id.error().message());
        // An input with no value yet gives 0 with `ret` untouched, as config::get does for an
        // unknown key.
        if (auto v = static_cast<StateMap*>(user)->get(StateKey::Input(*id))) set_result(ret, *v);
        return 0;
    });
}

// Here `user` is the value itself, not the StateMap that input::get expects, so the two functions
// cannot be registered with the same pointer. Script arguments are ignored.
std::int32_t value(std::uint8_t, qlng_value*, qlng_value* ret, void* user) {
    return detail::guarded(kInputTarget, "get_current_value", [&] {
        if (user == nullptr) return refuse(kInputTarget, "get_current_value: usr argument is required");
        if (ret == nullptr) return refuse(kInputTarget, "get_current_value: ret_val argument is required");
        qulang::value_set_value(ret, static_cast<const qulang::value::ManagedValue*>(user)->get());
        return 0;
    });
}

// Works like value(), with `user` pointing to the ManagedValue that holds the channel.
std::int32_t channel(std::uint8_t, qlng_value*, qlng_value* ret, void* user) {
    return detail::guarded(kInputTarget, "get_current_channel", [&] {
        if (user == nullptr) return refuse(kInputTarget, "get_current_channel: usr argument is required");
        if (ret == nullptr) return refuse(kInputTarget, "get_current_channel: ret_val argument is required");
        qulang::value_set_value(ret, static_cast<const qulang::value::ManagedValue*>(user)->get());
        return 0;
    });
}
}  // namespace input

namespace state {
std::int32_t get(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    return detail::guarded(kStateTarget, "get_state", [&] {
        if (!has_args(argc, args, 1)) return refuse(kStateTarget, "get_state: argument required");
        if (user == nullptr) return refuse(kStateTarget, "get_state: usr argument is required");
        if (ret == nullptr) return refuse(kStateTarget, "get_state: ret_val argument is required");
        auto name = qulang::value_as_string(arg(args, 0));
        if (!name) return refuse(kStateTarget, "state read failure");
        QLOG_DEBUG(kStateTarget, "STATE NAME {}", *name);
        // A name that was not declared returns 0 without a result, in line with set() below, which
        // ignores such names.
        if (auto v = static_cast<StateMap*>(user)->get(StateKey::State(*name))) set_result(ret, *v);
        return 0;
    });
}

std::int32_t set(std::uint8_t argc, qlng_value* args, qlng_value*, void* user) {
    return detail::guarded(kStateTarget, "set_state", [&] {
        if (!has_args(argc, args, 2)) return refuse(kStateTarget, "set_state: two arguments required");
        if (user == nullptr) return refuse(kStateTarget, "set_state: usr argument is required");
        auto name = qulang::value_as_string(arg(args, 0));
        if (!name) return refuse(kStateTarget, "invalid tag read");
        auto& map = *static_cast<StateMap*>(user);
        // The current value is needed for its type as well as for its existence: it decides how
        // the new one is read.
        const auto current = map.get(StateKey::State(*name));
        // Scripts change declared state only; they never create it.
        if (!current) return 0;
        const qlng_value* v = arg(args, 1);
        std::optional<VariableValue> next;
        // Text is tested first because number() is meant for values that are not text, and
        // booleans before other numbers because both are held as a Number. A state therefore stays
        // text, boolean or number for good. Within plain numbers the kind is not compared, so the
        // argument's number is stored as it comes.
        if (current->is_text()) {
            if (auto s = qulang::value_as_string(v)) next = VariableValue(std::move(*s));
        } else if (current->number().is_bool()) {
            if (auto b = qulang::value_as_bool(v)) next = VariableValue(Number::Bool(*b));
        } else if (auto n = qulang::value_as_number(v)) {
            next = VariableValue(*n);
        }
        // Reached before the map is written, so a value of the wrong type leaves the old state in
        // place.
        if (!next) return refuse(kStateTarget, "incorrect type specified");
        map.put(StateKey::State(*name), std::move(*next));
        return 0;
    });
}
}  // namespace state

namespace register_ {
// Overwrites the target directly, so after several calls in one run the last integer counts.
std::int32_t set(std::uint8_t argc, qlng_value* args, qlng_value*, void* user) {
    return detail::guarded(kRegisterTarget, "set_register", [&] {
        if (!has_args(argc, args, 1)) return refuse(kRegisterTarget, "set_register: argument required");
        if (user == nullptr) return refuse(kRegisterTarget, "set_register: usr argument is required");
        // Only an integer drives the register; anything else leaves it.
        if (auto n = qulang::value_as_number(arg(args, 0)); n && n->is_int())
            static_cast<RegisterTarget*>(user)->value = n->as_int();
        return 0;
    });
}
}  // namespace register_

namespace output {
std::int32_t get(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    return detail::guarded(kOutputTarget, "get_output", [&] {
        if (!has_args(argc, args, 1)) return refuse(kOutputTarget, "get_output: one argument required");
        if (user == nullptr) return refuse(kOutputTarget, "get_output: usr argument is required");
        if (ret == nullptr) return refuse(kOutputTarget, "get_output: ret_val argument is required");
        auto id = qulang::value_as_string(arg(args, 0));
        if (!id) return refuse(kOutputTarget, "invalid tag read");
        auto& ctx = *static_cast<OutputContext*>(user);
        // The descriptor is asked before the state: an id it does not have returns 0 quietly,
        // while a declared output without a value is refused.
        const auto found = find_output(ctx, *id);
        if (!found) return 0;
        const auto v = ctx.state.get(StateKey::Output(*id));
        if (!v) return refuse(kOutputTarget, "There was no state for a key: " + *id);
        // Guards against a stored value that no longer fits the declared type. The split is just
        // text against number, so a Boolean output holding an integer is still returned.
        if (found->first->variable.kind == LogicBlockDescriptorVariableType::String) {
            if (!v->is_text()) return refuse(kOutputTarget, "There was no string state for a key: " + *id);
        } else if (!v->is_number()) {
            return refuse(kOutputTarget, "There was no numeric state for a key: " + *id);
        }
        set_result(ret, *v);
        return 0;
    });
}

std::int32_t set(std::uint8_t argc, qlng_value* args, qlng_value*, void* user) {
    return detail::guarded(kOutputTarget, "set_output", [&] {
        if (!has_args(argc, args, 2)) return refuse(kOutputTarget, "set_output: two arguments required");
        if (user == nullptr) return refuse(kOutputTarget, "set_output: usr argument is required");
        auto id = qulang::value_as_string(arg(args, 0));
        if (!id) return refuse(kOutputTarget, "invalid tag read");
        auto& ctx = *static_cast<OutputContext*>(user);
        const auto found = find_output(ctx, *id);
        // An undeclared id is ignored, with neither state nor result written.
        if (!found) return 0;
        // Converted before anything is stored, so a refused value changes neither the state nor
        // the results.
        auto value = output_value(found->first->variable.kind, arg(args, 1));
        if (!value) return refuse(kOutputTarget, "incorrect output type");
        store_output(ctx, *id, found->second, std::move(*value));
        return 0;
    });
}

std::int32_t toggle(std::uint8_t argc, qlng_value* args, qlng_value*, void* user) {
    return detail::guarded(kOutputTarget, "toggle_output", [&] {
        if (!has_args(argc, args, 1)) return refuse(kOutputTarget, "toggle_output: one argument required");
        if (user == nullptr) return refuse(kOutputTarget, "toggle_output: usr argument is required");
        auto id = qulang::value_as_string(arg(args, 0));
        if (!id) return refuse(kOutputTarget, "invalid tag read");
        auto& ctx = *static_cast<OutputContext*>(user);
        // The state is looked up before the descriptor, the reverse of get() and set(). An
        // undeclared id without state is therefore refused here, where set() would return 0.
        const auto v = ctx.state.get(StateKey::Output(*id));
        if (!v) return refuse(kOutputTarget, "There was no state for a key: " + *id);
        if (v->is_text()) return refuse(kOutputTarget, "toggle_output: output must be a number type");
        const auto found = find_output(ctx, *id);
        if (!found) return 0;
        if (found->first->variable.kind != LogicBlockDescriptorVariableType::Boolean)
            return refuse(kOutputTarget, "toggle_output: output must be boolean");
        // The declared type alone is not enough, since the stored value is what gets inverted: a
        // Boolean output whose state holds the integer 1 is refused rather than turned into false.
        if (!v->number().is_bool()) return refuse(kOutputTarget, "incorrect output type");
        // Goes through store_output() like set(), so a toggle from true stores false and also adds
        // a result for the channel. Two toggles in one run add two results.
        store_output(ctx, *id, found->second, VariableValue(Number::Bool(!v->number().as_bool())));
        return 0;
    });
}
}  // namespace output

}  // namespace commons::qvm::ext
