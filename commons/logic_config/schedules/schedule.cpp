/*
 * Ties the hub's short JSON keys to the members of schedules and their entries. Each type has one
 * record, and read_schedules reaches both through the vector type it asks for: a schedule's "e"
 * list is read with the entry record. The same key can mean different things in the two: "m" is
 * one mode in an entry but a list in a schedule.
 */
#include "commons/logic_config/schedules/schedule.hpp"

namespace commons::logic_config::schedules {

namespace json = commons::json;

const json::Record<ScheduleEntry>& ScheduleEntry::json_record() {
    // Built on the first call, safely even from several threads, and then shared, so the returned
    // reference stays valid.
    static const json::Record<ScheduleEntry> record(
        "ScheduleEntry",
        {
            json::field("i", &ScheduleEntry::id).debug_as("id"),
            json::field("m", &ScheduleEntry::mode).debug_as("mode"),
            json::field("st", &ScheduleEntry::start).debug_as("start"),
            json::field("et", &ScheduleEntry::end).debug_as("end"),
            json::field("a", &ScheduleEntry::activation_required).debug_as("activation_required"),
            json::field("t", &ScheduleEntry::entry_type).debug_as("entry_type"),
            json::field("v", &ScheduleEntry::value).debug_as("value"),
        });
    return record;
}

const json::Record<Schedule>& Schedule::json_record() {
    // Only "m" and "e" have a default: a schedule without them reads as one with empty lists.
    static const json::Record<Schedule> record(
        "Schedule", {
                        json::field("i", &Schedule::id).debug_as("id"),
                        json::field("t", &Schedule::type).debug_as("type"),
                        json::field("n", &Schedule::name).debug_as("name"),
                        json::field("v", &Schedule::default_value).debug_as("default_value"),
                        json::field("m", &Schedule::modes).or_default().debug_as("modes"),
                        json::field("e", &Schedule::entries).or_default().debug_as("entries"),
                    });
    return record;
}

commons::error::Result<std::vector<Schedule>> read_schedules(std::string_view body) {
    return json::read_text<std::vector<Schedule>>(body);
}

}  // namespace commons::logic_config::schedules
