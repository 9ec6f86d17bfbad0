// Schedules and operation modes, read from the services' caches only.
#include <algorithm>
#include <ctime>
#include <vector>

#include "commons/qvm/ext/conventions.hpp"
#include "commons/qvm/ext/functions.hpp"

namespace commons::qvm::ext {

using commons::logic_config::schedules::Schedule;
using detail::arg;
using detail::has_args;
using detail::refuse;
using qulang::number::Number;

namespace {

// Refusals are logged here; the caller answers 313.
std::optional<Schedule> get_schedule_from_args(const char* name, std::uint8_t argc, qlng_value* args,
                                               void* user) {
    const std::string n(name);
    if (!has_args(argc, args, 1)) {
        refuse(kTarget, n + ": one argument required");
        return std::nullopt;
    }
    if (user == nullptr) {
        refuse(kTarget, n + ": usr argument is required");
        return std::nullopt;
    }
    auto number = qulang::value_as_number(arg(args, 0));
    if (!number) {
        refuse(kTarget, n + ": incorrect argument type");
        return std::nullopt;
    }
    if (!number->is_int()) {
        refuse(kTarget, n + ": schedule id must be an integer");
        return std::nullopt;
    }
    const auto id = static_cast<std::uint8_t>(number->as_int());
    const auto& ctx = *static_cast<ScheduleContext*>(user);
    auto found = ctx.schedules.get_schedule(id);
    if (!found) {
        QLOG_WARN(kTarget, "{}: error getting schedule for id {}: {}", n, id, found.error().message());
        return std::nullopt;
    }
    if (!*found) {
        QLOG_WARN(kTarget, "{}: schedule not found for id {}", n, id);
        return std::nullopt;
    }
    QLOG_DEBUG(kTarget, "{}: schedule found for id {}", n, id);
    return std::move(**found);
}

std::time_t now() { return std::time(nullptr); }

// The first mode of the list that is on, if any.
std::optional<std::uint8_t> first_mode_on(const Schedule& s, const OperationModeControl& modes) {
    for (const auto m : s.modes)
        if (modes.get_state(m)) return m;
    return std::nullopt;
}

const commons::logic_config::schedules::ScheduleEntry* applying_entry(const Schedule& s,
                                                                      const OperationModeControl& modes) {
    const auto mode = first_mode_on(s, modes);
    if (!mode) return nullptr;
    const auto sec = schedule::time_of_day(now());
    for (const auto& e : s.entries)
        if (e.mode == *mode && e.start <= sec && sec < e.end) return &e;
    return nullptr;
}

template <class Pick>
std::int32_t entry_function(const char* name, std::uint8_t argc, qlng_value* args, qlng_value* ret,
                            void* user, Pick pick) {
    return detail::guarded(kTarget, name, [&] {
        QLOG_INFO(kTarget, "{} called", name);
        if (ret == nullptr) return refuse(kTarget, std::string(name) + ": ret_val argument is required");
        const auto s = get_schedule_from_args(name, argc, args, user);
        if (!s) {
            qulang::value_set_number(ret, Number::Int(0));
            return kRefused;
        }
        const auto& ctx = *static_cast<ScheduleContext*>(user);
        qulang::value_set_number(ret, Number::Int(pick(*s, applying_entry(*s, ctx.modes))));
        return 0;
    });
}

std::int64_t wall_seconds(const std::tm& t) {
    std::tm copy = t;
    return static_cast<std::int64_t>(timegm(&copy));
}

long offset_at(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

// The instant of a local wall time (seconds on a UTC-like clock) after
// `after`: of two (an overlap) the earlier that is later than `after`; in a
// gap, the instant the gap ends.
std::optional<std::int64_t> resolve_local(std::int64_t wall, std::int64_t after) {
    // The offsets on either side cover every zone change of that day.
    const long before = offset_at(static_cast<std::time_t>(wall - 86400));
    const long later = offset_at(static_cast<std::time_t>(wall + 86400));
    std::optional<std::int64_t> best;
    bool exists = false;
    for (const long off : {before, later}) {
        const std::int64_t t = wall - off;
        if (offset_at(static_cast<std::time_t>(t)) != off) continue;
        exists = true;
        if (t > after && (!best || t < *best)) best = t;
    }
    if (exists) return best;
    std::int64_t lo = std::min(wall - before, wall - later);
    std::int64_t hi = std::max(wall - before, wall - later);
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (mid + offset_at(static_cast<std::time_t>(mid)) >= wall)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo > after) return lo;
    return std::nullopt;
}

}  // namespace

namespace schedule {

std::uint32_t time_of_day(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

std::int64_t next_activation(const Schedule& schedule, std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    const std::uint32_t sec =
        static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    std::tm midnight = local;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    const std::int64_t today = wall_seconds(midnight);
    std::vector<std::uint32_t> points;
    for (const auto& e : schedule.entries) {
        points.push_back(e.start);
        points.push_back(e.end);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    // Today's points after s, then tomorrow's, then tomorrow's midnight; a
    // wall time the zone already passed (the second run of an overlap) gives
    // way to the next.
    std::vector<std::int64_t> walls;
    for (const auto p : points)
        if (p > sec) walls.push_back(today + p);
    for (const auto p : points) walls.push_back(today + 86400 + p);
    walls.push_back(today + 86400);
    for (const auto wall : walls)
        if (const auto at = resolve_local(wall, static_cast<std::int64_t>(t))) return *at;
    return resolve_local(today + 2 * 86400, static_cast<std::int64_t>(t)).value_or(today + 2 * 86400);
}

std::int32_t get_entry_type(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    return entry_function(
        "schedule_get_entry_type", argc, args, ret, user,
        [](const Schedule&, const auto* e) -> std::int64_t { return e ? e->entry_type : 0; });
}

std::int32_t get_entry_value(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    return entry_function(
        "schedule_get_entry_value", argc, args, ret, user,
        [](const Schedule& s, const auto* e) -> std::int64_t { return e ? e->value : s.default_value; });
}

std::int32_t get_operation_mode(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    constexpr const char* kName = "schedule_get_operation_mode";
    return detail::guarded(kScheduleTarget, kName, [&] {
        QLOG_INFO(kScheduleTarget, "{} called", kName);
        if (ret == nullptr)
            return refuse(kScheduleTarget, std::string(kName) + ": ret_val argument is required");
        const auto s = get_schedule_from_args(kName, argc, args, user);
        if (!s) return kRefused;
        const auto mode = first_mode_on(*s, static_cast<ScheduleContext*>(user)->modes);
        qulang::value_set_number(ret, Number::Int(mode.value_or(0)));
        return 0;
    });
}

std::int32_t get_next_activation_ts(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    constexpr const char* kName = "schedule_get_next_activation_ts";
    return detail::guarded(kScheduleTarget, kName, [&] {
        QLOG_INFO(kScheduleTarget, "{} called", kName);
        if (ret == nullptr)
            return refuse(kScheduleTarget, std::string(kName) + ": ret_val argument is required");
        const auto s = get_schedule_from_args(kName, argc, args, user);
        if (!s) return kRefused;
        qulang::value_set_number(ret, Number::Int(next_activation(*s, now())));
        return 0;
    });
}

}  // namespace schedule

namespace operation_mode {

std::int32_t get_state(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    constexpr const char* T = kOperationModeTarget;
    return detail::guarded(T, "operation_mode_get_state", [&] {
        QLOG_DEBUG(T, "operation_mode_get_state called");
        if (!has_args(argc, args, 1)) return refuse(T, "operation_mode_get_state: one argument required");
        if (user == nullptr) return refuse(T, "operation_mode_get_state: usr argument is required");
        if (ret == nullptr) return refuse(T, "operation_mode_get_state: ret_val argument is required");
        auto n = qulang::value_as_number(arg(args, 0));
        if (!n) return refuse(T, "operation_mode_get_state: incorrect argument type");
        if (!n->is_int()) return refuse(T, "operation_mode_get_state: mode id must be an integer");
        const auto id = static_cast<std::uint8_t>(n->as_int());
        QLOG_DEBUG(T, "operation_mode_get_state called with mode id: {}", id);
        const bool state = static_cast<OperationModeControl*>(user)->get_state(id);
        qulang::value_set_number(ret, Number::Bool(state));
        QLOG_INFO(T, "operation_mode_get_state: mode id: {}, state: {}", id, state);
        return 0;
    });
}

std::int32_t set_state(std::uint8_t argc, qlng_value* args, qlng_value*, void* user) {
    constexpr const char* T = kOperationModeTarget;
    return detail::guarded(T, "operation_mode_set_state", [&] {
        QLOG_INFO(T, "operation_mode_set_state called");
        if (!has_args(argc, args, 2)) return refuse(T, "operation_mode_set_state: two arguments required");
        if (user == nullptr) return refuse(T, "operation_mode_set_state: usr argument is required");
        auto n = qulang::value_as_number(arg(args, 0));
        if (!n) return refuse(T, "operation_mode_set_state: incorrect first argument type");
        if (!n->is_int()) return refuse(T, "operation_mode_set_state: mode id must be an integer");
        auto s = qulang::value_as_number(arg(args, 1));
        if (!s) return refuse(T, "operation_mode_set_state: incorrect second argument type");
        const bool state = s->is_int()     ? s->as_int() != 0
                           : s->is_float() ? s->as_float() != 0.0
                                           : s->as_bool();
        const auto id = static_cast<std::uint8_t>(n->as_int());
        QLOG_DEBUG(T, "operation_mode_set_state called with mode id: {}, state: {}", id, state);
        // The service starts the mode's blocks on a task of its own: running
        // them here would wait for this run's lock.
        static_cast<OperationModeControl*>(user)->set_state(id, state);
        QLOG_INFO(T, "operation_mode_set_state: mode id: {}, state: {}", id, state);
        return 0;
    });
}

}  // namespace operation_mode

}  // namespace commons::qvm::ext
