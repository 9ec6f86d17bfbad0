/*
 * Keeps a registry of block descriptors, each paired with its script in source and compiled form.
 * init and update share load, which reads a directory of definitions and compiles them, while add
 * takes a single descriptor and source. An entry goes in only after its script compiled, so
 * whatever get and find return has an image. A later entry with the same id replaces the earlier
 * one.
 */
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"

#include <functional>
#include <mutex>

#include "commons/library/block_definitions.hpp"
#include "commons/logger/log.hpp"
#include "qulang/lib/compiler.hpp"

namespace commons::logic::repo::descriptors {

using commons::error::TextResult;

namespace fs = std::filesystem;
using commons::error::Result;

namespace {

// One compiler per compile: a compiler serves one source only.
TextResult<std::vector<std::uint8_t>> compile(std::string_view source) {
    qulang::Compiler compiler;
    return compiler.compile(source);
}

}  // namespace

std::size_t IdHash::operator()(const LogicBlockDescriptorId& id) const noexcept {
    // Multiplying before mixing in the next field makes position count, so swapping provider and
    // name normally gives another hash. Unsigned overflow just wraps.
    std::size_t h = std::hash<std::string>{}(id.provider);
    h = h * 1000003u ^ std::hash<std::string>{}(id.name);
    return h * 1000003u ^ std::hash<std::uint32_t>{}(id.version);
}

LogicBlockDescriptorsRepository::LogicBlockDescriptorsRepository(
    std::shared_ptr<commons::config::SharedConfig> config)
    : config_(std::move(config)) {}

std::vector<Entry> LogicBlockDescriptorsRepository::load(const fs::path& root, bool local) const {
    auto definitions = commons::descriptors::block::repo::load_block_definitions(root);
    if (!definitions) return {};  // the loader has logged what it passed over
    // Counted before compiling, so the number can be higher than that of the entries returned.
    QLOG_INFO(kLogTarget, "Loaded {} block definitions", definitions->size());
    std::vector<Entry> out;
    for (auto& definition : *definitions) {
        auto image = compile(definition.code);
        if (!image) {
            QLOG_ERROR(kLogTarget, "Error compiling script [{}]: {}", definition.descriptor.id.display_text(),
                       image.error());
            // A script that does not compile costs its own block alone; the others still load.
            continue;
        }
        out.push_back(Entry{std::move(definition.descriptor),
                            Script{std::move(definition.code), std::move(*image)}, local});
    }
    return out;
}

void LogicBlockDescriptorsRepository::init() {
    entries_.clear();
    // Held until the function returns, so configuration writers wait while the library loads and
    // compiles. The calling thread must not already hold this lock, as a shared_mutex cannot be
    // taken twice by one thread.
    std::shared_lock config_lock(config_->lock);
    for (auto& entry : load(config_->config.resources_dir() / "blocks", false)) {
        QLOG_DEBUG(kLogTarget, "Loading descriptor: {}", entry.descriptor.name);
        // Copied first because the entry containing it is moved in the next statement.
        LogicBlockDescriptorId id = entry.descriptor.id;
        entries_.insert_or_assign(std::move(id), std::move(entry));
    }
}

void LogicBlockDescriptorsRepository::update(const fs::path& root) {
    // Nothing is cleared: if the library supplied acme relay 2 and this root has it too, the entry
    // is replaced and becomes local, while other ids stay as they were.
    for (auto& entry : load(root, true)) {
        LogicBlockDescriptorId id = entry.descriptor.id;
        entries_.insert_or_assign(std::move(id), std::move(entry));
    }
}

Result<void> LogicBlockDescriptorsRepository::add(LogicBlockDescriptor descriptor, std::string source) {
    // Compiling comes before any change, so a failing source leaves an earlier entry under the
    // same id in place.
    auto image = compile(source);
    if (!image) {
        const std::string id = descriptor.id.display_text();
        QLOG_ERROR(kLogTarget, "Error compiling script [{}]: {}", id, image.error());
        // The compiler's own message goes to the log alone; the caller gets just the id.
        return commons::error::fail("Error compiling script [" + id + "]");
    }
    LogicBlockDescriptorId id = descriptor.id;
    entries_.insert_or_assign(
        std::move(id), Entry{std::move(descriptor), Script{std::move(source), std::move(*image)}, true});
    return {};
}

std::optional<std::pair<LogicBlockDescriptor, Script>> LogicBlockDescriptorsRepository::get(
    const LogicBlockDescriptorId& id) const {
    const Entry* entry = find(id);
    if (entry == nullptr) return std::nullopt;
    return std::make_pair(entry->descriptor, entry->script);
}

// Adding other ids does not move a stored entry, but init destroys it, and update or add with the
// same id overwrites it behind the pointer.
const Entry* LogicBlockDescriptorsRepository::find(const LogicBlockDescriptorId& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace commons::logic::repo::descriptors
