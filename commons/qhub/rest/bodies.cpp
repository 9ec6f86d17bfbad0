// Field tables of the hub endpoints' bodies.
#include "commons/qhub/rest/bodies.hpp"

namespace commons::qhub::rest::bodies {

namespace json = commons::json;
using json::field;

// The table is a function-local static: built once on the first call, even with several threads,
// and alive afterwards, so the returned reference stays valid. The order of the fields is the
// order of the keys.
#define QNLY_REQUEST(Type, Name, ...)                                                     \
    const json::Record<Type>& Type::json_record() {                                       \
        static const auto record = json::Record<Type>(Name, {__VA_ARGS__}).object_only(); \
        return record;                                                                    \
    }

namespace auth {
QNLY_REQUEST(Request, "Request", field("username", &Request::username),
             field("passwd", &Request::passwd).secret())
const json::Record<Resp>& Resp::json_record() {
    // Written out without the macro because object_only() must not apply: this record may also
    // come as an array, whose items are matched by position, so reordering the fields would change
    // what is read.
    static const auto record = json::Record<Resp>(
        "Resp", {field("token_type", &Resp::token_type), field("access_token", &Resp::access_token).secret(),
                 field("refresh_token", &Resp::refresh_token).secret()});
    return record;
}
}  // namespace auth

namespace module_set_properties {
QNLY_REQUEST(RegAlias, "RegAlias", field("i", &RegAlias::i), field("n", &RegAlias::n))
QNLY_REQUEST(Request, "Request", field("n", &Request::n), field("a", &Request::a))
Request Request::from(const ModuleProperties& properties) {
    // Both members start empty and one is filled. A label "x" gives {"n":"x"}; register 3 named
    // "pump" gives {"a":{"i":3,"n":"pump"}}.
    Request out;
    if (const auto* label = std::get_if<ModuleProperties::Label>(&properties.value)) {
        out.n = label->label;
    } else {
        // With two alternatives the variant must hold this one here; a third would make std::get
        // throw std::bad_variant_access.
        const auto& alias = std::get<ModuleProperties::RegisterAlias>(properties.value);
        out.a = RegAlias{alias.index, alias.name};
    }
    return out;
}
}  // namespace module_set_properties

namespace write_register {
QNLY_REQUEST(Request, "Request", field("i", &Request::i), field("v", &Request::v))
}
namespace write_config {
// With k 4 and no value the body is {"k":4,"v":null}; without null_when_absent() the key v would
// be left out.
QNLY_REQUEST(Request, "Request", field("k", &Request::k), field("v", &Request::v).null_when_absent())
}
namespace deploy_program {
QNLY_REQUEST(Program, "Program", field("mdata", &Program::mdata), field("source", &Program::source))
}
namespace upload_firmware {
// The image stays out of debug renderings: it is large and says nothing.
QNLY_REQUEST(Firmware, "Firmware", field("fw", &Firmware::fw).secret())
}  // namespace upload_firmware
namespace add_operation_mode {
QNLY_REQUEST(RequestData, "RequestData", field("n", &RequestData::n))
}
namespace update_operation_mode {
QNLY_REQUEST(RequestData, "RequestData", field("i", &RequestData::i), field("n", &RequestData::n))
}
namespace delete_operation_mode {
QNLY_REQUEST(RequestData, "RequestData", field("i", &RequestData::i))
}
namespace add_schedule {
QNLY_REQUEST(RequestData, "RequestData", field("t", &RequestData::t), field("n", &RequestData::n),
             field("v", &RequestData::v))
}
namespace delete_schedule {
QNLY_REQUEST(RequestData, "RequestData", field("i", &RequestData::i))
}

#undef QNLY_REQUEST

}  // namespace commons::qhub::rest::bodies
