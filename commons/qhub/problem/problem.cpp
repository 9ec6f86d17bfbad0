/*
 * Turns problem documents into JSON text, error values and debug text, and reads them back. A
 * single record table drives these conversions, with custom steps for the instance number and for
 * members outside the fixed set. Those members are kept as an ordered list of key and value pairs,
 * and both reading and add_code go through one helper that keeps keys unique. Instance numbers are
 * checked on reading, before they become enum values.
 */
#include "commons/qhub/problem/problem.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace commons::qhub::problem {

namespace cj = commons::json;

namespace {

// Ordered by enum value, starting at 1: Module is 5 and sits at index 4. A new instance needs its
// name at the matching place and a wider range in problem_instance_from_byte.
constexpr std::array<std::string_view, 10> kInstanceNames = {
    "Auth", "Token", "Endpoint", "Qulang", "Module", "KVStore", "QBus", "IAAM", "Generic", "Firmware",
};

// Must list the same keys as the field table in json_record, because writing uses it to hold back
// extensions with these names.
constexpr std::array<std::string_view, 5> kFixedKeys = {"type", "title", "status", "detail", "instance"};

bool is_fixed_key(std::string_view key) {
    return std::find(kFixedKeys.begin(), kFixedKeys.end(), key) != kFixedKeys.end();
}

// Two checks in turn: the number must fit a byte, then lie in 1 to 10. The second error is rebuilt
// with the JSON value and context, which the plain range check does not have.
cj::Result<ProblemInstance> read_instance(const cj::Value& v, const cj::Context& c) {
    auto byte = cj::Reader<std::uint8_t>::read(v, c);
    if (!byte) return std::unexpected(std::move(byte).error());
    auto instance = problem_instance_from_byte(*byte);
    if (!instance) return std::unexpected(cj::custom(v, c, instance.error().message()));
    return instance;
}

// Replaces in place, so order is kept: with a=1 and b=2 held, setting a to 3 gives a=3, b=2. A new
// key goes to the end. The search is linear.
void set_extension(ProblemDetails& p, std::string key, cj::Value value) {
    for (auto& [k, v] : p.extensions) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    p.extensions.emplace_back(std::move(key), std::move(value));
}

}  // namespace

commons::error::Result<ProblemInstance> problem_instance_from_byte(std::uint8_t byte) {
    // Guards the cast below: 0 and 11 are refused, so a returned value is always a named
    // enumerator.
    if (byte < 1 || byte > 10)
        return commons::error::fail(fmt::format("Invalid ProblemInstance value: {}", byte));
    return static_cast<ProblemInstance>(byte);
}

std::string_view instance_name(ProblemInstance instance) {
    const auto n = static_cast<std::size_t>(instance);
    // An enum variable can hold a number without a name, for instance through a cast. The test
    // keeps 0 from wrapping round in n - 1 and larger numbers from reading past the array.
    if (n < 1 || n > kInstanceNames.size()) return "Unknown";
    return kInstanceNames[n - 1];
}

// Title and detail are left absent, so they are written as null until a caller fills them.
ProblemDetails ProblemDetails::new_(std::uint16_t status) {
    ProblemDetails p;
    p.type_ = "about:blank";
    p.status = status;
    p.instance = ProblemInstance::Generic;
    return p;
}

// Returns the same object so that calls can be chained.
ProblemDetails& ProblemDetails::add_code(std::uint32_t code) {
    set_extension(*this, "code", cj::Value::from_u64(code));
    return *this;
}

// The pointer leads into the extensions vector, so adding an extension or destroying the document
// can leave it dangling. An absent key gives nullptr.
const cj::Value* ProblemDetails::extension(std::string_view key) const {
    for (const auto& [k, v] : extensions)
        if (k == key) return &v;
    return nullptr;
}

std::string ProblemDetails::debug() const { return cj::debug(*this); }

// One table reads, writes and shows the document: "title" and "detail" are
// always written (null when absent), "instance" as its number, then the
// extensions in their order.
const cj::Record<ProblemDetails>& ProblemDetails::json_record() {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const auto record =
        cj::Record<ProblemDetails>(
            "ProblemDetails",
            {
                cj::field("type", &ProblemDetails::type_).debug_as("type_"),
                cj::field("title", &ProblemDetails::title).null_when_absent(),
                cj::field("status", &ProblemDetails::status),
                cj::field("detail", &ProblemDetails::detail).null_when_absent(),
                cj::field("instance", &ProblemDetails::instance)
                    .with(read_instance)
                    .write_with([](const ProblemInstance& i) {
                        // Writes the same number that read_instance accepts, so Module goes out as
                        // 5 and comes back as Module.
                        return cj::Value::from_u64(static_cast<std::uint8_t>(i));
                    })
                    .debug_with([](const ProblemInstance& i) { return std::string(instance_name(i)); }),
            })
            .rest([](ProblemDetails& p, const cj::Member& m, const cj::Context&) -> cj::Result<void> {
                set_extension(p, m.key, m.value);
                return {};
            })
            // An extension never overwrites one of the document's own members.
            .write_rest([](const ProblemDetails& p, std::vector<cj::Member>& out) {
                // The vector is public, so a caller can put a fixed key such as "status" into it;
                // it is left out here to keep that key from appearing twice.
                for (const auto& [key, value] : p.extensions)
                    if (!is_fixed_key(key)) out.push_back(cj::Member{key, value, {}});
            })
            .debug_rest("extensions", [](const ProblemDetails& p) {
                // Unlike writing, this shows the extensions unfiltered. An empty list gives {},
                // and a code of 7 gives {"code": 7}.
                std::string ext = "{";
                for (std::size_t i = 0; i < p.extensions.size(); ++i) {
                    if (i > 0) ext += ", ";
                    ext +=
                        cj::debug_quoted(p.extensions[i].first) + ": " + cj::compact(p.extensions[i].second);
                }
                return ext + "}";
            });
    return record;
}

std::string to_json_text(const ProblemDetails& p) { return cj::write_text(p); }

commons::error::Error into_error(const ProblemDetails& p) {
    return commons::error::Error::problem({cj::write(p), p.debug()});
}

commons::error::Result<ProblemDetails> read_problem(std::string_view text) {
    return cj::read_text<ProblemDetails>(text);
}

}  // namespace commons::qhub::problem
