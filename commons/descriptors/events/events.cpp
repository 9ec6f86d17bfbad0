/*
 * Ties four plain structs to JSON: each json_record() pairs key texts with the members they fill,
 * and each debug_text hands its struct to the generic printer. The records are function-local
 * statics, so each is built on first use, under the language's thread-safe initialisation, and the
 * returned reference stays valid until the process ends.
 */
#include "commons/descriptors/events/events.hpp"

namespace commons::descriptors::events {

using commons::json::field;
using commons::json::Record;

const Record<EventDataDescriptor>& EventDataDescriptor::json_record() {
    using D = EventDataDescriptor;
    static const Record<D> record("EventDataDescriptor",
                                  {field("id", &D::id), field("title", &D::title), field("desc", &D::desc)});
    return record;
}

const Record<EventDescriptor>& EventDescriptor::json_record() {
    using D = EventDescriptor;
    static const Record<D> record(
        "EventDescriptor", {field("code", &D::code), field("desc", &D::desc), field("data", &D::data)});
    return record;
}

const Record<EventGroupDescriptor>& EventGroupDescriptor::json_record() {
    using D = EventGroupDescriptor;
    static const Record<D> record("EventGroupDescriptor",
                                  {field("group", &D::group), field("events", &D::events)});
    return record;
}

const Record<EventsDictionary>& EventsDictionary::json_record() {
    using D = EventsDictionary;
    // "lang" and "groups" are also spelled out in the schema text of schema.cpp, so a key renamed
    // in these records must be renamed there too.
    static const Record<D> record("EventsDictionary", {field("lang", &D::lang), field("groups", &D::groups)});
    return record;
}

std::string debug_text(const EventDataDescriptor& d) { return commons::json::debug(d); }
std::string debug_text(const EventDescriptor& d) { return commons::json::debug(d); }
std::string debug_text(const EventGroupDescriptor& d) { return commons::json::debug(d); }
std::string debug_text(const EventsDictionary& d) { return commons::json::debug(d); }

}  // namespace commons::descriptors::events
