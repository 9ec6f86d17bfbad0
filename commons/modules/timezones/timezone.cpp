/*
 * Maps the short JSON keys to the record's fields and reads whole lists through that table; debug
 * output uses the longer names instead.
 */
#include "commons/modules/timezones/timezone.hpp"

namespace commons::modules::timezones {

namespace json = commons::json;

const json::Record<Timezone>& Timezone::json_record() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const json::Record<Timezone> record("Timezone",
                                               {
                                                   json::field("i", &Timezone::id).debug_as("id"),
                                                   json::field("n", &Timezone::name).debug_as("name"),
                                               });
    return record;
}

commons::error::Result<std::vector<Timezone>> read_timezones(std::string_view body) {
    return json::read_text<std::vector<Timezone>>(body);
}

}  // namespace commons::modules::timezones
