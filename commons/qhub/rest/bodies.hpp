// Request and reply bodies of the hub endpoints outside identity management
// (those live beside the identity records). Bodies are objects with their keys
// in the fixed order; an optional value not given is left out unless the
// table says null. Secrets never appear in a debug rendering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "commons/json/record.hpp"
#include "commons/logic/program/program.hpp"

namespace commons::qhub {

// What `module_set_properties` changes: the module's label, or the name of
// one register. Exactly one of the two is ever sent.
struct ModuleProperties {
    struct Label {
        std::string label;
    };
    struct RegisterAlias {
        std::uint32_t index = 0;
        std::string name;
    };
    std::variant<Label, RegisterAlias> value;

    static ModuleProperties label(std::string label) { return {Label{std::move(label)}}; }
    static ModuleProperties alias(std::uint32_t index, std::string name) {
        return {RegisterAlias{index, std::move(name)}};
    }
};

}  // namespace commons::qhub

// Records sit in a namespace of their own: the operations that send them
// carry the same names.
namespace commons::qhub::rest::bodies {

namespace auth {
struct Request {
    std::string username;
    std::string passwd;
    static const commons::json::Record<Request>& json_record();
};
// All three required; also read from an array of the three texts.
struct Resp {
    std::string token_type;
    std::string access_token;
    std::string refresh_token;
    static const commons::json::Record<Resp>& json_record();
};
}  // namespace auth

namespace module_set_properties {
struct RegAlias {
    std::uint32_t i = 0;
    std::string n;
    static const commons::json::Record<RegAlias>& json_record();
};
struct Request {
    std::optional<std::string> n;
    std::optional<RegAlias> a;
    static Request from(const ModuleProperties& properties);
    static const commons::json::Record<Request>& json_record();
};
}  // namespace module_set_properties

namespace write_register {
struct Request {
    std::uint8_t i = 0;
    std::int64_t v = 0;
    static const commons::json::Record<Request>& json_record();
};
}  // namespace write_register

namespace write_config {
struct Request {
    std::uint8_t k = 0;
    std::optional<std::int64_t> v;  // always written; null clears the entry
    static const commons::json::Record<Request>& json_record();
};
}  // namespace write_config

namespace deploy_program {
struct Program {
    commons::logic::program::LogicProgram mdata;
    std::string source;
    static const commons::json::Record<Program>& json_record();
};
}  // namespace deploy_program

namespace upload_firmware {
struct Firmware {
    std::string fw;  // base64, standard alphabet, padded
    static const commons::json::Record<Firmware>& json_record();
};
}  // namespace upload_firmware

namespace add_operation_mode {
struct RequestData {
    std::string n;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace add_operation_mode

namespace update_operation_mode {
struct RequestData {
    std::uint8_t i = 0;
    std::string n;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace update_operation_mode

namespace delete_operation_mode {
struct RequestData {
    std::uint8_t i = 0;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace delete_operation_mode

namespace add_schedule {
struct RequestData {
    std::uint8_t t = 0;
    std::string n;
    std::int32_t v = 0;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace add_schedule

namespace delete_schedule {
struct RequestData {
    std::uint8_t i = 0;
    static const commons::json::Record<RequestData>& json_record();
};
}  // namespace delete_schedule

}  // namespace commons::qhub::rest::bodies
