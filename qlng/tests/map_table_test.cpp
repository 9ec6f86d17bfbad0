#include "qlng/map_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qlng/natives.hpp"
#include "qlng/objects.hpp"

namespace qlng {
namespace {

std::vector<std::string> keys_of(const map::Table& t) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : t) keys.push_back(k);
    return keys;
}

// The order through the natives a script calls: keys and values, paired.
std::vector<std::string> listed(const Value& m) {
    Value args[1] = {m};
    Value keys, values;
    EXPECT_EQ(map::keys(1, args, &keys, nullptr), 0);
    EXPECT_EQ(map::values(1, args, &values, nullptr), 0);
    const auto& k = as_array(keys)->items;
    const auto& v = as_array(values)->items;
    EXPECT_EQ(k.size(), v.size());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < k.size() && i < v.size(); ++i)
        out.push_back(k[i].asString() + "=" + std::to_string(v[i].asInteger()));
    return out;
}

void put(Value& m, const std::string& key, std::int64_t value) {
    Value args[3] = {m, Value(key), Value(value)};
    ASSERT_EQ(map::put(3, args, nullptr, nullptr), 0);
}

TEST(MapTableTest, ListsEntriesInTheOrderTheirKeysWereFirstPut) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::int64_t>> puts;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"not sorted, not hashed", {{"zeta", 1}, {"alpha", 2}, {"mid", 3}}, {"zeta=1", "alpha=2", "mid=3"}},
        // A put of a present key keeps its value and its place.
        {"put again", {{"a", 1}, {"b", 2}, {"a", 9}, {"c", 3}, {"b", 8}}, {"a=1", "b=2", "c=3"}},
        {"empty, long and NUL keys",
         {{"", 1}, {std::string("n\0l", 3), 2}, {"a key longer than sixteen bytes", 3}, {"n", 4}},
         {"=1", std::string("n\0l=2", 5), "a key longer than sixteen bytes=3", "n=4"}},
    };
    for (const auto& c : cases) {
        Value m = new_map_value();
        for (const auto& [k, v] : c.puts) put(m, k, v);
        EXPECT_EQ(listed(m), c.listed) << c.name;
    }
}

TEST(MapTableTest, OrderSurvivesGrowthAndDoesNotDependOnIt) {
    // Enough keys to grow the index several times; the same keys put in
    // another order list in that other order.
    std::vector<std::string> forward;
    for (int i = 0; i < 5000; ++i) forward.push_back("k" + std::to_string(i * 7919 % 5000));
    const std::vector<std::string> backward(forward.rbegin(), forward.rend());
    const std::vector<std::string>* const orders[] = {&forward, &backward};
    for (const auto* order : orders) {
        map::Table t;
        for (std::size_t i = 0; i < order->size(); ++i) {
            ASSERT_TRUE(t.try_emplace((*order)[i], Value(static_cast<std::int64_t>(i))).second);
            // Every earlier key is still found under its own value.
            if ((i & (i + 1)) == 0) {
                for (std::size_t j = 0; j <= i; ++j)
                    ASSERT_EQ(t.at((*order)[j]).asInteger(), std::int64_t(j));
            }
        }
        EXPECT_EQ(keys_of(t), *order);
        EXPECT_FALSE(t.contains("k5000"));
        EXPECT_EQ(t.find("k"), nullptr);
    }
}

TEST(MapTableTest, GrowthMovesNoEntry) {
    // Every entry stays where it was put while the table grows through many
    // sizes, and a copy's entries are its own.
    map::Table t;
    std::vector<const map::Table::Entry*> at;
    for (int i = 0; i < 20000; ++i) {
        const auto [entry, added] = t.try_emplace("k" + std::to_string(i), Value("v" + std::to_string(i)));
        ASSERT_TRUE(added);
        at.push_back(entry);
    }
    const map::Table copy = t;
    for (int i = 0; i < 20000; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(t.find(key), at[i]) << key;
        ASSERT_EQ(at[i]->key, key);
        ASSERT_EQ(at[i]->value.asString(), "v" + std::to_string(i));
        ASSERT_NE(copy.find(key), at[i]);
        ASSERT_EQ(copy.at(key).asString(), "v" + std::to_string(i));
    }
}

TEST(MapTableTest, ClearStartsTheOrderAfreshAndCopiesKeepTheirOwn) {
    Value m = new_map_value();
    for (const char* k : {"x", "y", "z"}) put(m, k, 1);
    Value args[1] = {m};
    ASSERT_EQ(map::clear(1, args, nullptr, nullptr), 0);
    EXPECT_EQ(listed(m), std::vector<std::string>{});
    put(m, "z", 1);
    put(m, "x", 2);
    EXPECT_EQ(listed(m), (std::vector<std::string>{"z=1", "x=2"}));

    // A copy lists as its source did, and changes apart from it.
    map::Table copy = as_map(m)->entries;
    copy.try_emplace("w", Value(3));
    put(m, "v", 4);
    EXPECT_EQ(keys_of(copy), (std::vector<std::string>{"z", "x", "w"}));
    EXPECT_EQ(listed(m), (std::vector<std::string>{"z=1", "x=2", "v=4"}));
    EXPECT_EQ(copy.at("x").asInteger(), 2);
    EXPECT_FALSE(copy.contains("v"));

    // A moved-from table is empty and usable.
    map::Table moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(copy.contains("z"));
    copy.try_emplace("q", Value(5));
    EXPECT_EQ(keys_of(copy), std::vector<std::string>{"q"});
    EXPECT_EQ(keys_of(moved), (std::vector<std::string>{"z", "x", "w"}));
    EXPECT_THROW(moved.at("q"), std::out_of_range);
}

TEST(MapTableTest, KeysThatDifferInOneByteAreDifferentKeys) {
    // Every length up to past the short compares, each byte changed in turn.
    map::Table t;
    std::vector<std::string> keys;
    for (std::size_t n = 0; n <= 20; ++n) {
        const std::string base(n, 'a');
        keys.push_back(base);
        for (std::size_t i = 0; i < n; ++i) {
            std::string k = base;
            k[i] = 'b';
            keys.push_back(k);
        }
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_TRUE(t.try_emplace(keys[i], Value(static_cast<std::int64_t>(i))).second) << keys[i];
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(t.at(keys[i]).asInteger(), std::int64_t(i)) << keys[i];
    EXPECT_EQ(keys_of(t), keys);
    EXPECT_FALSE(t.contains(std::string(21, 'a')));
    EXPECT_FALSE(t.contains("ac"));
}

TEST(MapTableTest, LookupsAfterTheLastFoundEntryMovesOn) {
    // The entry found last is tried first; another key, a clear or growth
    // must not make it answer for a key it is not.
    map::Table t;
    t.try_emplace("a", Value(1));
    ASSERT_NE(t.find("a"), nullptr);
    EXPECT_EQ(t.find("b"), nullptr);
    for (int i = 0; i < 100; ++i) t.try_emplace("g" + std::to_string(i), Value(i));
    EXPECT_EQ(t.at("a").asInteger(), 1);
    EXPECT_EQ(t.at("g99").asInteger(), 99);
    const auto [entry, added] = t.try_emplace("a", Value(7));
    EXPECT_FALSE(added);
    EXPECT_EQ(entry->value.asInteger(), 1);
    t.clear();
    EXPECT_EQ(t.find("a"), nullptr);
    EXPECT_EQ(t.size(), 0u);
}

}  // namespace
}  // namespace qlng
