// Field tables of the incident records; written only, never read from the UI.
#include "desktop/events/control/events_control.hpp"

namespace qnly::events::descriptor {

namespace json = commons::json;

// Tells the JSON layer which members of the two incident records are written and under which keys.
// Each table is a function-local static, built on the first call and handed out by reference
// afterwards; C++ makes that first construction safe between threads.
const json::Record<IncidentData>& IncidentData::json_record() {
    static const json::Record<IncidentData> record("IncidentData", {
                                                                       json::field("title", &IncidentData::title),
                                                                       json::field("description",
                                                                                   &IncidentData::description),
                                                                       json::field("value", &IncidentData::value),
                                                                   });
    return record;
}

// The order of the fields is the order of the keys in the output, which the tests compare as exact
// text. data is an optional: nullopt leaves the key out, while an empty vector is written as
// "data":[].
const json::Record<Incident>& Incident::json_record() {
    static const json::Record<Incident> record("Incident", {
                                                               json::field("date", &Incident::date),
                                                               json::field("severity", &Incident::severity),
                                                               json::field("module", &Incident::module),
                                                               json::field("description", &Incident::description),
                                                               json::field("counter", &Incident::counter),
                                                               json::field("data", &Incident::data),
                                                           });
    return record;
}

}  // namespace qnly::events::descriptor
