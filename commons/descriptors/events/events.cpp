#include "commons/descriptors/events/events.hpp"

#include "commons/descriptors/block/debug_text.hpp"

namespace commons::descriptors::events {

using commons::json::field;
using commons::json::Record;
namespace debug = commons::descriptors::block::debug;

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
    static const Record<D> record("EventsDictionary", {field("lang", &D::lang), field("groups", &D::groups)});
    return record;
}

std::string debug_text(const EventDataDescriptor& d) {
    return debug::record(
        "EventDataDescriptor",
        {{"id", std::to_string(d.id)}, {"title", debug::quoted(d.title)}, {"desc", debug::quoted(d.desc)}});
}

std::string debug_text(const EventDescriptor& d) {
    return debug::record("EventDescriptor",
                         {{"code", std::to_string(d.code)},
                          {"desc", debug::quoted(d.desc)},
                          {"data", debug::optional(d.data, [](const std::vector<EventDataDescriptor>& l) {
                               return debug::list(l,
                                                  [](const EventDataDescriptor& x) { return debug_text(x); });
                           })}});
}

std::string debug_text(const EventGroupDescriptor& d) {
    return debug::record(
        "EventGroupDescriptor",
        {{"group", std::to_string(d.group)},
         {"events", debug::list(d.events, [](const EventDescriptor& e) { return debug_text(e); })}});
}

std::string debug_text(const EventsDictionary& d) {
    return debug::record(
        "EventsDictionary",
        {{"lang", debug::quoted(d.lang)},
         {"groups", debug::list(d.groups, [](const EventGroupDescriptor& g) { return debug_text(g); })}});
}

}  // namespace commons::descriptors::events
