/*
 * Checks how a schedule is turned into its next activation time and how scripts read the entry
 * that applies now. The first part calls the calculation directly with fixed instants in two time
 * zones, including both clock changes of a year. The second part puts schedules and mode states
 * into a World and lets a script compare what the schedule functions return, with the run's return
 * code as the verdict.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commons/logger/log.hpp"
#include "commons/qvm/ext/functions.hpp"
#include "commons/qvm/ext/tests/fixture.hpp"
#include "testkit/support/env_scope.hpp"

namespace commons::qvm::ext::testing {
namespace {

using commons::logger::Capture;
using commons::logger::Level;
using commons::logic_config::schedules::Schedule;
using commons::logic_config::schedules::ScheduleEntry;

// `st` and `et` count seconds from local midnight, so 28800 is 08:00 and 86400 is the end of the
// day. Type and value matter only to the tests that read entries from a script.
ScheduleEntry entry(std::uint8_t mode, std::uint32_t st, std::uint32_t et, std::uint32_t type = 0,
                    std::int32_t value = 0) {
    ScheduleEntry e;
    e.mode = mode;
    e.start = st;
    e.end = et;
    e.entry_type = type;
    e.value = value;
    return e;
}

// Takes the calendar month from 1 and the full year, while tm counts months from 0 and years from
// 1900. timegm reads the fields as UTC whatever TZ says, so the instants in the table do not move
// with the zone under test.
std::time_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

TEST(NextActivation, TableInTwoZones) {
    Schedule day;
    day.entries = {entry(1, 28800, 64800)};  // 08:00 to 18:00
    Schedule two;
    // Unsorted on purpose of the table: 02:00 and 02:30 occur twice and one entry ends before it
    // starts. Both starts and ends count as points, from either mode, since the calculation is
    // given no mode states.
    two.entries = {entry(1, 3600, 7200), entry(2, 9000, 7200),
                   entry(2, 9000, 10800)};  // 01:00 02:00 02:30 03:00
    Schedule empty;
    struct Case {
        const char* tz;
        const char* what;
        const Schedule* schedule;
        std::time_t now;
        std::time_t expected;
    };
    // Both instants are UTC, even in the Warsaw rows. In summer 08:00 UTC is 10:00 local, so the
    // next point, 18:00 local, is 16:00 UTC. In the second run of the autumn overlap 01:10 UTC is
    // 02:10 local at +01:00, and the coming 02:30 is 01:30 UTC.
    const Case cases[] = {
        {"UTC", "before the end: today's 18:00", &day, utc(2026, 6, 1, 10, 0), utc(2026, 6, 1, 18, 0)},
        {"UTC", "after the last: tomorrow's first", &day, utc(2026, 6, 1, 19, 0), utc(2026, 6, 2, 8, 0)},
        {"UTC", "exactly at st: the next point", &day, utc(2026, 6, 1, 8, 0), utc(2026, 6, 1, 18, 0)},
        {"UTC", "exactly at the last: tomorrow", &day, utc(2026, 6, 1, 18, 0), utc(2026, 6, 2, 8, 0)},
        {"UTC", "no entries: tomorrow's midnight", &empty, utc(2026, 6, 1, 10, 0), utc(2026, 6, 2, 0, 0)},
        {"Europe/Warsaw", "summer, 10:00 local", &day, utc(2026, 6, 1, 8, 0), utc(2026, 6, 1, 16, 0)},
        {"Europe/Warsaw", "winter, 19:00 local", &day, utc(2026, 1, 10, 18, 0), utc(2026, 1, 11, 7, 0)},
        {"Europe/Warsaw", "no entries: midnight", &empty, utc(2026, 1, 10, 18, 0), utc(2026, 1, 10, 23, 0)},
        // 2026-03-29: 02:00 local becomes 03:00. Midnight is still +01:00.
        {"Europe/Warsaw", "into the spring gap: when the gap ends", &two, utc(2026, 3, 29, 0, 30),
         utc(2026, 3, 29, 1, 0)},
        {"Europe/Warsaw", "across the spring change", &day, utc(2026, 3, 28, 20, 0), utc(2026, 3, 29, 6, 0)},
        // 2026-10-25: 03:00 local becomes 02:00 again; 02:30 comes twice.
        {"Europe/Warsaw", "02:00 in the autumn overlap: the earlier", &two, utc(2026, 10, 24, 23, 30),
         utc(2026, 10, 25, 0, 0)},
        {"Europe/Warsaw", "02:30 in the autumn overlap: the earlier", &two, utc(2026, 10, 25, 0, 10),
         utc(2026, 10, 25, 0, 30)},
        // 02:10 for the second time: the first 02:30 has passed, the second not.
        {"Europe/Warsaw", "second run of the overlap: the later", &two, utc(2026, 10, 25, 1, 10),
         utc(2026, 10, 25, 1, 30)},
        {"Europe/Warsaw", "after the autumn change", &day, utc(2026, 10, 25, 3, 0), utc(2026, 10, 25, 7, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + ": " + c.what);
        // The zone has to be in place before the call, as the calculation works in local time.
        testkit::support::EnvScope zone("TZ", c.tz);
        EXPECT_EQ(schedule::next_activation(*c.schedule, c.now), c.expected);
    }
}

TEST(ScheduleFunctions, TheFirstModeOnDecides) {
    World w;
    Schedule s;
    s.id = 3;
    s.default_value = 21;
    s.modes = {5, 6};
    // Both modes' entries cover the whole day, except that mode 5 has none
    // in the second test.
    s.entries = {entry(5, 0, 86400, 11, 5), entry(6, 0, 86400, 12, 6), entry(6, 10, 10, 13, 7)};
    w.schedules.cache[3] = s;
    w.modes.states = {{5, true}, {6, true}};
    // 259 is 256 + 3 and has to find schedule 3: only the low eight bits of the id count. The
    // script reaches std::test() just when a value differs from the expected one.
    const std::string checks =
        "t = schedule::get_entry_type(259)\nv = schedule::get_entry_value(3)\nm = "
        "schedule::get_operation_mode(3)\n";
    EXPECT_EQ(w.run(checks + "if (t != 11 or v != 5 or m != 5) {\n  std::test()\n}\n"), 0);
    // Mode 5 on but without entries: nothing applies, though mode 6's would.
    w.schedules.cache[3].entries.erase(w.schedules.cache[3].entries.begin());
    EXPECT_EQ(w.run(checks + "if (t != 0 or v != 21 or m != 5) {\n  std::test()\n}\n"), 0);
    // With no mode on, the mode reads 0 and the value falls back to the default of 21.
    w.modes.states = {};
    EXPECT_EQ(w.run(checks + "if (t != 0 or v != 21 or m != 0) {\n  std::test()\n}\n"), 0);
}

TEST(ScheduleFunctions, AMissingScheduleIsRefusedWithAWarning) {
    World w;
    Capture capture;
    EXPECT_EQ(w.run("x = schedule::get_entry_type(4)\n"), 313);
    // Searches the captured entries for the warning instead of expecting it to be the only one,
    // since this capture is not limited to errors.
    bool warned = false;
    for (const auto& e : capture.entries())
        if (e.level == Level::Warn && e.target == "commons::qvm::ext" &&
            e.message == "schedule_get_entry_type: schedule not found for id 4")
            warned = true;
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace commons::qvm::ext::testing
