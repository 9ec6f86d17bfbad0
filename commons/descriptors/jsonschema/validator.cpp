/*
 * Turns a JSON Schema document into a tree of Nodes once, then walks that tree beside each
 * instance. Validator::compile works through compile_node and compile_object, which call each
 * other for nested schemas and stop at the first malformed keyword. Validator::validate runs
 * check, which carries on after a failure and appends to one shared vector. Both passes extend a
 * JSON Pointer as they descend, so a message can name its place in the schema or in the instance.
 */
#include "commons/descriptors/jsonschema/validator.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace commons::descriptors::jsonschema {

using commons::json::Kind;
using commons::json::Member;
using Json = commons::json::Value;

namespace {

// One bit per type name lets a list of types fold into a single mask: ["string", "null"] becomes
// 32 | 1 = 33, and a value passes when it shares a bit with it.
enum TypeBit : unsigned {
    kNull = 1u << 0,
    kBoolean = 1u << 1,
    kObject = 1u << 2,
    kArray = 1u << 3,
    kNumber = 1u << 4,
    kString = 1u << 5,
    kInteger = 1u << 6,
};

struct TypeName {
    std::string_view name;
    unsigned bit;
};

constexpr TypeName kTypeNames[] = {
    {"null", kNull},     {"boolean", kBoolean}, {"object", kObject},   {"array", kArray},
    {"number", kNumber}, {"string", kString},   {"integer", kInteger},
};

// Names the instance's side of a type message. A Float is called "number" even when its fraction
// is zero; 7.5 against "integer" reads "number is not of type integer".
std::string_view kind_name(const Json& v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Object: return "object";
        case Kind::Array: return "array";
        case Kind::String: return "string";
        case Kind::Unsigned:
        case Kind::Signed: return "integer";
        case Kind::Float: return "number";
    }
    return "unknown";
}

// The finite test is needed because floor of infinity equals infinity, which would otherwise count
// as whole.
bool whole(double d) { return std::isfinite(d) && std::floor(d) == d; }

bool matches_type(const Json& v, unsigned mask) {
    switch (v.kind()) {
        case Kind::Null: return mask & kNull;
        case Kind::Bool: return mask & kBoolean;
        case Kind::Object: return mask & kObject;
        case Kind::Array: return mask & kArray;
        case Kind::String: return mask & kString;
        case Kind::Unsigned:
        // An integer satisfies "number" as well as "integer", so either bit will do.
        case Kind::Signed: return mask & (kNumber | kInteger);
        // Draft-07: a number with a zero fraction is an integer (7.0).
        case Kind::Float: return (mask & kNumber) || ((mask & kInteger) && whole(v.as_f64()));
    }
    return false;
}

template <class T>
int cmp(T x, T y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Exact for any two integers; Signed holds only negative values.
int compare_numbers(const Json& a, const Json& b) {
    if (a.kind() == Kind::Unsigned && b.kind() == Kind::Unsigned) return cmp(a.as_u64(), b.as_u64());
    if (a.kind() == Kind::Signed && b.kind() == Kind::Signed) return cmp(a.as_i64(), b.as_i64());
    // The kinds differ here, so one value is negative and the other is not, and the sign alone
    // decides. -1 against 18446744073709551615 gives -1 without a conversion that could wrap.
    if (a.is_integer() && b.is_integer()) return a.kind() == Kind::Signed ? -1 : 1;
    // x86-64 long double holds every 64-bit integer exactly.
    auto wide = [](const Json& v) -> long double {
        switch (v.kind()) {
            case Kind::Unsigned: return static_cast<long double>(v.as_u64());
            case Kind::Signed: return static_cast<long double>(v.as_i64());
            default: return v.as_f64();
        }
    };
    // Plain double would lose the low bits of large integers: 9007199254740993 would round to
    // 9007199254740992.0 and compare equal, while here it comes out greater.
    return cmp(wide(a), wide(b));
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the first bytes of
// characters. "°C" takes three bytes and counts as 2. The text is not checked for being valid
// UTF-8.
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string number_text(const Json& v) {
    switch (v.kind()) {
        case Kind::Unsigned: return fmt::format("{}", v.as_u64());
        case Kind::Signed: return fmt::format("{}", v.as_i64());
        default: return fmt::format("{}", v.as_f64());
    }
}

// The members that count: for a repeated key, only its last occurrence.
template <class F>
void for_each_effective(const Json& object, F&& f) {
    // Visits members in the order of their last occurrences: {"a":1,"b":2,"a":3} gives b = 2, then
    // a = 3. The search for a later key makes this quadratic in the number of members.
    const auto& ms = object.members();
    for (std::size_t i = 0; i < ms.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < ms.size() && !later; ++j) later = ms[j].key == ms[i].key;
        if (!later) f(ms[i]);
    }
}

std::size_t effective_size(const Json& object) {
    std::size_t n = 0;
    for_each_effective(object, [&](const Member&) { ++n; });
    return n;
}

// Short schema-side text for messages (enum lists come from our own schemas).
std::string brief(const Json& v) {
    // Arrays and objects are only named, not printed, which keeps an enum message short.
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.as_bool() ? "true" : "false";
        case Kind::String: return "\"" + v.as_string() + "\"";
        case Kind::Array: return "array";
        case Kind::Object: return "object";
        default: return number_text(v);
    }
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
    // Numbers come before the kind test because 1 and 1.0 have different kinds and must still be
    // equal.
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Null: return true;
        case Kind::Bool: return a.as_bool() == b.as_bool();
        case Kind::String: return a.as_string() == b.as_string();
        case Kind::Array: {
            if (a.items().size() != b.items().size()) return false;
            for (std::size_t i = 0; i < a.items().size(); ++i)
                if (!json_equal(a.items()[i], b.items()[i])) return false;
            return true;
        }
        case Kind::Object: {
            // Equal sizes are what make the one-way search below sufficient: without this test
            // {"a":1} would equal {"a":1,"b":2}, as every member of the first is found in the
            // second.
            if (effective_size(a) != effective_size(b)) return false;
            bool same = true;
            for_each_effective(a, [&](const Member& m) {
                const Json* other = b.find(m.key);
                // The visitor cannot stop early, so once same is false the short circuit skips the
                // remaining comparisons.
                same = same && other != nullptr && json_equal(m.value, *other);
            });
            return same;
        }
        default: return false;
    }
}

// Each character is escaped once in a single pass, so the "~" of a fresh "~1" is not escaped
// again: "a/b~c" becomes "a~1b~0c".
std::string pointer_token(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// This list is separate from the lookups in compile_object, so a keyword added there has to be
// added here by hand.
const std::vector<std::string_view>& supported_keywords() {
    static const std::vector<std::string_view> k = {"type", "properties", "required",    "items",
                                                    "enum", "maxLength",  "uniqueItems", "exclusiveMinimum"};
    return k;
}

// compile_object looks up none of these, so their values go unchecked: a "title" that is a number
// is accepted.
const std::vector<std::string_view>& annotation_keywords() {
    static const std::vector<std::string_view> k = {"$schema",     "$id",     "title",
                                                    "description", "default", "$comment"};
    return k;
}

// One compiled schema. An empty optional or a null items pointer means that the keyword was not
// given, and check then skips it. Children are owned by their parent, and the keyword values are
// held in the node itself, so the tree does not point back into the schema document.
struct Validator::Node {
    std::optional<bool> constant;  // a boolean schema: true admits all, false nothing
    std::optional<unsigned> types;
    std::string type_text;  // "string", or "string or null"
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> properties;
    std::vector<std::string> required;
    std::unique_ptr<Node> items;                   // single form
    std::vector<std::unique_ptr<Node>> item_list;  // array form
    bool items_is_list = false;
    std::optional<std::vector<Json>> enum_values;
    std::optional<std::uint64_t> max_length;
    std::optional<Json> exclusive_minimum;
    bool unique_items = false;
};

namespace {

using Node = Validator::Node;
using commons::error::Result;

std::unexpected<commons::error::InternalError> schema_error(const std::string& at, std::string_view what) {
    return commons::error::fail(fmt::format("invalid schema at \"{}\": {}", at, what));
}

// Declared ahead because compile_object and compile_node call each other.
Result<std::unique_ptr<Node>> compile_node(const Json& s, const std::string& at);

// Looks up one keyword after another and ignores keys it does not know, without an error, so an
// unsupported keyword in a schema constrains nothing. The path in at is the schema's own location,
// not the instance's.
Result<std::unique_ptr<Node>> compile_object(const Json& s, const std::string& at) {
    auto node = std::make_unique<Node>();
    if (const Json* t = s.find("type")) {
        unsigned mask = 0;
        std::vector<std::string_view> names;
        // Returns false for a value that is not a string, for an unknown name and for a name
        // already in the mask, so ["string", "string"] is refused like a misspelt type.
        auto add = [&](const Json& name) {
            if (name.kind() != Kind::String) return false;
            for (const auto& tn : kTypeNames)
                if (tn.name == name.as_string() && !(mask & tn.bit)) {
                    mask |= tn.bit;
                    names.push_back(tn.name);
                    return true;
                }
            return false;
        };
        bool ok = true;
        if (t->kind() == Kind::Array) {
            // An empty list would leave a mask of 0 that no value could match, so it is refused
            // here.
            ok = !t->items().empty();
            for (const auto& name : t->items()) ok = ok && add(name);
        } else {
            ok = add(*t);
        }
        if (!ok) return schema_error(at + "/type", "\"type\" must name JSON types");
        node->types = mask;
        node->type_text = fmt::format("{}", fmt::join(names, " or "));
    }
    if (const Json* p = s.find("properties")) {
        if (p->kind() != Kind::Object)
            return schema_error(at + "/properties", "\"properties\" must be an object");
        for (const auto& m : p->members()) {
            // The key is escaped before it joins the path: a property "a/b" is reported under
            // /properties/a~1b, not as two levels.
            auto child = compile_node(m.value, at + "/properties/" + pointer_token(m.key));
            if (!child) return std::unexpected(std::move(child).error());
            node->properties.emplace_back(m.key, std::move(*child));
        }
    }
    if (const Json* r = s.find("required")) {
        if (r->kind() != Kind::Array)
            return schema_error(at + "/required", "\"required\" must be an array of strings");
        for (const auto& name : r->items()) {
            if (name.kind() != Kind::String)
                return schema_error(at + "/required", "\"required\" must be an array of strings");
            node->required.push_back(name.as_string());
        }
    }
    if (const Json* i = s.find("items")) {
        // An array gives each position its own schema; any other value is one schema for all the
        // items.
        if (i->kind() == Kind::Array) {
            node->items_is_list = true;
            for (std::size_t k = 0; k < i->items().size(); ++k) {
                auto child = compile_node(i->items()[k], fmt::format("{}/items/{}", at, k));
                if (!child) return std::unexpected(std::move(child).error());
                node->item_list.push_back(std::move(*child));
            }
        } else {
            auto child = compile_node(*i, at + "/items");
            if (!child) return std::unexpected(std::move(child).error());
            node->items = std::move(*child);
        }
    }
    if (const Json* e = s.find("enum")) {
        if (e->kind() != Kind::Array) return schema_error(at + "/enum", "\"enum\" must be an array");
        // Entries may be of any kind and are compared later with json_equal. An empty list is
        // accepted, and no value then passes.
        node->enum_values = e->items();
    }
    if (const Json* m = s.find("maxLength")) {
        // Draft-07 takes any non-negative integer, 2.0 included.
        if (!matches_type(*m, kInteger) || m->kind() == Kind::Signed || m->as_f64() < 0)
            return schema_error(at + "/maxLength", "\"maxLength\" must be a non-negative integer");
        // The test above leaves only an Unsigned or a whole Float here, so the cast drops no
        // fraction: 2.0 becomes 2.
        node->max_length =
            m->kind() == Kind::Unsigned ? m->as_u64() : static_cast<std::uint64_t>(m->as_f64());
    }
    if (const Json* x = s.find("exclusiveMinimum")) {
        if (!x->is_number())
            return schema_error(at + "/exclusiveMinimum", "\"exclusiveMinimum\" must be a number");
        // The bound stays a JSON value and is not turned into a double, so that compare_numbers
        // can compare large integers exactly.
        node->exclusive_minimum = *x;
    }
    if (const Json* u = s.find("uniqueItems")) {
        if (u->kind() != Kind::Bool)
            return schema_error(at + "/uniqueItems", "\"uniqueItems\" must be a boolean");
        node->unique_items = u->as_bool();
    }
    return node;
}

Result<std::unique_ptr<Node>> compile_node(const Json& s, const std::string& at) {
    if (s.kind() == Kind::Bool) {
        auto node = std::make_unique<Node>();
        node->constant = s.as_bool();
        return node;
    }
    if (s.kind() != Kind::Object) return schema_error(at, "a schema must be an object or a boolean");
    return compile_object(s, at);
}

// Appends what is wrong with v and its children and keeps going, so one call gathers the faults of
// the whole subtree. A keyword applies only to its own kind of value: maxLength says nothing about
// a number, and it takes "type" to refuse one.
void check(const Node& n, const Json& v, const std::string& at, std::vector<Violation>& out) {
    // A boolean schema has no other keywords, so nothing below applies to it.
    if (n.constant) {
        if (!*n.constant) out.push_back({at, "no value is allowed here"});
        return;
    }
    if (n.types && !matches_type(v, *n.types))
        out.push_back({at, fmt::format("{} is not of type {}", kind_name(v), n.type_text)});
    if (n.enum_values) {
        bool found = false;
        for (const auto& e : *n.enum_values) found = found || json_equal(e, v);
        if (!found) {
            std::vector<std::string> texts;
            for (const auto& e : *n.enum_values) texts.push_back(brief(e));
            // The message lists what the schema allows and leaves out the value found.
            out.push_back({at, fmt::format("value is not one of {}", fmt::join(texts, ", "))});
        }
    }
    if (v.kind() == Kind::String && n.max_length) {
        // The limit is in characters, not bytes: 32 letters "ż" take 64 bytes and still pass a
        // maxLength of 32.
        const std::size_t len = code_points(v.as_string());
        if (len > *n.max_length)
            out.push_back({at, fmt::format("string of {} characters is longer than {}", len, *n.max_length)});
    }
    // The bound itself is refused too: 0 against a minimum of 0 gives "0 is not greater than 0".
    if (v.is_number() && n.exclusive_minimum && compare_numbers(v, *n.exclusive_minimum) <= 0)
        out.push_back({at, fmt::format("{} is not greater than {}", number_text(v),
                                       number_text(*n.exclusive_minimum))});
    if (v.kind() == Kind::Object) {
        // Only presence counts, so a member holding null satisfies "required"; its type is the
        // business of the property's own schema.
        for (const auto& r : n.required)
            if (v.find(r) == nullptr)
                out.push_back({at, fmt::format("required property \"{}\" is missing", r)});
        // A member that the schema does not describe matches no entry and passes without a remark.
        for_each_effective(v, [&](const Member& m) {
            for (const auto& [key, child] : n.properties)
                if (key == m.key) check(*child, m.value, at + "/" + pointer_token(key), out);
        });
    }
    if (v.kind() == Kind::Array) {
        const auto& items = v.items();
        if (n.unique_items) {
            // Compares each pair until the first equal one and reports only that: [1, 2, 1.0]
            // gives "items 0 and 2 are equal". The cost grows with the square of the length.
            bool reported = false;
            for (std::size_t i = 0; i < items.size() && !reported; ++i)
                for (std::size_t j = i + 1; j < items.size() && !reported; ++j)
                    if (json_equal(items[i], items[j])) {
                        out.push_back({at, fmt::format("items {} and {} are equal", i, j)});
                        reported = true;
                    }
        }
        if (n.items) {
            for (std::size_t i = 0; i < items.size(); ++i)
                check(*n.items, items[i], fmt::format("{}/{}", at, i), out);
        } else if (n.items_is_list) {
            // Stops at the shorter of the two lists: items past the last schema are accepted, and
            // schemas without an item are not an error.
            for (std::size_t i = 0; i < items.size() && i < n.item_list.size(); ++i)
                check(*n.item_list[i], items[i], fmt::format("{}/{}", at, i), out);
        }
    }
}

}  // namespace

Validator::Validator(std::unique_ptr<Node> root) : root_(std::move(root)) {}
// Defined here because unique_ptr needs the complete Node to delete it, and the header only
// declares that type. After a move root_ is null, so a moved-from Validator must not be asked to
// validate.
Validator::~Validator() = default;
Validator::Validator(Validator&&) noexcept = default;
Validator& Validator::operator=(Validator&&) noexcept = default;

Result<Validator> Validator::compile(const Json& schema) {
    auto root = compile_node(schema, "");
    if (!root) return std::unexpected(std::move(root).error());
    return Validator(std::move(*root));
}

// An empty result means that the instance is valid. An object's or array's own violations come
// before those of its children.
std::vector<Violation> Validator::validate(const Json& instance) const {
    std::vector<Violation> out;
    check(*root_, instance, "", out);
    return out;
}

// A group without its events, for instance, gives " at /groups/0: required property "events" is
// missing" and a newline. No violations give an empty text.
std::string format_violations(const std::vector<Violation>& violations) {
    std::string out;
    for (const auto& v : violations) {
        out += " at ";
        out += v.pointer;
        out += ": ";
        out += v.description;
        out += '\n';
    }
    return out;
}

}  // namespace commons::descriptors::jsonschema
