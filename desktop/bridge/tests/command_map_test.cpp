// The page's typed command map (desktop/web/src/api/commands.ts) against the
// registry's table as the running bridge lists it: a command registered without
// a row in the map, or a row the registry does not know, fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"

namespace {

using testkit::bridge::read_text;
using testkit::bridge::request;
using testkit::devinstall::TempDir;

// The names of the `Commands` interface: one row `  name: Command<...>` each.
std::multiset<std::string> page_commands(const std::string& source) {
    std::multiset<std::string> names;
    const auto start = source.find("export interface Commands {");
    if (start == std::string::npos) return names;
    const auto end = source.find("\n}", start);
    std::istringstream body(source.substr(start, end == std::string::npos ? std::string::npos : end - start));
    static const std::regex row(R"(^\s+([a-z_][a-z0-9_]*)\s*:\s*Command<)");
    std::smatch m;
    for (std::string line; std::getline(body, line);)
        if (std::regex_search(line, m, row)) names.insert(m[1].str());
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

TEST(CommandMap, ThePageMapsEveryRegisteredCommandAndNothingElse) {
    const auto map = page_commands(read_text(QNLY_COMMAND_MAP));
    for (const auto& name : map) EXPECT_EQ(map.count(name), 1u) << name << " is mapped twice";

    TempDir home("qnly-command-map");
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
    auto reply = testkit::bridge::send_request(bridge.port(), request("GET", "/commands", bridge.auth(), ""));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const auto listed = nlohmann::json::parse(reply->body);
    ASSERT_TRUE(listed.is_array()) << reply->body;

    std::set<std::string> registered;
    for (const auto& name : listed) registered.insert(name.get<std::string>());
    const std::set<std::string> mapped(map.begin(), map.end());
    std::set<std::string> unmapped, unknown;
    for (const auto& n : registered)
        if (!mapped.contains(n)) unmapped.insert(n);
    for (const auto& n : mapped)
        if (!registered.contains(n)) unknown.insert(n);
    EXPECT_TRUE(unmapped.empty()) << "registered, but not in the page's command map: " << joined(unmapped);
    EXPECT_TRUE(unknown.empty()) << "in the page's command map, but not registered: " << joined(unknown);
}

TEST(CommandMap, TheListingNeedsTheTokenAndIsReadOnly) {
    TempDir home("qnly-command-map");
    testkit::bridge::Process bridge(QNLY_BRIDGE_EXE, home.path());
    ASSERT_TRUE(bridge.ready()) << bridge.ready_line() << bridge.stderr_text();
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
