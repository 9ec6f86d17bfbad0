// The operation mode, schedule and time zone endpoints on the wire.
#include <gtest/gtest.h>

#include "commons/qhub/rest/modes_schedules.hpp"
#include "commons/qhub/rest/tests/fixture.hpp"

namespace {

using namespace rest_tests;

TEST_F(RestTest, ModeScheduleAndTimezoneEndpointsSendTheirRequestsAndReadTheirReplies) {
    commons::logic_config::schedules::Schedule schedule{1, 0, "Heat", -5, {2}, {}};
    // clang-format off
    run({
        {"get_operation_modes", [](RestTest& t) { return shown(rest::get_operation_modes(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":1,"n":"Home"}])"), "GET", "/v1/modes", {}, {}, "", R"([{"i":1,"n":"Home"}])"},
        {"add_operation_mode", [](RestTest& t) { return shown(rest::add_operation_mode(t.client, t.base, t.tokens(), "Away")); },
         Reply::text(201, ""), "PUT", "/v1/modes", kJson, {}, R"({"n":"Away"})", "ok"},
        {"update_operation_mode", [](RestTest& t) {
             return shown(rest::update_operation_mode(t.client, t.base, t.tokens(), 1, "Out")); },
         Reply::text(204, ""), "PATCH", "/v1/modes", kJson, {}, R"({"i":1,"n":"Out"})", "ok"},
        {"delete_operation_mode", [](RestTest& t) { return shown(rest::delete_operation_mode(t.client, t.base, t.tokens(), 1)); },
         Reply::text(204, ""), "DELETE", "/v1/modes", kJson, {}, R"({"i":1})", "ok"},
        {"get_schedules", [](RestTest& t) { return shown(rest::get_schedules(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":1,"t":0,"n":"Heat","v":-5,"m":[],"e":[]}])"), "GET", "/v1/schedules", {}, {}, "",
         R"([{"i":1,"t":0,"n":"Heat","v":-5,"m":[],"e":[]}])"},
        {"add_schedule", [](RestTest& t) { return shown(rest::add_schedule(t.client, t.base, t.tokens(), 1, "On", -2)); },
         Reply::text(201, ""), "PUT", "/v1/schedules", kJson, {}, R"({"t":1,"n":"On","v":-2})", "ok"},
        {"update_schedule", [schedule](RestTest& t) { return shown(rest::update_schedule(t.client, t.base, t.tokens(), schedule)); },
         Reply::text(204, ""), "PATCH", "/v1/schedules", kJson, {}, R"({"i":1,"t":0,"n":"Heat","v":-5,"m":[2],"e":[]})", "ok"},
        {"delete_schedule", [](RestTest& t) { return shown(rest::delete_schedule(t.client, t.base, t.tokens(), 4)); },
         Reply::text(204, ""), "DELETE", "/v1/schedules", kJson, {}, R"({"i":4})", "ok"},
        {"get_timezones", [](RestTest& t) { return shown(rest::get_timezones(t.client, t.base, t.tokens())); },
         Reply::json(200, R"([{"i":1,"n":"Europe/Warsaw"}])"), "GET", "/v1/timezones", {}, {}, "",
         R"([{"i":1,"n":"Europe/Warsaw"}])"},
    });
    // clang-format on
}
}  // namespace
