#include "qlng/objects.hpp"

#include <algorithm>
#include <unordered_map>

namespace qlng {
namespace {

thread_local ObjectTracker* t_current = nullptr;

template <class T>
Value make(AnyUnderlyingType kind, T object) {
    // A separate control block: the tracker's weak records then pin only
    // that, never the storage of a freed object.
    Any any(std::shared_ptr<void>(std::make_unique<T>(std::move(object))), kind);
    if (auto* tracker = ObjectTracker::current()) tracker->track(any);
    return Value(std::move(any));
}

template <class F>
void for_each_child(void* object, AnyUnderlyingType kind, F&& f) {
    if (kind == AnyUnderlyingType::Array) {
        for (auto& v : static_cast<Array*>(object)->items) f(v);
    } else if (kind == AnyUnderlyingType::Map) {
        for (const auto& [k, v] : static_cast<map::Map*>(object)->entries) f(v);
    }
}

}  // namespace

ObjectTracker* ObjectTracker::current() { return t_current; }

ObjectTracker::Scope::Scope(ObjectTracker& tracker) : previous_(t_current) { t_current = &tracker; }
ObjectTracker::Scope::~Scope() { t_current = previous_; }

void ObjectTracker::track(const Any& object) {
    if (object.kind() != AnyUnderlyingType::Array && object.kind() != AnyUnderlyingType::Map) return;
    // Forget freed objects now and then, so a long run stays bounded.
    if (entries_.size() >= prune_at_) {
        std::erase_if(entries_, [](const Entry& e) { return e.object.expired(); });
        prune_at_ = std::max<std::size_t>(kFirstPrune, entries_.size() * 2);
    }
    entries_.push_back({object.shared(), object.kind()});
}

// Trial deletion: a container's references minus those coming from recorded
// containers are references from outside (the host, a stack, an untracked
// object). Everything reachable from such a container survives; the rest
// exists only through cycles and is emptied.
void ObjectTracker::collect_cycles() {
    struct Node {
        std::shared_ptr<void> object;
        AnyUnderlyingType kind;
        long refs;
        bool reachable;
    };
    std::vector<Node> nodes;
    std::unordered_map<void*, std::size_t> index;
    for (const auto& e : entries_) {
        auto strong = e.object.lock();
        if (!strong || index.contains(strong.get())) continue;
        index.emplace(strong.get(), nodes.size());
        nodes.push_back({std::move(strong), e.kind, 0, false});
    }
    entries_.clear();
    prune_at_ = kFirstPrune;
    if (nodes.empty()) return;

    for (auto& n : nodes) n.refs = n.object.use_count() - 1;  // minus our own lock
    for (auto& n : nodes) {
        for_each_child(n.object.get(), n.kind, [&](const Value& v) {
            if (!v.isAny()) return;
            if (auto it = index.find(v.asAny().get()); it != index.end()) --nodes[it->second].refs;
        });
    }
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].refs > 0) {
            nodes[i].reachable = true;
            work.push_back(i);
        }
    }
    while (!work.empty()) {
        const auto i = work.back();
        work.pop_back();
        for_each_child(nodes[i].object.get(), nodes[i].kind, [&](const Value& v) {
            if (!v.isAny()) return;
            auto it = index.find(v.asAny().get());
            if (it != index.end() && !nodes[it->second].reachable) {
                nodes[it->second].reachable = true;
                work.push_back(it->second);
            }
        });
    }

    // Move the contents out first; they are destroyed only after every
    // garbage container is empty, while `nodes` still keeps them allocated.
    std::vector<Value> graveyard;
    for (auto& n : nodes) {
        if (n.reachable) {
            entries_.push_back({n.object, n.kind});  // still alive: keep watching it
            continue;
        }
        if (n.kind == AnyUnderlyingType::Array) {
            auto& items = static_cast<Array*>(n.object.get())->items;
            for (auto& v : items) graveyard.push_back(std::move(v));
            items.clear();
        } else {
            static_cast<map::Map*>(n.object.get())->entries.take_values(graveyard);
        }
    }
    graveyard.clear();
    nodes.clear();
}

Value new_array_value(std::vector<Value> items) {
    return make(AnyUnderlyingType::Array, Array{std::move(items)});
}
Value new_map_value() { return make(AnyUnderlyingType::Map, map::Map{}); }
Value new_split_value(std::string text, std::string separator) {
    return make(AnyUnderlyingType::Split, str::Split{std::move(text), std::move(separator), std::size_t{0}});
}
Value new_http_value() { return make(AnyUnderlyingType::Http, http::Http{}); }

Array* as_array(Value& v) { return v.isAny(AnyUnderlyingType::Array) ? &v.asAny().as<Array>() : nullptr; }
str::Split* as_split(Value& v) {
    return v.isAny(AnyUnderlyingType::Split) ? &v.asAny().as<str::Split>() : nullptr;
}
http::Http* as_http(Value& v) {
    return v.isAny(AnyUnderlyingType::Http) ? &v.asAny().as<http::Http>() : nullptr;
}

}  // namespace qlng
