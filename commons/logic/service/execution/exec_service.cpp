/*
 * Runs logic blocks through their stages and carries the values they yield along the links to the
 * blocks downstream. A single run copies the block, describes it from its descriptor, fetches its
 * state map, calls the stage for its group, and then walks the graph in waves until no values are
 * left or a limit is hit. Repository locks are held just for lookups and copying, so stages run on
 * copies with none of those locks taken here. What persists between runs is one state map per
 * block id in states_, which the runs, the state query and the scheduler share. The batch
 * functions select their blocks first, then run them one by one and log failures without stopping.
 */
#include "commons/logic/service/execution/exec_service.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "commons/logger/log.hpp"

namespace commons::logic::service::execution {

using commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logic::block::VirtualIOPointerValueDirection;
using commons::logic::state::StateKey;
using qulang::number::Number;

// Keeps order: the other result's entries follow the ones already held. It is taken by value so
// that its states can be moved out.
void RunResult::append(RunResult other) {
    states.insert(states.end(), std::make_move_iterator(other.states.begin()),
                  std::make_move_iterator(other.states.end()));
    registers.insert(registers.end(), other.registers.begin(), other.registers.end());
}

// Wraps the parser's success flag and out parameter in an optional, so a parsed 0 stays distinct
// from text that is no integer.
std::optional<std::int64_t> read_decimal(std::string_view text) {
    std::int64_t out = 0;
    if (!commons::descriptors::varval::parse_integer_text(text, out)) return std::nullopt;
    return out;
}

LogicBlockExecService::LogicBlockExecService(
    std::shared_ptr<commons::logic::repo::links::SharedLogicBlockLinkRepository> links,
    std::shared_ptr<commons::logic::repo::blocks::SharedLogicBlockRepository> blocks,
    std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors,
    std::shared_ptr<commons::logic::block_events_emitter::SharedLogicBlockEventsEmitter> emitter,
    CallbackSender callbacks, ScheduledSender scheduled, std::shared_ptr<ScheduleLookup> schedules,
    std::shared_ptr<OperationModeControl> modes, std::shared_ptr<Stages> stages)
    : links_(std::move(links)),
      blocks_(std::move(blocks)),
      descriptors_(std::move(descriptors)),
      emitter_(std::move(emitter)),
      callbacks_(std::move(callbacks)),
      scheduled_(std::move(scheduled)),
      schedules_(std::move(schedules)),
      modes_(std::move(modes)),
      stages_(std::move(stages)) {}

// Builds a state map from the block's descriptor if the block has none yet; despite the name, an
// existing map is left untouched. With an unknown descriptor no map is created, and ensure_state
// then returns null.
void LogicBlockExecService::reload_state(const LogicBlock& block) {
    if (states_.find(block.id)) return;
    std::shared_lock guard(descriptors_->lock);
    // The entry points into the repository, so the map has to be built from it while the shared
    // lock is still held.
    const auto* entry = descriptors_->repository.find(block.descriptor_id);
    if (entry == nullptr) return;
    std::shared_ptr<StateMap> map = StateMap::from(entry->descriptor);
    // Keep a map that appeared meanwhile: a stage may already hold it.
    states_.insert_if_absent(block.id, std::move(map));
}

// Looks the map up again after reload_state instead of using the one built there, so that callers
// racing on the same block end up with the single stored map. Returns null when there was no map
// and no descriptor to build one from, so callers must check it.
std::shared_ptr<StateMap> LogicBlockExecService::ensure_state(const LogicBlock& block) {
    reload_state(block);
    return states_.find(block.id);
}

// Hands out a copy so that the caller can run stages, which may take long, after the lock is
// released. Later changes to the repository do not reach that copy.
std::optional<LogicBlock> LogicBlockExecService::copy_block(const BlockId& id) const {
    std::shared_lock guard(blocks_->lock);
    return blocks_->repository.get(id);
}

// Copies the descriptor parts and the script while holding the lock, because the entry pointer
// must not be used after it is released. Returns nothing for an unknown descriptor id.
std::optional<LogicBlockExecService::Described> LogicBlockExecService::describe(
    const LogicBlock& block) const {
    std::shared_lock guard(descriptors_->lock);
    const auto* entry = descriptors_->repository.find(block.descriptor_id);
    if (entry == nullptr) return std::nullopt;
    // Only what the stages read: a run copies this per block and wave.
    Described out;
    out.descriptor.id = entry->descriptor.id;
    out.descriptor.group = entry->descriptor.group;
    out.descriptor.io_type = entry->descriptor.io_type;
    out.descriptor.inputs = entry->descriptor.inputs;
    out.descriptor.outputs = entry->descriptor.outputs;
    out.descriptor.config = entry->descriptor.config;
    out.descriptor.state = entry->descriptor.state;
    out.script = entry->script;
    // The config context is set just when the descriptor declares config variables. Entries in the
    // block's own config have no effect on this choice.
    if (!out.descriptor.config.empty()) out.config = ConfigContext{block.config, out.descriptor.config};
    return out;
}

// Dereferences schedules_ and modes_, so both must be non-null before any stage is run. Callers
// keep the Described and the state map in scope until the stage call returns.
StageContext LogicBlockExecService::context(const Described& d, StateMap& state) {
    return StageContext{d.script, d.config, state, callbacks_, *schedules_, *modes_};
}

// Runs one block with the given value and then everything it reaches. A missing block, descriptor
// or state map and a failing stage of this first block are returned as errors, whereas failures
// further downstream are logged by the walk and leave the result a success.
Result<RunResult> LogicBlockExecService::execute_block_with_all_downstream_blocks(
    VirtualIOPointer target, VariableValue value, bool is_callback, bool is_config_change,
    std::optional<CallbackInvocation> invocation) {
    auto block = copy_block(target.block_id);
    if (!block) return commons::error::fail(std::string(kBlockNotFound));
    auto described = describe(*block);
    if (!described) return commons::error::fail(std::string(kBlockDescriptorNotFound));
    auto state = ensure_state(*block);
    if (!state) return commons::error::fail(std::string(kBlockNotFound));
    // Gone before the script runs, so the script may set a new one.
    if (is_callback) state->remove(StateKey::PendingCallback());

    Trigger trigger{is_callback, is_config_change, std::move(invocation)};
    const auto& d = described->descriptor;
    // The choice rests on the group stored in the block, not on the one in its descriptor. Just
    // one case runs, so each may move the trigger away.
    switch (block->group) {
        case LogicBlockType::Input: {
            // A value that is not an integer is logged and gives an empty success, not an error,
            // so the batch functions count it as a run that yielded nothing.
            if (!value.is_number() || !value.number().is_int()) {
                QLOG_ERROR(kLogTarget, "{}", kNotAnInt);
                return RunResult{};
            }
            InputStageCall call{context(*described, *state), *block, d.outputs, value.number().as_int(),
                                std::move(trigger)};
            auto values = stages_->input(call);
            if (!values) return std::unexpected(std::move(values).error());
            return execute_downstream_blocks(*values);
        }
        case LogicBlockType::Process: {
            // Unlike an input block, which gets a bare integer, a process block gets the value
            // together with the pointer it arrived on.
            ProcessStageCall call{context(*described, *state),
                                  *block,
                                  d.outputs,
                                  d.inputs,
                                  VirtualIOPointerValue{target, VirtualIOPointerValueDirection::Input, value},
                                  std::move(trigger)};
            auto values = stages_->process(call);
            if (!values) return std::unexpected(std::move(values).error());
            return execute_downstream_blocks(*values);
        }
        case LogicBlockType::Output: {
            // An output block ends the path: its stage gives one register value, no states are
            // reported, and no downstream walk follows.
            OutputStageCall call{context(*described, *state), block->id, d.inputs,
                                 VirtualIOPointerValue{target, VirtualIOPointerValueDirection::Input, value},
                                 std::move(trigger)};
            auto reg = stages_->output(call);
            if (!reg) return std::unexpected(std::move(reg).error());
            return RunResult{{}, {std::move(*reg)}};
        }
    }
    // Reached when the stored group matches none of the cases above.
    return commons::error::fail(std::string(kBlockNotFound));
}

namespace {

// Borrows the block id instead of copying it, so the string must outlive the key. Equality
// compares the text and not the address, which lets a frontier value's id match an equal id held
// in a link.
struct PointerKey {
    const std::string* block;
    std::uint32_t channel;
    friend bool operator==(const PointerKey& a, const PointerKey& b) {
        return a.channel == b.channel && *a.block == *b.block;
    }
};
// Hashes the id's text, in step with the equality above; hashing the pointer would make equal keys
// miss each other. Channels 1 and 2 of one block give hashes that differ by one.
struct PointerKeyHash {
    std::size_t operator()(const PointerKey& k) const noexcept {
        return std::hash<std::string>{}(*k.block) * 31 + k.channel;
    }
};

}  // namespace

// Walks the graph breadth first. The reported states are the starting values, then for each wave
// the input values it delivers followed by the values its process blocks yield. Blocks and links
// are copied once, so edits made during the walk take effect in the next one, while descriptors
// are looked up afresh in each wave. The argument is consumed and left empty.
RunResult LogicBlockExecService::execute_downstream_blocks(std::vector<VirtualIOPointerValue>& values) {
    std::vector<LogicBlock> blocks;
    {
        std::shared_lock guard(blocks_->lock);
        blocks = blocks_->repository.get_all();
    }
    // The links are copied under their own lock after the blocks' lock is released, so the two are
    // never held together here. A link may therefore name a block absent from the copy, which the
    // lookup in block_at allows for.
    std::vector<commons::logic::block::LogicBlockLink> links;
    {
        std::shared_lock guard(links_->lock);
        links = links_->repository.get_all();
    }
    // Indexed once, so a wave costs what it reaches, not the whole graph.
    std::unordered_map<std::string_view, std::size_t> block_at;
    // The keys are views into the ids in blocks, so that vector must not be changed or resized
    // while the index is in use. If an id occurs twice, the first position wins.
    block_at.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) block_at.try_emplace(blocks[i].id.value, i);
    std::unordered_map<PointerKey, std::vector<std::size_t>, PointerKeyHash> links_from;
    links_from.reserve(links.size());
    // Links that share a source end up in one list in the copy's order, which fixes the order in
    // which a value fans out. The keys point into links, so that vector must stay unchanged too.
    for (std::size_t i = 0; i < links.size(); ++i)
        links_from[PointerKey{&links[i].src.block_id.value, links[i].src.channel_id}].push_back(i);

    RunResult result;
    // This copy has to come before the move on the next line, which takes the contents away.
    result.states = values;
    std::vector<VirtualIOPointerValue> frontier = std::move(values);
    values.clear();

    // Without a cycle at most one wave per block runs a stage, and one more
    // lists the last values' targets.
    const std::size_t max_waves = blocks.size() + 1;
    std::size_t waves = 0;
    // Counted over the whole walk, because the wave limit alone does not bound the work. If each
    // block feeds the next through two links and yields one value per run, the runs double at each
    // hop: 2, 4, 8, and 1024 at the tenth.
    std::size_t runs = 0;
    bool capped = false;

    std::vector<VirtualIOPointerValue> targets;
    std::vector<std::pair<std::size_t, std::size_t>> addressed;  // (block position, target index)
    while (!frontier.empty()) {
        // Stopping is no failure: what was gathered so far is still returned. With two process
        // blocks that keep feeding each other, max_waves is 3, so the walk ends here before a
        // fourth wave.
        if (waves == max_waves || capped) {
            QLOG_ERROR(kLogTarget, "Downstream walk stopped after {} waves", waves);
            break;
        }
        ++waves;
        targets.clear();
        for (const auto& value : frontier) {
            const auto it =
                links_from.find(PointerKey{&value.pointer.block_id.value, value.pointer.channel_id});
            if (it == links_from.end()) continue;
            // Each link gets its own copy of the value, since one source may feed several
            // destinations.
            for (std::size_t li : it->second)
                targets.push_back(
                    VirtualIOPointerValue{links[li].dst, VirtualIOPointerValueDirection::Input, value.value});
        }
        frontier.clear();
        // Delivered values are reported before any stage runs, so they appear even if the target
        // block is unknown or its stage fails.
        result.states.insert(result.states.end(), targets.begin(), targets.end());

        addressed.clear();
        // Targets of unknown blocks are dropped here. If three targets go to the blocks at
        // positions 4, 1 and 4, the pairs are (4,0), (1,1), (4,2), and sorting makes them (1,1),
        // (4,0), (4,2). The sort must be stable to keep target 0 ahead of target 2.
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const auto it = block_at.find(targets[t].pointer.block_id.value);
            if (it != block_at.end()) addressed.emplace_back(it->second, t);
        }
        // Blocks in the copy's order, each one's targets in target order.
        std::stable_sort(addressed.begin(), addressed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        // Goes through the sorted pairs one block at a time and calls run once per target, so a
        // block that receives two values in a wave runs twice, in target order. The descriptor is
        // looked up once per block and wave, and a block without one is skipped.
        auto each_block = [&](LogicBlockType group, auto&& run) {
            // There is no step in the loop header because i jumps to end, the first pair of the
            // next block. For (1,1), (4,0), (4,2) it takes the values 0, 1 and 3.
            for (std::size_t i = 0; i < addressed.size();) {
                std::size_t end = i;
                while (end < addressed.size() && addressed[end].first == addressed[i].first) ++end;
                const LogicBlock& block = blocks[addressed[i].first];
                if (block.group == group && !capped) {
                    if (auto described = describe(block)) {
                        for (std::size_t k = i; k < end; ++k) {
                            // Tested before counting, so exactly kMaxStageRunsPerWalk runs are
                            // allowed. Once capped is set, the remaining blocks of this wave are
                            // passed over as well, output blocks included.
                            if (runs == kMaxStageRunsPerWalk) {
                                capped = true;
                                break;
                            }
                            ++runs;
                            run(block, *described, targets[addressed[k].second]);
                        }
                    }
                }
                i = end;
            }
        };

        // Yielded values wait here for the next wave, so an output block linked to a process block
        // sees its value one wave after that block ran.
        std::vector<VirtualIOPointerValue> produced;
        each_block(LogicBlockType::Process,
                   [&](const LogicBlock& block, const Described& d, const VirtualIOPointerValue& incoming) {
                       auto state = ensure_state(block);
                       // An error in here costs just this one run: it is logged, nothing is added
                       // to produced, and the other targets still get their turn.
                       if (!state) {
                           QLOG_ERROR(kLogTarget, "Execute process block ID: {}, error: {}", block.id.value,
                                      kBlockNotFound);
                           return;
                       }
                       // The trigger is left at its default, so the callback and config change
                       // flags given for the first block do not travel downstream.
                       ProcessStageCall call{context(d, *state),  block,    d.descriptor.outputs,
                                             d.descriptor.inputs, incoming, {}};
                       auto out = stages_->process(call);
                       if (!out) {
                           QLOG_ERROR(kLogTarget, "Execute process block ID: {}, error: {}", block.id.value,
                                      out.error().message());
                           return;
                       }
                       produced.insert(produced.end(), std::make_move_iterator(out->begin()),
                                       std::make_move_iterator(out->end()));
                   });
        // Copied into the result first, because the next line moves the values into the frontier.
        result.states.insert(result.states.end(), produced.begin(), produced.end());
        frontier = std::move(produced);

        each_block(LogicBlockType::Output,
                   [&](const LogicBlock& block, const Described& d, const VirtualIOPointerValue& incoming) {
                       auto state = ensure_state(block);
                       if (!state) {
                           QLOG_ERROR(kLogTarget, "Execute output block ID: {}, error: {}", block.id.value,
                                      kBlockNotFound);
                           return;
                       }
                       OutputStageCall call{context(d, *state), block.id, d.descriptor.inputs, incoming, {}};
                       auto out = stages_->output(call);
                       if (!out) {
                           QLOG_ERROR(kLogTarget, "Execute output block ID: {}, error: {}", block.id.value,
                                      out.error().message());
                           return;
                       }
                       // One register value is added per successful run, so an output block
                       // reached twice is listed twice, the later value last.
                       result.registers.push_back(std::move(*out));
                   });
    }
    return result;
}

// Wraps the value as an integer number, which the input case requires. Channel 0 lies outside the
// terminal channels, which get_state counts from 1.
Result<RunResult> LogicBlockExecService::execute_input_block_with_all_downstream_blocks(
    const BlockId& block_id, std::int64_t value) {
    return execute_block_with_all_downstream_blocks(
        VirtualIOPointer{block_id, 0}, VariableValue(Number::Int(value)), false, false, std::nullopt);
}

// Reports what the state map holds without running a stage. If the block has no map yet, asking
// for its state creates one from the descriptor.
Result<RunResult> LogicBlockExecService::get_state(const BlockId& block_id) {
    auto block = copy_block(block_id);
    if (!block) return commons::error::fail(std::string(kBlockNotFound));
    std::optional<commons::descriptors::block::LogicBlockDescriptor> descriptor;
    {
        std::shared_lock guard(descriptors_->lock);
        if (const auto* entry = descriptors_->repository.find(block->descriptor_id))
            descriptor = entry->descriptor;
    }
    if (!descriptor) return commons::error::fail(std::string(kDescriptorNotFound));
    auto state = ensure_state(*block);
    if (!state) return commons::error::fail(std::string(kBlockNotFound));

    // Turns a variable id into its channel, which is its position in the list plus one: the second
    // input is channel 2. An id the descriptor does not list gives nothing, and its entry is left
    // out of the answer.
    auto channel_of = [](const std::vector<LogicBlockDescriptorIO>& terminals,
                         const std::string& id) -> std::optional<std::uint32_t> {
        for (std::size_t i = 0; i < terminals.size(); ++i)
            if (terminals[i].variable.id == id) return static_cast<std::uint32_t>(i + 1);
        return std::nullopt;
    };
    RunResult out;
    for (auto& [key, value] : state->snapshot()) {
        switch (key.kind()) {
            case StateKey::Kind::State:
            case StateKey::Kind::PendingCallback:  // a callback id is no register value
                break;
            case StateKey::Kind::Input:
                if (auto ch = channel_of(descriptor->inputs, key.id()))
                    out.states.push_back(
                        {VirtualIOPointer{block_id, *ch}, VirtualIOPointerValueDirection::Input, value});
                break;
            case StateKey::Kind::Output:
                if (auto ch = channel_of(descriptor->outputs, key.id()))
                    out.states.push_back(
                        {VirtualIOPointer{block_id, *ch}, VirtualIOPointerValueDirection::Output, value});
                break;
            case StateKey::Kind::InputBlockValue:
            case StateKey::Kind::OutputRegister:
                // One stored value that is not an integer fails the whole query, and the entries
                // gathered so far are dropped.
                if (!value.is_number() || !value.number().is_int())
                    return commons::error::fail(std::string(kValueNotFound));
                out.registers.push_back({block_id, value.number().as_int()});
                break;
        }
    }
    return out;
}

// Holds the emitter's lock exclusively for the whole call, so emissions through this shared
// emitter happen one at a time. If the holder or the emitter inside it is not set, the values are
// dropped silently.
void LogicBlockExecService::emit(std::vector<VirtualIOPointerValue> states,
                                 std::vector<LogicBlockRegisterValue> registers) {
    if (!emitter_) return;
    std::unique_lock guard(emitter_->lock);
    if (emitter_->emitter) emitter_->emitter->emit(std::move(states), std::move(registers));
}

std::optional<std::string> LogicBlockExecService::get_script_code(const LogicBlockDescriptorId& id) const {
    std::shared_lock guard(descriptors_->lock);
    const auto* entry = descriptors_->repository.find(id);
    if (entry == nullptr) return std::nullopt;
    // The returned string is built before the guard is released, so it does not depend on the
    // entry afterwards.
    return entry->script.source;
}

// An absent entry, a value that is no number and a number that is no integer all give nothing, so
// callers cannot tell these cases apart.
std::optional<std::int64_t> LogicBlockExecService::get_int_state_id(const StateMap& state,
                                                                    std::string_view name) {
    auto value = state.get(StateKey::State(std::string(name)));
    if (!value || !value->is_number() || !value->number().is_int()) return std::nullopt;
    return value->number().as_int();
}

Result<void> LogicBlockExecService::stop_scheduled_block_execution() {
    return commons::logic::scheduled::stop(scheduled_);
}
Result<void> LogicBlockExecService::start_scheduled_block_execution() {
    return commons::logic::scheduled::start(scheduled_);
}
Result<void> LogicBlockExecService::reset_scheduled_block_execution_ts() {
    return commons::logic::scheduled::reset(scheduled_);
}

// --- batch runs ---

std::vector<LogicBlock> LogicBlockExecService::constant_blocks() const {
    std::shared_lock guard(blocks_->lock);
    std::vector<LogicBlock> out;
    for (auto& b : blocks_->repository.get_all())
        if (b.group == LogicBlockType::Input && b.io_type == LogicBlockIOType::Constant)
            out.push_back(std::move(b));
    return out;
}

// Picks input blocks whose configured operation mode equals the given one. Blocks without that
// setting are left out.
std::vector<LogicBlock> LogicBlockExecService::operation_mode_blocks(std::uint8_t mode) const {
    std::shared_lock guard(blocks_->lock);
    std::vector<LogicBlock> out;
    for (auto& b : blocks_->repository.get_all()) {
        if (b.group != LogicBlockType::Input || b.io_type != LogicBlockIOType::OperationMode) continue;
        const auto it = b.config.find("operation_mode");
        if (it == b.config.end()) continue;
        // Compared at full width, so "258" does not match mode 2. Text that does not parse gives
        // an empty optional, which never equals one holding a value.
        if (read_decimal(it->second) == std::optional<std::int64_t>(mode)) out.push_back(std::move(b));
    }
    return out;
}

// Picks blocks of any group with at least one schedule setting whose schedule lists the given
// mode. The blocks are copied first so that neither repository lock is held during the schedule
// lookups.
std::vector<LogicBlock> LogicBlockExecService::schedule_based_blocks(std::uint8_t mode) const {
    std::vector<LogicBlock> all;
    {
        std::shared_lock guard(blocks_->lock);
        all = blocks_->repository.get_all();
    }
    std::vector<LogicBlock> out;
    for (auto& b : all) {
        std::vector<std::string> schedule_vars;
        {
            std::shared_lock guard(descriptors_->lock);
            const auto* entry = descriptors_->repository.find(b.descriptor_id);
            // Leaving the iteration here also releases the descriptor lock, since the guard
            // belongs to this inner scope.
            if (entry == nullptr) continue;
            for (const auto& v : entry->descriptor.config)
                if (v.kind == LogicBlockDescriptorVariableType::Schedule) schedule_vars.push_back(v.id);
        }
        bool selected = false;
        for (const auto& id : schedule_vars) {
            const auto it = b.config.find(id);
            if (it == b.config.end()) continue;
            // A setting that does not parse is skipped and the next one is tried. Of a parsed 258
            // the mask below leaves 2, so it names the same schedule as "2".
            const auto s = read_decimal(it->second);
            if (!s) continue;
            // Schedule ids are eight bits wide; only the low bits name one.
            auto schedule = schedules_->get_schedule(static_cast<std::uint8_t>(*s & 0xFF));
            if (!schedule || !*schedule) continue;
            const auto& modes = (*schedule)->modes;
            // One matching schedule is enough; stopping here ensures a block is added once even if
            // several of its schedules list the mode.
            if (std::find(modes.begin(), modes.end(), mode) != modes.end()) {
                selected = true;
                break;
            }
        }
        if (selected) out.push_back(std::move(b));
    }
    return out;
}

// Selects by io type alone, with no test of the group, unlike the constant and operation mode
// selections.
std::vector<LogicBlock> LogicBlockExecService::scheduler_blocks() const {
    std::shared_lock guard(blocks_->lock);
    std::vector<LogicBlock> out;
    for (auto& b : blocks_->repository.get_all())
        if (b.io_type == LogicBlockIOType::Scheduler) out.push_back(std::move(b));
    return out;
}

// The selection is complete before the first run, so no repository lock is held while blocks
// execute. The 0 passed to each block satisfies the integer check of the input case.
RunResult LogicBlockExecService::execute_all_constant_blocks() {
    const auto selected = constant_blocks();
    QLOG_INFO(kLogTarget, "Executing {} constant blocks", selected.size());
    RunResult out;
    for (const auto& b : selected) {
        auto r = execute_block_with_all_downstream_blocks(
            VirtualIOPointer{b.id, 0}, VariableValue(Number::Int(0)), false, false, std::nullopt);
        if (!r)
            QLOG_WARN(kLogTarget, "Failed to execute constant block {}: {}", b.id.value, r.error().message());
        else
            out.append(std::move(*r));
    }
    return out;
}

// Both lists are made before anything runs, so the first batch cannot change what the second
// contains. A block that meets both tests is in both lists and runs twice. Failures of single
// blocks are logged, and the call itself still returns a success.
Result<RunResult> LogicBlockExecService::execute_all_operation_mode_blocks_with_all_downstream_blocks(
    std::uint8_t mode) {
    const auto list_a = operation_mode_blocks(mode);
    const auto list_b = schedule_based_blocks(mode);
    RunResult out;
    for (const auto& b : list_a) {
        auto r = execute_block_with_all_downstream_blocks(
            VirtualIOPointer{b.id, 0}, VariableValue(Number::Int(mode)), false, false, std::nullopt);
        if (!r)
            QLOG_WARN(kLogTarget, "Failed to execute operation mode block {}: {}", b.id.value,
                      r.error().message());
        else
            out.append(std::move(*r));
    }
    for (const auto& b : list_b) {
        // Schedule-based blocks are run as a config change, which the operation mode blocks above
        // are not.
        auto r = execute_block_with_all_downstream_blocks(
            VirtualIOPointer{b.id, 0}, VariableValue(Number::Int(mode)), false, true, std::nullopt);
        if (!r)
            QLOG_WARN(kLogTarget, "Failed to execute schedule-based block {}: {}", b.id.value,
                      r.error().message());
        else
            out.append(std::move(*r));
    }
    return out;
}

// Reads the clock once, in whole seconds since the epoch, so that all blocks of this pass are
// judged against the same moment.
std::vector<LogicBlock> LogicBlockExecService::get_scheduled_blocks_for_execution(bool reset) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return get_scheduled_blocks_for_execution(reset, now);
}

// Returns the scheduler blocks that are due at now, without executing them. A block whose next
// activation is missing or 0 has it calculated first, and reset forces this for each block that
// has a state map.
std::vector<LogicBlock> LogicBlockExecService::get_scheduled_blocks_for_execution(bool reset,
                                                                                  std::int64_t now) {
    std::vector<LogicBlock> due;
    for (auto& block : scheduler_blocks()) {
        auto state = ensure_state(block);
        if (!state) continue;
        auto next = get_int_state_id(*state, kNextActivationTs);
        auto last = get_int_state_id(*state, kLastActivationTs);
        if (!next || *next == 0 || reset) {
            QLOG_DEBUG(kLogTarget,
                       "Block scheduler - block w/o next activation ts - calculating, block ID {}",
                       block.id.value);
            if (reset) {
                // Both timestamps are cleared before the calculation, so that it starts from zeros
                // and not from the previous schedule.
                state->put(StateKey::State(std::string(kNextActivationTs)), std::int64_t{0});
                state->put(StateKey::State(std::string(kLastActivationTs)), std::int64_t{0});
            }
            auto r = execute_scheduled_block_next_activation_ts_calculation(block);
            if (!r)
                QLOG_ERROR(kLogTarget, "execute_scheduled_block_next_activation_ts_calculation failed: {}",
                           r.error().message());
            else
                QLOG_DEBUG(kLogTarget,
                           "execute_scheduled_block_next_activation_ts_calculation executed successfully");
            // Read again because the calculation reports just success or failure; a new timestamp
            // can be seen only through the state map. After a failure the test below works with
            // whatever the map holds then.
            next = get_int_state_id(*state, kNextActivationTs);
            last = get_int_state_id(*state, kLastActivationTs);
        } else {
            QLOG_DEBUG(kLogTarget,
                       "Block scheduler - block w/ next activation ts - block ID {}, timestamp: {}",
                       block.id.value, *next);
        }
        if (is_due(next, last, now)) due.push_back(std::move(block));
    }
    return due;
}

// Makes the same lookups as a normal run but calls the scheduled stage whatever the block's group
// is. It passes the descriptor's outputs and true, and the values that come back are carried
// downstream.
Result<RunResult> LogicBlockExecService::execute_scheduled_block_with_all_downstream_blocks(
    const BlockId& block_id) {
    auto block = copy_block(block_id);
    if (!block) return commons::error::fail(std::string(kBlockNotFound));
    auto described = describe(*block);
    if (!described) return commons::error::fail(std::string(kBlockDescriptorNotFound));
    auto state = ensure_state(*block);
    if (!state) return commons::error::fail(std::string(kBlockNotFound));
    ScheduledStageCall call{context(*described, *state), *block, described->descriptor.outputs, true};
    auto values = stages_->scheduled(call);
    if (!values) return std::unexpected(std::move(values).error());
    return execute_downstream_blocks(*values);
}

// Runs the same scheduled stage with an empty output list and false, and discards the returned
// values. What remains is the stage's effect on the shared state map, where
// get_scheduled_blocks_for_execution looks for the timestamps.
Result<void> LogicBlockExecService::execute_scheduled_block_next_activation_ts_calculation(
    const LogicBlock& block) {
    auto described = describe(block);
    if (!described) return commons::error::fail("block descriptor not found for block ID: " + block.id.value);
    auto state = ensure_state(block);
    if (!state) return commons::error::fail(std::string(kBlockNotFound));
    static const std::vector<LogicBlockDescriptorIO> kNoOutputs;
    ScheduledStageCall call{context(*described, *state), block, kNoOutputs, false};
    auto values = stages_->scheduled(call);
    if (!values) return std::unexpected(std::move(values).error());
    return {};
}

}  // namespace commons::logic::service::execution
