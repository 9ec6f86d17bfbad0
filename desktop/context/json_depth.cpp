#include "desktop/context/json_depth.hpp"

#include <utility>
#include <vector>

namespace qnly::context {

bool nested_deeper_than(const Json& value, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured()) continue;
        if (depth + 1 > limit) return true;
        for (const Json& item : *at) pending.emplace_back(&item, depth + 1);
    }
    return false;
}

}  // namespace qnly::context
