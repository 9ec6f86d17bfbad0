// The page's typed command map (desktop/web/src/api/commands.ts) against the
// registry's table as the running bridge lists it: a command registered without
// a row in the map, a row the registry does not know, or an argument key
// spelled, left out or made optional on one side only, fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"

namespace {

using testkit::bridge::read_text;
using testkit::bridge::request;
using testkit::support::TempDir;

// A command's argument keys, each with whether it may be left out.
using Keys = std::map<std::string, bool>;

// One row of the page's map as page_commands reads it and differences compares it. A `keys` that
// is present but empty means the command takes no arguments; an absent `keys` means the type could
// not be read, which differences reports as a failure of its own, quoting `args`.
struct PageRow {
    std::string name;
    std::optional<Keys> keys;  // none when the argument type is not one this check reads
    std::string args;          // the argument type as written
};

// Blank input has to return early: `substr` throws when its start is npos. For " a b\n" the first
// kept index is 1 and the last 3, so the length is 3 - 1 + 1 = 3 and the result "a b".
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

// `text` cut at the separator `sep` where no bracket is open.
std::vector<std::string> split_top(const std::string& text, const std::string& seps) {
    // One counter serves all four bracket kinds, so pairs are counted, not matched by kind. "{ a:
    // X; b: Y } | { c: Z }" cut at "|" gives two parts, since the ';' stands at depth 1 and '|' at
    // depth 0.
    std::vector<std::string> parts;
    int depth = 0;
    std::string part;
    for (char c : text) {
        if (c == '{' || c == '<' || c == '(' || c == '[') ++depth;
        if (c == '}' || c == '>' || c == ')' || c == ']') --depth;
        if (depth == 0 && seps.find(c) != std::string::npos) {
            parts.push_back(trimmed(part));
            part.clear();
        } else {
            part += c;
        }
    }
    // The text after the last separator is added even when it is empty. The result therefore holds
    // at least one part, which makes `front()` valid for callers, and "a;" yields "a" and "".
    parts.push_back(trimmed(part));
    return parts;
}

// The keys of `None`, of an object type `{ a: T; b?: U }`, or of a union of
// such objects (a key that some member lacks may be left out).
std::optional<Keys> keys_of(const std::string& args) {
    // An empty map, not nullopt: `None` is a readable type that has no keys.
    if (args == "None") return Keys{};
    const auto members = split_top(args, "|");
    // Stays unset until the first member is read, so that member's keys are taken as they are.
    // Merging them into an empty map instead would mark each of them optional.
    std::optional<Keys> all;
    for (const auto& alternative : members) {
        // The size test comes first because split_top hands back an empty part for empty text, and
        // `front()` on an empty string is undefined. Types such as `Record<string, unknown>` end
        // here as unreadable.
        if (alternative.size() < 2 || alternative.front() != '{' || alternative.back() != '}')
            return std::nullopt;
        Keys keys;
        // The outer braces are cut off first, so the fields stand at depth 0 while a nested object
        // type stays inside its own field.
        for (const auto& field : split_top(alternative.substr(1, alternative.size() - 2), ";,")) {
            // A trailing ';' leaves an empty last part, which is no field.
            if (field.empty()) continue;
            // Only the name and the '?' before the colon are captured; the value's type is not
            // compared at all. A field without a plain name, such as an index signature, makes the
            // whole argument type unreadable.
            static const std::regex member(R"(^([A-Za-z_][A-Za-z0-9_]*)(\?)?\s*:)");
            std::smatch m;
            if (!std::regex_search(field, m, member)) return std::nullopt;
            keys[m[1].str()] = m[2].matched;
        }
        if (!all) {
            all = std::move(keys);
            continue;
        }
        // A key seen in earlier members but absent from this one becomes optional, and no later
        // member can make it required again.
        for (auto& [key, optional] : *all)
            if (!keys.contains(key)) optional = true;
        for (const auto& [key, optional] : keys) {
            // A key first met here was lacking in an earlier member, so it goes in as optional;
            // one already held is optional if either side says so. For `{ token: string } | {
            // qhub: T }`, `token` starts required, turns optional as the second member lacks it,
            // and `qhub` is added as optional.
            auto [at, added] = all->try_emplace(key, true);
            if (!added) at->second = at->second || optional;
        }
    }
    return all;
}

// The rows of the `Commands` interface: `  name: Command<Args, Result, Error>` each.
std::vector<PageRow> page_commands(const std::string& source) {
    std::vector<PageRow> rows;
    // Without the interface no rows come back, and differences then lists every registered command
    // as unmapped, so a renamed interface cannot pass unnoticed.
    const auto start = source.find("export interface Commands {");
    if (start == std::string::npos) return rows;
    // The interface ends at the first '}' in column one. Indented braces inside rows do not end
    // it, and with no such brace the body runs to the end of the source.
    const auto end = source.find("\n}", start);
    std::istringstream body(source.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The greedy `.*` runs to the last '>' on the line, so generics inside the type arguments stay
    // within the capture.
    static const std::regex row(R"(^\s+([a-z_][a-z0-9_]*)\s*:\s*Command<(.*)>\s*$)");
    static const std::regex opened(R"(^\s+[a-z_][a-z0-9_]*\s*:\s*Command<\s*$)");
    std::smatch m;
    for (std::string line; std::getline(body, line);) {
        // The formatter spreads a long row over lines, closing it with a lone '>'.
        if (std::regex_search(line, opened)) {
            for (std::string next; std::getline(body, next);) {
                // Joined by a space because `.` in the row pattern does not match a newline.
                line += ' ' + next;
                if (trimmed(next) == ">") break;
            }
        }
        // The interface's opening line, blank lines and comments drop out here. So does a row
        // written in another shape, whose command then shows up as registered but not mapped.
        if (!std::regex_search(line, m, row)) continue;
        // Only the first type argument matters: "None, string, 'text'" gives "None". The cut
        // respects brackets, so commas inside an object type do not end it early.
        const std::string args = split_top(m[2].str(), ",").front();
        rows.push_back({m[1].str(), keys_of(args), args});
    }
    return rows;
}

// The bridge's listing: each registered name with its argument keys.
std::map<std::string, Keys> registered_commands(const nlohmann::json& listed) {
    std::map<std::string, Keys> out;
    // `at` and `get` throw on a missing or mistyped field, so a listing of another shape fails the
    // test instead of reading as commands without arguments.
    for (const auto& row : listed) {
        Keys keys;
        for (const auto& a : row.at("args"))
            keys[a.at("key").get<std::string>()] = a.at("optional").get<bool>();
        out[row.at("name").get<std::string>()] = std::move(keys);
    }
    return out;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string shown(const Keys& keys) {
    std::string out;
    // {blockId: false, value: true} is written as "{blockId, value?}", the '?' marking a key that
    // may be left out.
    for (const auto& [key, optional] : keys) out += (out.empty() ? "" : ", ") + key + (optional ? "?" : "");
    return "{" + out + "}";
}

// Every way the page's map and the registry disagree, one line each.
std::vector<std::string> differences(const std::vector<PageRow>& page,
                                     const std::map<std::string, Keys>& registry) {
    std::vector<std::string> found;
    // Holds pointers into `page`, valid because the caller's vector outlives this call. For a name
    // mapped twice the first row is the one compared below.
    std::map<std::string, const PageRow*> mapped;
    for (const auto& row : page)
        if (!mapped.emplace(row.name, &row).second) found.push_back(row.name + " is mapped twice");
    // Names missing on either side are gathered and reported as a single line per side, so one
    // dropped row makes exactly one finding, a count the altered-copy test relies on.
    std::set<std::string> unmapped, unknown;
    for (const auto& [name, keys] : registry)
        if (!mapped.contains(name)) unmapped.insert(name);
    for (const auto& [name, row] : mapped) {
        const auto at = registry.find(name);
        if (at == registry.end()) {
            unknown.insert(name);
            continue;
        }
        // Must come before the comparison, which dereferences `keys`.
        if (!row->keys) {
            found.push_back(name + ": the map's argument type `" + row->args +
                            "` is no object type this check reads");
            continue;
        }
        // Map equality covers names and optional flags in both directions, so an extra, missing,
        // misspelled or looser key all show here.
        if (*row->keys != at->second)
            found.push_back(name + ": the page sends " + shown(*row->keys) + ", the registry reads " +
                            shown(at->second));
    }
    if (!unmapped.empty())
        found.push_back("registered, but not in the page's command map: " + joined(unmapped));
    if (!unknown.empty())
        found.push_back("in the page's command map, but not registered: " + joined(unknown));
    return found;
}

// One bridge for the file: the listing does not change while it runs.
const nlohmann::json& listing() {
    // Runs once, on first use; the bridge and its home directory are gone when the lambda returns
    // and only the JSON stays. Failures use EXPECT with an early return, since ASSERT cannot be
    // used in a function that returns a value. The null JSON then stops each caller at its
    // `is_array` check.
    static const nlohmann::json listed = [] {
        TempDir home("qnly-command-map");
        testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home.path());
        EXPECT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
        if (!bridge.ready()) return nlohmann::json();
        auto reply =
            testkit::bridge::send_request(bridge.port(), request("GET", "/commands", bridge.auth(), ""));
        EXPECT_TRUE(reply);
        if (!reply) return nlohmann::json();
        EXPECT_EQ(reply->status, 200) << reply->body;
        // With exceptions off, a malformed body gives a discarded value, which is not an array
        // either.
        return nlohmann::json::parse(reply->body, nullptr, false);
    }();
    return listed;
}

TEST(CommandMap, ThePageMapsEveryRegisteredCommandWithTheRegistrysArgumentKeys) {
    const auto& listed = listing();
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    const auto registry = registered_commands(listed);
    ASSERT_GT(registry.size(), 50u);
    // The registry's own keys, as its rows declare them.
    EXPECT_EQ(registry.at("logic_execute"), (Keys{{"blockId", false}, {"value", true}}));
    EXPECT_EQ(registry.at("logic_execute_command"), (Keys{{"command", false}}));
    EXPECT_EQ(registry.at("logic_get_rooms"), Keys{});

    const auto page = page_commands(read_text(QNLY_COMMAND_MAP));
    // One non-fatal failure per difference, so a single run shows them all.
    for (const auto& line : differences(page, registry)) ADD_FAILURE() << line;
}

// The check itself: copies of the map, each changed in one place, must fail it.
TEST(CommandMap, AKeySpelledLeftOutOrLooserOnOneSideFailsTheCheck) {
    const auto& listed = listing();
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    const auto registry = registered_commands(listed);
    const std::string source = read_text(QNLY_COMMAND_MAP);
    // Each `from` must stand in the map word for word, spacing included, so a change to one of
    // these rows in the map needs the same change here.
    const struct {
        std::string what, from, to, command;
    } cases[] = {
        {"a key spelled differently", "logic_synchronize_blocks_state: Command<{ blockId: string }",
         "logic_synchronize_blocks_state: Command<{ blockID: string }", "logic_synchronize_blocks_state"},
        {"a key left out", "modules_update_label: Command<{ id: string; label: string }",
         "modules_update_label: Command<{ id: string }", "modules_update_label"},
        {"a key the registry does not read", "logic_set_full_config: Command<{ config: string }",
         "logic_set_full_config: Command<{ config: string; data: string }", "logic_set_full_config"},
        {"a required key made optional", "users_add_group: Command<{ name: string }",
         "users_add_group: Command<{ name?: string }", "users_add_group"},
        {"arguments given where none are read", "logic_undo_command: Command<None,",
         "logic_undo_command: Command<{ id: string },", "logic_undo_command"},
        {"a row dropped", "  logic_get_rooms: Command<None, string, 'text'>\n", "", "logic_get_rooms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = source.find(c.from);
        ASSERT_NE(at, std::string::npos) << "the map no longer holds: " << c.from;
        std::string changed = source;
        changed.replace(at, c.from.size(), c.to);
        const auto found = differences(page_commands(changed), registry);
        // Exactly one finding is expected, which also requires the unchanged map to agree with the
        // registry: any existing difference would be counted on top of the one made here.
        ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
        EXPECT_THAT(found.front(), ::testing::HasSubstr(c.command));
    }
}

TEST(CommandMap, UnionsAndOptionalKeysAreReadAsThePageMaySendThem) {
    // In `{ a; b } | { a }`, `a` stays required because both members have it, while `b` turns
    // optional. The `groups` case shows that keys of a nested object do not leak into the outer
    // set.
    const struct {
        std::string args;
        std::optional<Keys> keys;
    } cases[] = {
        {"None", Keys{}},
        {"{ blockId: string; value?: R.RegisterValue }", Keys{{"blockId", false}, {"value", true}}},
        {"{ token: string } | { qhub: R.HubServerInfo }", Keys{{"token", true}, {"qhub", true}}},
        {"{ a: string; b: number } | { a: string }", Keys{{"a", false}, {"b", true}}},
        {"{ groups: { id: number; name: string }[]; username: string }",
         Keys{{"groups", false}, {"username", false}}},
        {"Record<string, unknown>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_of(c.args), c.keys) << c.args;
}

TEST(CommandMap, TheListingNeedsTheTokenAndIsReadOnly) {
    // Starts its own bridge because listing() keeps only the JSON, while these requests need a
    // live port and token.
    TempDir home("qnly-command-map");
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    // The token counts only in the header form that `auth()` gives, not in the query string. The
    // POST carries valid authorization, so its 405 is about the method and not about a missing
    // token.
    const struct {
        std::string raw;
        int status;
    } cases[] = {
        {request("GET", "/commands", "", ""), 401},
        {request("GET", "/commands?token=" + bridge.token(), "", ""), 401},
        {request("POST", "/commands", bridge.auth(), ""), 405},
    };
    for (const auto& c : cases) {
        auto reply = testkit::bridge::send_request(bridge.port(), c.raw);
        ASSERT_TRUE(reply) << c.raw;
        EXPECT_EQ(reply->status, c.status) << c.raw;
    }
}

}  // namespace
