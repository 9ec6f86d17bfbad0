#include "commons/qhub/problem/problem.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "commons/json/write.hpp"

namespace commons::qhub::problem {

namespace cj = commons::json;

namespace {

constexpr std::array<std::string_view, 10> kInstanceNames = {
    "Auth", "Token", "Endpoint", "Qulang", "Module", "KVStore", "QBus", "IAAM", "Generic", "Firmware",
};

constexpr std::array<std::string_view, 5> kFixedKeys = {"type", "title", "status", "detail", "instance"};

bool is_fixed_key(std::string_view key) {
    return std::find(kFixedKeys.begin(), kFixedKeys.end(), key) != kFixedKeys.end();
}

cj::Result<ProblemInstance> read_instance(const cj::Value& v, const cj::Context& c) {
    auto byte = cj::Reader<std::uint8_t>::read(v, c);
    if (!byte) return std::unexpected(std::move(byte).error());
    auto instance = problem_instance_from_byte(*byte);
    if (!instance) return std::unexpected(cj::custom(v, c, instance.error().message()));
    return instance;
}

void set_extension(ProblemDetails& p, std::string key, cj::Value value) {
    for (auto& [k, v] : p.extensions) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    p.extensions.emplace_back(std::move(key), std::move(value));
}

std::string debug_text(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_optional(const std::optional<std::string>& s) {
    return s ? "Some(" + debug_text(*s) + ")" : "None";
}

}  // namespace

commons::error::Result<ProblemInstance> problem_instance_from_byte(std::uint8_t byte) {
    if (byte < 1 || byte > 10) return commons::error::fail(fmt::format("Invalid ProblemInstance value: {}", byte));
    return static_cast<ProblemInstance>(byte);
}

std::string_view instance_name(ProblemInstance instance) {
    const auto n = static_cast<std::size_t>(instance);
    if (n < 1 || n > kInstanceNames.size()) return "Unknown";
    return kInstanceNames[n - 1];
}

ProblemDetails ProblemDetails::new_(std::uint16_t status) {
    ProblemDetails p;
    p.type_ = "about:blank";
    p.status = status;
    p.instance = ProblemInstance::Generic;
    return p;
}

ProblemDetails& ProblemDetails::add_code(std::uint32_t code) {
    set_extension(*this, "code", cj::Value::from_u64(code));
    return *this;
}

const cj::Value* ProblemDetails::extension(std::string_view key) const {
    for (const auto& [k, v] : extensions)
        if (k == key) return &v;
    return nullptr;
}

std::string ProblemDetails::debug() const {
    std::string ext = "{";
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0) ext += ", ";
        ext += debug_text(extensions[i].first) + ": " + cj::to_compact(cj::to_json(extensions[i].second));
    }
    ext += "}";
    return fmt::format("ProblemDetails {{ type_: {}, title: {}, status: {}, detail: {}, instance: {}, extensions: {} }}",
                       debug_text(type_), debug_optional(title), status, debug_optional(detail),
                       instance_name(instance), ext);
}

const cj::Record<ProblemDetails>& ProblemDetails::json_record() {
    static const auto record =
        cj::Record<ProblemDetails>("ProblemDetails",
                                   {
                                       cj::field("type", &ProblemDetails::type_),
                                       cj::field("title", &ProblemDetails::title),
                                       cj::field("status", &ProblemDetails::status),
                                       cj::field("detail", &ProblemDetails::detail),
                                       cj::field("instance", &ProblemDetails::instance).with(read_instance),
                                   })
            .rest([](ProblemDetails& p, const cj::Member& m, const cj::Context&) -> cj::Result<void> {
                set_extension(p, m.key, m.value);
                return {};
            });
    return record;
}

nlohmann::ordered_json to_json(const ProblemDetails& p) {
    cj::Json j = cj::Json::object();
    j["type"] = p.type_;
    j["title"] = cj::or_null(p.title);
    j["status"] = p.status;
    j["detail"] = cj::or_null(p.detail);
    j["instance"] = static_cast<std::uint8_t>(p.instance);
    // An extension never overwrites one of the document's own members.
    for (const auto& [key, value] : p.extensions)
        if (!is_fixed_key(key)) j[key] = cj::to_json(value);
    return j;
}

std::string to_json_text(const ProblemDetails& p) { return cj::to_compact(to_json(p)); }

commons::error::Error into_error(const ProblemDetails& p) {
    return commons::error::Error::problem({cj::from_json(to_json(p)), p.debug()});
}

commons::error::Result<ProblemDetails> read_problem(std::string_view text) {
    return cj::read_text<ProblemDetails>(text);
}

}  // namespace commons::qhub::problem
