/*
 * Walks a JSON value with an explicit stack of pointers and depths, stopping at the first
 * container beyond the limit.
 */
#include "desktop/context/json_depth.hpp"

#include <utility>
#include <vector>

namespace qnly::context {

bool nested_deeper_than(const commons::json::Value& value, std::size_t limit) {
    using commons::json::Kind;
    std::vector<std::pair<const commons::json::Value*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        if (at->kind() != Kind::Array && at->kind() != Kind::Object) continue;
        // The root has depth 0, so with limit 1 the value [[1]] passes at its outer array (1 > 1
        // is false) and is caught at the inner one (2 > 1).
        if (depth + 1 > limit) return true;
        for (const auto& item : at->items()) pending.emplace_back(&item, depth + 1);
        for (const auto& member : at->members()) pending.emplace_back(&member.value, depth + 1);
    }
    return false;
}

}  // namespace qnly::context
