// Field tables of the module records. "r" and "c" may be absent (empty) but
// never null; being the only defaulted fields, they are also the only ones an
// array may leave off at its end.
#include "commons/qhub/mbed/module.hpp"

namespace commons::qhub::mbed::module {

namespace json = commons::json;

// The order of the entries is the array form: [3,7] gives i = 3 and v = 7. In an object, {"i":4}
// and {"i":4,"v":null} both leave v empty. An array must still fill the slot, so [3,null] is read
// while [3] is refused for its length.
const json::Record<MbedModuleRegister>& MbedModuleRegister::json_record() {
    // A function-local static is built once, on the first call, even when threads race for it. The
    // tables below rely on the same rule to return a reference that outlives the call.
    static const json::Record<MbedModuleRegister> record("MbedModuleRegister",
                                                         {
                                                             json::field("i", &MbedModuleRegister::i),
                                                             json::field("v", &MbedModuleRegister::v),
                                                         });
    return record;
}

// Same shape as the register table except for the first key. An object written with "i" does not
// fit here, because "k" has no default to fall back on.
const json::Record<MbedModuleConfig>& MbedModuleConfig::json_record() {
    static const json::Record<MbedModuleConfig> record("MbedModuleConfig",
                                                       {
                                                           json::field("k", &MbedModuleConfig::k),
                                                           json::field("v", &MbedModuleConfig::v),
                                                       });
    return record;
}

// The string comes first, so ["Light",3] is read and [3,"Light"] fails on its first element.
// Swapping these two entries would still compile but would change which arrays are accepted.
const json::Record<MbedRegistryAlias>& MbedRegistryAlias::json_record() {
    static const json::Record<MbedRegistryAlias> record("MbedRegistryAlias",
                                                        {
                                                            json::field("n", &MbedRegistryAlias::n),
                                                            json::field("i", &MbedRegistryAlias::i),
                                                        });
    return record;
}

// Twelve slots, of which an array must fill the first ten, so lengths 10, 11 and 12 are read.
// Empty n and ra must be written there as null, to keep the later values in their places; an
// object may simply omit them. When several required keys are absent, the error names the one
// listed first here.
const json::Record<MbedModule>& MbedModule::json_record() {
    static const json::Record<MbedModule> record("MbedModule",
                                                 {
                                                     json::field("i", &MbedModule::i),
                                                     json::field("n", &MbedModule::n),
                                                     json::field("ra", &MbedModule::ra),
                                                     json::field("up", &MbedModule::up),
                                                     json::field("ls", &MbedModule::ls),
                                                     json::field("t", &MbedModule::t),
                                                     json::field("fw", &MbedModule::fw),
                                                     json::field("fwt", &MbedModule::fwt),
                                                     json::field("hw", &MbedModule::hw),
                                                     json::field("pd", &MbedModule::pd),
                                                     json::field("r", &MbedModule::r).or_default(),
                                                     json::field("c", &MbedModule::c).or_default(),
                                                 });
    return record;
}

// Four elements are enough: ["M1",5,6,2] leaves r empty. A fifth element must be a list, and a
// sixth is refused as trailing characters.
const json::Record<MbedRegistryUpdate>& MbedRegistryUpdate::json_record() {
    static const json::Record<MbedRegistryUpdate> record(
        "MbedRegistryUpdate", {
                                  json::field("i", &MbedRegistryUpdate::i),
                                  json::field("up", &MbedRegistryUpdate::up),
                                  json::field("ls", &MbedRegistryUpdate::ls),
                                  json::field("t", &MbedRegistryUpdate::t),
                                  json::field("r", &MbedRegistryUpdate::r).or_default(),
                              });
    return record;
}

// Differs from the register update only in its last entry. The array ["M1",5,6,2,[[3,1]]] fits
// both tables, so the caller has to know which record it is reading before it picks the type.
const json::Record<MbedConfigUpdate>& MbedConfigUpdate::json_record() {
    static const json::Record<MbedConfigUpdate> record(
        "MbedConfigUpdate", {
                                json::field("i", &MbedConfigUpdate::i),
                                json::field("up", &MbedConfigUpdate::up),
                                json::field("ls", &MbedConfigUpdate::ls),
                                json::field("t", &MbedConfigUpdate::t),
                                json::field("c", &MbedConfigUpdate::c).or_default(),
                            });
    return record;
}

// No entry has a default, so an array needs exactly three elements. An empty "n" is still a value:
// "n":"" is read, but leaving the key out fails. Here "i" comes before "n", the reverse of the
// alias table.
const json::Record<MbedRegisterNameUpdate>& MbedRegisterNameUpdate::json_record() {
    static const json::Record<MbedRegisterNameUpdate> record("MbedRegisterNameUpdate",
                                                             {
                                                                 json::field("m", &MbedRegisterNameUpdate::m),
                                                                 json::field("i", &MbedRegisterNameUpdate::i),
                                                                 json::field("n", &MbedRegisterNameUpdate::n),
                                                             });
    return record;
}

}  // namespace commons::qhub::mbed::module
