// The module endpoints, the event list and the telemetry on the wire.
#include <gtest/gtest.h>

#include "commons/qhub/rest/modules.hpp"
#include "commons/qhub/rest/tests/fixture.hpp"

namespace {

using namespace rest_tests;

TEST_F(RestTest, ModuleEndpointsSendTheirRequestsAndReadTheirReplies) {
    const std::string telemetry =
        R"({"cloud":{"s":9,"c":false,"cc":0,"wsd":0,"ns":0,"ct":0,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
        R"("w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"tp":{"i":0,"o":0},)"
        R"("ts":{"c":null,"cc":null,"e":null,"s":null,"r":null,"ns":null},"nd":{},"er":[]},)"
        R"("local":{"cc":1,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
        R"("tp":{"i":0,"o":0},"ts":{"c":null,"s":null,"r":null}}})";
    // clang-format off
    run({
        {"get_events", [](RestTest& t) {
             // Events are only read, never written: shown in their debug form.
             auto events = rest::get_events(t.client, t.base, t.tokens());
             return events ? json::debug(*events) : shown(events); },
         Reply::json(200, R"([{"t":5,"k":{"s":1,"g":2,"c":3},"c":4,"m":"A1"}])"),
         "GET", "/v1/events", {}, {}, "",
         R"([Event { t: 5, k: EventKey { s: warn, g: 2, c: 3 }, c: 4, m: ModuleId("A1"), d: None }])"},
        {"module_set_properties label", [](RestTest& t) {
             return shown(rest::module_set_properties(t.client, t.base, t.tokens(), "a1b2",
                                                      commons::qhub::ModuleProperties::label("Kitchen"))); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2", kJson, {}, R"({"n":"Kitchen"})", "ok"},
        {"module_set_properties alias", [](RestTest& t) {
             return shown(rest::module_set_properties(t.client, t.base, t.tokens(), "a1b2",
                                                      commons::qhub::ModuleProperties::alias(3, "Lamp"))); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2", kJson, {}, R"({"a":{"i":3,"n":"Lamp"}})", "ok"},
        {"locate", [](RestTest& t) { return shown(rest::locate(t.client, t.base, t.tokens(), "a1b2")); },
         Reply::text(204, ""), "POST", "/v1/locate/a1b2", {}, {}, "", "ok"},
        {"reboot_module", [](RestTest& t) { return shown(rest::reboot_module(t.client, t.base, t.tokens(), "a1b2")); },
         Reply::text(204, ""), "POST", "/v1/modules/a1b2/reboot", {}, {}, "", "ok"},
        {"write_register", [](RestTest& t) {
             return shown(rest::write_register(t.client, t.base, t.tokens(), "a1b2", 3, -5)); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2/registers", kJson, {}, R"({"i":3,"v":-5})", "ok"},
        {"write_register 200", [](RestTest& t) {
             return shown(rest::write_register(t.client, t.base, t.tokens(), "a1b2", 255, INT64_MIN)); },
         Reply::text(200, ""), "PATCH", "/v1/modules/a1b2/registers", kJson, {},
         R"({"i":255,"v":-9223372036854775808})", "ok"},
        {"write_config", [](RestTest& t) {
             return shown(rest::write_config(t.client, t.base, t.tokens(), "a1b2", 7, 167772161)); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2/configs", kJson, {}, R"({"k":7,"v":167772161})", "ok"},
        {"write_config clear", [](RestTest& t) {
             return shown(rest::write_config(t.client, t.base, t.tokens(), "a1b2", 7, std::nullopt)); },
         Reply::text(204, ""), "PATCH", "/v1/modules/a1b2/configs", kJson, {}, R"({"k":7,"v":null})", "ok"},
        {"get_telemetry", [](RestTest& t) { return shown(rest::get_telemetry(t.client, t.base, t.tokens())); },
         Reply::json(200, telemetry), "GET", "/v1/telemetry/tcp", {}, {}, "", telemetry},
    });
    // clang-format on
}
}  // namespace
