// The objects script values share: arrays, maps, split iterators and HTTP
// request descriptions. Arrays and maps made while a virtual machine runs are
// recorded by its tracker, so that cycles a script builds can be broken when
// the machine is done, without touching objects anyone else still holds.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qlng/map_table.hpp"
#include "qlng/value.hpp"

namespace qlng {

struct Array {
    std::vector<Value> items;
};

namespace map {
struct Map {
    Table entries;
};
}  // namespace map

namespace str {
struct Split {
    std::string text;
    std::string separator;
    std::optional<std::size_t> cursor;  // none once the text is exhausted
};
}  // namespace str

namespace http {
struct Http {
    std::unordered_map<std::string, std::string> headers;
    std::string body;
    std::string method = "GET";
};
}  // namespace http

// Weak records of the containers made during runs; `collect_cycles` empties
// those that only other recorded containers keep alive.
class ObjectTracker {
  public:
    ObjectTracker() = default;
    ObjectTracker(const ObjectTracker&) = delete;
    ObjectTracker& operator=(const ObjectTracker&) = delete;

    // Records an array or a map; other kinds hold no values and are skipped.
    void track(const Any& object);
    void collect_cycles();
    std::size_t tracked() const { return entries_.size(); }

    // The tracker of the run on this thread, if any.
    static ObjectTracker* current();

    // Makes a tracker current on this thread for its lifetime.
    class Scope {
      public:
        explicit Scope(ObjectTracker& tracker);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        ObjectTracker* previous_;
    };

  private:
    struct Entry {
        std::weak_ptr<void> object;
        AnyUnderlyingType kind;
    };
    static constexpr std::size_t kFirstPrune = 1024;
    std::vector<Entry> entries_;
    std::size_t prune_at_ = kFirstPrune;
};

// New objects in values; arrays and maps are recorded by the current tracker.
Value new_array_value(std::vector<Value> items = {});
Value new_map_value();
Value new_split_value(std::string text, std::string separator);
Value new_http_value();

// The object of a value when it is of that kind, else null.
Array* as_array(Value& v);
inline map::Map* as_map(const Value& v) {
    return v.isAny(AnyUnderlyingType::Map) ? &v.asAny().as<map::Map>() : nullptr;
}
str::Split* as_split(Value& v);
http::Http* as_http(Value& v);

}  // namespace qlng
