/*
 * Collects the logic held in four shared repositories, checks it and hands it to the hub's REST
 * calls. The configuration passes through checked_config, which checks and reads it under one set
 * of read locks, and deploy then turns it into text. Programs take another path: loaded_hub
 * confirms the hub, prepare_programs pairs each descriptor in use with its script, and
 * deploy_programs sends the pairs one by one. The id from deploy_start ties the later steps
 * together. Where several locks are held at once they are taken in the order rooms, blocks, links,
 * descriptors, and new code must keep that order to avoid deadlock.
 */
#include "commons/logic/service/deployment/deploy_service.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <shared_mutex>

#include <fmt/format.h>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/rest/logic.hpp"
#include "commons/text/parse_int.hpp"

namespace commons::logic::service::deployment {

namespace db = commons::descriptors::block;
using commons::logic::block::LogicBlock;
using commons::logic::program::LogicProgram;
using commons::qhub::rest::masked_config;

LogicBlockDeployService::LogicBlockDeployService(
    std::shared_ptr<repo::rooms::SharedLogicGroupRepository> rooms,
    std::shared_ptr<repo::links::SharedLogicBlockLinkRepository> links,
    std::shared_ptr<repo::blocks::SharedLogicBlockRepository> blocks,
    std::shared_ptr<repo::descriptors::SharedLogicBlockDescriptorsRepository> descriptors)
    : rooms_(std::move(rooms)),
      links_(std::move(links)),
      blocks_(std::move(blocks)),
      descriptors_(std::move(descriptors)) {}

// The three parts are read one after another, each under its own lock, so they are not one view of
// the logic. A deployment needs a single view and uses checked_config instead.
Result<commons::json::Value> LogicBlockDeployService::get_config(std::string_view hub_id) const {
    commons::logic::block::LogicConfig config;
    config.groups = QNLY_TRY(rooms_->get_all(hub_id));
    {
        std::shared_lock lock(blocks_->lock);
        config.blocks = blocks_->repository.get_all();
    }
    // This overwrites whatever d_id a block was stored with, but only in the copy, so the held
    // blocks keep theirs.
    for (auto& block : config.blocks) block.d_id = db::uuid_text(block.descriptor_id.uuid());
    {
        std::shared_lock lock(links_->lock);
        config.links = links_->repository.get_all();
    }
    // The record writer cannot fail.
    return commons::json::write(config);
}

namespace {

// Empty text counts as blank too, because the search finds no character other than white space in
// it.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Null means that the key is absent, which differs from a stored empty string. The pointer leads
// into the block's own map, so it must not outlive the block or an erased entry.
const std::string* value_of(const LogicBlock& block, const std::string& id) {
    const auto it = block.config.find(id);
    return it == block.config.end() ? nullptr : &it->second;
}

// "true" and "false" count as 1 and 0; anything else must be a decimal number.
std::optional<double> as_number(const std::string* text) {
    // An absent value and an empty one both give none, which makes the callers skip the rule
    // rather than fail it.
    if (text == nullptr || text->empty()) return std::nullopt;
    if (*text == "true") return 1.0;
    if (*text == "false") return 0.0;
    return commons::text::parse_float(*text);
}

// Decimal digits with an optional leading "+"; none on overflow.
std::optional<std::size_t> as_index(std::string_view text) {
    const auto index = commons::text::parse_int<std::size_t>(text);
    if (!index) return std::nullopt;
    return *index;
}

// Decides whether a variable is shown, and so whether it is checked at all. With a control whose
// values are "off" and "heat", a stored "1" becomes "heat" and is then looked up in the
// condition's list. A control that is unset or not in the descriptor hides the variable. The
// control's own visibility is not considered.
bool applies(const db::LogicBlockDescriptorVariable& variable, const LogicBlock& block,
             const db::LogicBlockDescriptor& descriptor) {
    if (!variable.visible_when) return true;
    const auto& when = *variable.visible_when;
    const std::string* stored = value_of(block, when.config_id);
    if (stored == nullptr || stored->empty()) return false;
    const db::LogicBlockDescriptorVariable* control = nullptr;
    for (const auto& v : descriptor.config)
        if (v.id == when.config_id) {
            control = &v;
            break;
        }
    if (control == nullptr) return false;
    std::string compared = *stored;
    // An enum is stored as an index, while the condition lists option texts, so the index has to
    // be translated first. Other kinds are compared as stored text, so "1.0" does not match "1".
    if (control->kind == db::LogicBlockDescriptorVariableType::Enum) {
        const auto index = as_index(*stored);
        // The bound is tested before the lookup below: with two options, index 2 is already
        // outside and hides the variable.
        if (!index || *index >= control->values.size()) return false;
        compared = control->values[*index];
    }
    for (const auto& v : when.values)
        if (v == compared) return true;
    return false;
}

// Eq and Neq compare the doubles exactly, with no tolerance.
bool holds(db::LogicBlockDescriptorVariableValidationType rule, double value, double bound) {
    using R = db::LogicBlockDescriptorVariableValidationType;
    switch (rule) {
        case R::Gte: return value >= bound;
        case R::Lte: return value <= bound;
        case R::Gt: return value > bound;
        case R::Lt: return value < bound;
        case R::Eq: return value == bound;
        case R::Neq: return value != bound;
        // Presence is judged in check_block's first pass, which leaves nothing to compare here.
        case R::Required: return true;
    }
    return true;
}

}  // namespace

std::vector<std::string> check_block(const LogicBlock& block, const db::LogicBlockDescriptor& descriptor) {
    using R = db::LogicBlockDescriptorVariableValidationType;
    std::vector<std::string> out;
    // The fallback is the name inside the descriptor id, such as "thermo", not the descriptor's
    // display name. Both choices outlive the reference, so nothing is copied.
    const std::string& label = blank(block.name) ? block.descriptor_id.name : block.name;

    if (block.io_type == db::LogicBlockIOType::Register) {
        const auto& io = block.io_register;
        // An absent module type is as unbound as type 0.
        if (!io || !io->type || *io->type == 0 || !io->id || !io->register_)
            out.push_back("missing I/O in block '" + label + "'");
    }

    // The first pass reports absent and empty values in descriptor order. A string may be empty
    // unless it has a Required rule; every other kind needs a value whether or not it has rules.
    for (const auto& variable : descriptor.config) {
        if (!applies(variable, block, descriptor)) continue;
        const std::string* value = value_of(block, variable.id);
        if (value != nullptr && !value->empty()) continue;
        if (variable.kind == db::LogicBlockDescriptorVariableType::String) {
            bool required = false;
            if (variable.validation)
                for (const auto& rule : variable.validation->rules)
                    required = required || rule.rule_type == R::Required;
            if (!required) continue;
        }
        out.push_back("missing value for config '" + variable.id + "' in block '" + label + "'");
    }

    // A second loop, not a branch of the first, keeps all missing-value messages ahead of the
    // validation messages.
    for (const auto& variable : descriptor.config) {
        if (!variable.validation || !applies(variable, block, descriptor)) continue;
        const auto value = as_number(value_of(block, variable.id));
        // Text that is no number, such as "warm", passes without a message. An empty value was
        // already handled by the first pass.
        if (!value) continue;
        for (const auto& rule : variable.validation->rules) {
            if (rule.rule_type == R::Required) continue;
            // A rule that names another variable takes its bound from there and ignores its own
            // value, even if the other one holds no number. With low "3", high "2" and Lt, 3 < 2
            // is false and low is reported. Without a bound the rule is skipped. A variable that
            // breaks two rules gives the same message twice.
            std::optional<double> bound;
            if (rule.config_id)
                bound = as_number(value_of(block, *rule.config_id));
            else
                bound = rule.value;
            if (!bound) continue;
            if (!holds(rule.rule_type, *value, *bound))
                out.push_back("Validation failed for block '" + label + "' config '" + variable.id + "'");
        }
    }
    return out;
}

// The blocks are copied and their lock is released before the registry's is taken, so editors can
// change blocks while the check runs on the copy.
Result<void> LogicBlockDeployService::check_config() const {
    std::vector<LogicBlock> blocks;
    {
        std::shared_lock lock(blocks_->lock);
        blocks = blocks_->repository.get_all();
    }
    // Held across check_blocks because the entries it finds are pointers into the registry.
    std::shared_lock lock(descriptors_->lock);
    std::string text = check_blocks(blocks);
    if (text.empty()) return {};
    return commons::error::fail(std::move(text));
}

std::string LogicBlockDeployService::check_blocks(const std::vector<LogicBlock>& blocks) const {
    std::string text;
    for (const auto& block : blocks) {
        const auto* entry = descriptors_->repository.find(block.descriptor_id);
        if (entry == nullptr) continue;  // reported by prepare_programs
        for (const auto& message : check_block(block, entry->descriptor)) {
            if (!text.empty()) text += "; ";
            text += message;
        }
    }
    return text;
}

Result<std::vector<std::pair<LogicProgram, std::string>>> LogicBlockDeployService::prepare_programs() const {
    // Both locks stay held to the end, so the set of ids and the scripts belong to the same
    // moment.
    std::shared_lock blocks_lock(blocks_->lock);
    std::shared_lock registry_lock(descriptors_->lock);
    // The set drops duplicates and gives a fixed order: two blocks of one descriptor lead to a
    // single program.
    std::set<db::LogicBlockDescriptorId> ids;
    for (const auto& block : blocks_->repository.get_all()) ids.insert(block.descriptor_id);
    std::vector<std::pair<LogicProgram, std::string>> out;
    for (const auto& id : ids) {
        const auto* entry = descriptors_->repository.find(id);
        // One unknown descriptor fails the whole call, so deploy_programs sends nothing rather
        // than an incomplete set.
        if (entry == nullptr) return commons::error::fail(std::string(kMissingDescriptor) + id.debug_text());
        out.emplace_back(LogicProgram::from(entry->descriptor), entry->script.source);
    }
    return out;
}

std::vector<std::string> LogicBlockDeployService::unreadable_records() const {
    std::shared_lock rooms_lock(rooms_->lock);
    std::shared_lock blocks_lock(blocks_->lock);
    std::shared_lock links_lock(links_->lock);
    return unreadable_held();
}

// Takes no lock itself. checked_config already holds these three, and locking a shared_mutex again
// on the same thread is undefined behaviour.
std::vector<std::string> LogicBlockDeployService::unreadable_held() const {
    std::vector<std::string> out = rooms_->repository.skipped_keys();
    for (const auto* keys : {&blocks_->repository.skipped_keys(), &links_->repository.skipped_keys()})
        out.insert(out.end(), keys->begin(), keys->end());
    return out;
}

UiResult<std::string> LogicBlockDeployService::loaded_hub(const std::optional<std::string>& hub_id) const {
    const auto no_hub = [] { return std::unexpected(commons::error::Error::other(std::string(kNoHubId))); };
    // An unset id is refused first, so the comparisons below always have a real id to match.
    if (!hub_id) return no_hub();
    {
        // Blocks and links are both asked, since either could hold another hub's logic. The locks
        // end with this call, so the answer describes only the moment it was made.
        std::shared_lock lock(blocks_->lock);
        if (blocks_->repository.loaded_hub() != hub_id) return no_hub();
    }
    std::shared_lock lock(links_->lock);
    if (links_->repository.loaded_hub() != hub_id) return no_hub();
    return *hub_id;
}

// The number returned is the tx_id that the later steps expect.
UiResult<std::uint8_t> LogicBlockDeployService::deploy_start(HubCall call) const {
    return commons::qhub::rest::deploy_start(call.client, std::move(call.base), std::move(call.tokens));
}

// The read sides that editor commands write, taken in their order and held
// from the check to the read, so that the configuration sent is the one
// checked. A hub without rooms gets its default room under the rooms' write
// side first, and the view is taken again.
UiResult<commons::json::Value> LogicBlockDeployService::checked_config(
    const std::optional<std::string>& hub_id) const {
    using commons::error::Error;
    const auto no_hub = [] { return std::unexpected(Error::other(std::string(kNoHubId))); };
    if (!hub_id) return no_hub();
    // A second pass is needed only when the hub has no rooms; once the listing gives one, the loop
    // ends by returning.
    for (;;) {
        std::shared_lock rooms_lock(rooms_->lock);
        std::shared_lock blocks_lock(blocks_->lock);
        std::shared_lock links_lock(links_->lock);
        // Tested again on each pass, because another hub may have been loaded while the locks were
        // released.
        if (blocks_->repository.loaded_hub() != hub_id || links_->repository.loaded_hub() != hub_id)
            return no_hub();
        commons::logic::block::LogicConfig config;
        config.blocks = blocks_->repository.get_all();
        {
            // The registry is needed only for the check, so its lock ends here, while the other
            // three stay held until the configuration is complete.
            std::shared_lock registry_lock(descriptors_->lock);
            if (auto problems = check_blocks(config.blocks); !problems.empty())
                return std::unexpected(Error::other(std::string(kInvalidConfiguration) + problems));
        }
#ifdef QNLY_TEST_HOOKS
        if (between_check_and_read) between_check_and_read();
#endif
        config.groups = rooms_->repository.list(*hub_id);
        if (config.groups.empty()) {
            // A shared_mutex cannot be upgraded: asking for the write side while this thread still
            // holds the read side would deadlock. Blocks and links are released as well, since
            // rooms come first in the lock order.
            links_lock.unlock();
            blocks_lock.unlock();
            rooms_lock.unlock();
            std::unique_lock write(rooms_->lock);
            // Called for its effect of storing the default room; the returned rooms are not used,
            // but a failure ends the deployment.
            if (auto stored = rooms_->repository.get_all(*hub_id); !stored)
                return std::unexpected(Error(stored.error()));
            // Leaving this scope releases the write side before the next pass asks for the read
            // side.
            continue;
        }
        for (auto& block : config.blocks) block.d_id = db::uuid_text(block.descriptor_id.uuid());
        config.links = links_->repository.get_all();
        // The listing above refreshed the rooms' unreadable keys.
        if (const auto unreadable = unreadable_held(); !unreadable.empty()) {
            // Two unreadable keys a and b give "Invalid configuration: unreadable stored record a;
            // unreadable stored record b".
            std::string text(kInvalidConfiguration);
            for (std::size_t i = 0; i < unreadable.size(); ++i)
                text += (i == 0 ? "" : "; ") + std::string(kUnreadableRecord) + unreadable[i];
            return std::unexpected(Error::other(std::move(text)));
        }
        // The record writer cannot fail.
        return commons::json::write(config);
    }
}

UiResult<void> LogicBlockDeployService::deploy(HubCall call, const std::optional<std::string>& hub_id,
                                               std::uint8_t tx_id) const {
    auto config = checked_config(hub_id);
    if (!config) return std::unexpected(std::move(config).error());
    std::string text = commons::json::compact(*config);
    // The log gets the document through masked_config, while the text sent was made above from the
    // unmasked one. Keep the two apart when changing either.
    QLOG_DEBUG(kLogTarget, "MCU blocks json: {}, tx_id: {}", commons::json::compact(masked_config(*config)),
               tx_id);
    return commons::qhub::rest::deploy_config(call.client, std::move(call.base), std::move(call.tokens),
                                              tx_id, std::move(text));
}

UiResult<void> LogicBlockDeployService::deploy_programs(HubCall call,
                                                        const std::optional<std::string>& hub_id,
                                                        std::uint8_t tx_id) const {
    using commons::error::Error;
    // Only success matters here, as the hub id is not used further. The test has to come first
    // because prepare_programs takes no hub and works on whatever blocks are loaded.
    if (auto hub = loaded_hub(hub_id); !hub) return std::unexpected(std::move(hub).error());
    auto programs = prepare_programs();
    if (!programs) return std::unexpected(Error(programs.error()));
    QLOG_INFO(kLogTarget, "Deploying {} programs to qhub, tx_id: {}", programs->size(), tx_id);
    for (auto& [program, source] : *programs) {
        QLOG_INFO(kLogTarget, "Deploying program {} to qhub", program.id);
        // The base and tokens are passed without a move because every round needs them again; each
        // source is used once and can be moved.
        auto sent = commons::qhub::rest::deploy_program(call.client, call.base, call.tokens, tx_id, program,
                                                        std::move(source));
        if (!sent) return sent;
    }
    return {};
}

// Nothing here records which steps have run, so the caller must keep the order and pass the id
// that deploy_start gave.
UiResult<void> LogicBlockDeployService::deploy_end(HubCall call, std::uint8_t tx_id) const {
    return commons::qhub::rest::deploy_end(call.client, std::move(call.base), std::move(call.tokens), tx_id);
}

}  // namespace commons::logic::service::deployment
