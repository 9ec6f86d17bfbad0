/*
 * Exposes the compiler, the virtual machine and script values as plain C functions over raw
 * handles. Image bytes go from compiler_compile to vm_execute, or to vm_execute_fun_id together
 * with a function id and arguments. A created handle goes back through its destroy call, except
 * for argument values, which the function-calling entry points consume even when they fail. Text
 * and image pointers handed out stay owned by this side, so callers read them and do not free
 * them.
 */
#include "qlng/flat.hpp"

#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "qlng/compiler.hpp"
#include "qlng/error_code.hpp"
#include "qlng/hash.hpp"
#include "qlng/objects.hpp"
#include "qlng/value.hpp"
#include "qlng/vm.hpp"

namespace {

using qlng::Value;

// Handles cross the interface as raw addresses; ownership is the caller's
// until the matching destroy call takes it back into a unique_ptr.
template <class T, class... Args>
T* make_handle(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

// A string_view must not be built from a null pointer, so null becomes empty text. Other text ends
// at its first zero byte.
std::string_view text_of(const char* text) {
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

constexpr const char kEmpty[] = "";

// A value that is not an array is left as it is and v is dropped without a report.
void array_add(Value* array, Value v) {
    if (array == nullptr) return;
    if (qlng::Array* a = qlng::as_array(*array)) a->items.push_back(std::move(v));
}

// The result points into the value, so it is usable only while that value lives and keeps its
// request.
const qlng::http::Http* request_of(const Value* value) {
    if (value == nullptr || !value->isAny(qlng::AnyUnderlyingType::Http)) return nullptr;
    return &value->asAny().as<qlng::http::Http>();
}

}  // namespace

extern "C" {

qlng_compiler* compiler_create(void) { return make_handle<qlng::Compiler>(); }

// The returned bytes belong to the compiler and last until its next compile. On failure the result
// is null and *length keeps its old content, so test the pointer first.
const uint8_t* compiler_compile(qlng_compiler* compiler, const char* source, uint32_t* length) {
    if (compiler == nullptr || source == nullptr || length == nullptr) return nullptr;
    return compiler->compile(source, *length);
}

const char* compiler_get_compilation_error(qlng_compiler* compiler) {
    if (compiler == nullptr) return kEmpty;
    return compiler->get_error_message().c_str();
}

// 0 stands for success and also for a null compiler.
int32_t compiler_get_compilation_error_code(qlng_compiler* compiler) {
    return compiler == nullptr ? 0 : compiler->get_error_code();
}

// The unnamed unique_ptr dies at the end of the statement and deletes the object; a null handle
// does nothing.
void compiler_destroy(qlng_compiler* compiler) { std::unique_ptr<qlng::Compiler>{compiler}; }

qlng_vm* vm_create(void) {
    try {
        return make_handle<qlng::Vm>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The range test has to precede the cast to StdFunctionId; an id out of range is ignored without a
// report.
void vm_register(qlng_vm* vm, uint32_t std_function_id, qlng_native_function function, void* user) {
    if (vm == nullptr || function == nullptr || std_function_id >= qlng::kHostFunctionCount) return;
    vm->registerFunction(static_cast<qlng::StdFunctionId>(std_function_id), function, user);
}

int32_t vm_execute(qlng_vm* vm, uint32_t length, const uint8_t* image) {
    if (vm == nullptr || image == nullptr) return qlng::code::kBadArgument;
    return vm->execute(length, image);
}

// Every non-null handle in args is used up and its slot set to null, whatever the outcome. With
// argc 3 and args {a, null, c}, a and c are both freed, the three slots end up null and the call
// returns kBadArgument without running anything.
int32_t vm_execute_fun_id(qlng_vm* vm, uint32_t length, const uint8_t* image, uint64_t id, uint32_t argc,
                          qlng_value** args, qlng_value* result) {
    // The handles are taken over first, so no path below can leak them.
    std::vector<Value> run_args;
    bool missing = false;
    if (args != nullptr) {
        try {
            run_args.reserve(argc);
        } catch (const std::bad_alloc&) {
            // Without room for the arguments they are destroyed here, since the caller counts on
            // them being consumed.
            for (uint32_t i = 0; i < argc; ++i) value_destroy(std::exchange(args[i], nullptr));
            return qlng::code::kBadArgument;
        }
        for (uint32_t i = 0; i < argc; ++i) {
            // The unique_ptr frees the handle at the end of each pass, after its content has been
            // moved into run_args.
            std::unique_ptr<Value> owned{args[i]};
            args[i] = nullptr;
            if (owned == nullptr) {
                missing = true;
                // The loop carries on past a null entry so that later handles are still taken
                // over.
                continue;
            }
            run_args.push_back(std::move(*owned));
        }
    } else if (argc > 0) {
        missing = true;
    }
    if (vm == nullptr || image == nullptr || missing) return qlng::code::kBadArgument;

    // Clamped because the count is one byte: 300 arguments become 255, where a bare cast would
    // wrap to 44.
    const auto count = static_cast<std::uint8_t>(run_args.size() > 255 ? 255 : run_args.size());
    // Starts as integer 0, which is what the caller receives if a successful run stores no return
    // value.
    Value ret(std::int64_t{0});
    const std::int32_t rc = vm->execute(length, image, id, count, run_args.data(), &ret);
    // On failure the caller's result value is left unchanged.
    if (rc == qlng::code::kOk && result != nullptr) *result = std::move(ret);
    return rc;
}

int32_t vm_execute_fun(qlng_vm* vm, uint32_t length, const uint8_t* image, const char* name, uint32_t argc,
                       qlng_value** args, qlng_value* result) {
    // The name is hashed to an id here; the arguments are consumed under the same rule as in
    // vm_execute_fun_id.
    return vm_execute_fun_id(vm, length, image, calculate_function_id(name), argc, args, result);
}

void vm_set_budget(qlng_vm* vm, uint64_t steps) {
    if (vm != nullptr) vm->set_budget(steps);
}

qlng_fault vm_get_fault(const qlng_vm* vm) {
    // The cast relies on the machine's fault numbers matching those of qlng_fault.
    return vm == nullptr ? QLNG_FAULT_NONE : static_cast<qlng_fault>(vm->fault());
}

void vm_destroy(qlng_vm* vm) { std::unique_ptr<qlng::Vm>{vm}; }

uint64_t calculate_function_id(const char* name) { return qlng::hash::murmur3(text_of(name)); }

qlng_value* value_create_str(const char* text) { return make_handle<Value>(std::string(text_of(text))); }
qlng_value* value_create_int(int64_t v) { return make_handle<Value>(static_cast<std::int64_t>(v)); }
qlng_value* value_create_float(double v) { return make_handle<Value>(v); }
qlng_value* value_create_bool(bool v) { return make_handle<Value>(v); }
qlng_value* value_map(void) { return make_handle<Value>(qlng::new_map_value()); }
void value_destroy(qlng_value* value) { std::unique_ptr<Value>{value}; }

bool value_is_int(const qlng_value* value) { return value != nullptr && value->isInteger(); }
bool value_is_float(const qlng_value* value) { return value != nullptr && value->isDouble(); }
bool value_is_bool(const qlng_value* value) { return value != nullptr && value->isBool(); }
bool value_is_string(const qlng_value* value) { return value != nullptr && value->isString(); }

// There is no conversion: a double 2.5 read here gives 0. Call value_is_int first to tell a stored
// 0 from another type.
int64_t value_as_int(const qlng_value* value) { return value_is_int(value) ? value->asInteger() : 0; }
double value_as_float(const qlng_value* value) { return value_is_float(value) ? value->asDouble() : 0.0; }
bool value_as_bool(const qlng_value* value) { return value_is_bool(value) && value->asBool(); }

// The pointer is borrowed and ends with the value's current string. The length counts bytes, so it
// also covers text with zero bytes inside, where strlen would stop early.
const char* value_as_string(const qlng_value* value, uint32_t* length) {
    if (!value_is_string(value)) {
        if (length != nullptr) *length = 0;
        return kEmpty;
    }
    const std::string& s = value->asString();
    if (length != nullptr) *length = static_cast<uint32_t>(s.size());
    return s.c_str();
}

// The setters replace the whole value, type included, so an integer handle can become a string and
// the handle itself stays the same.
void value_set_int(qlng_value* value, int64_t v) {
    if (value != nullptr) *value = Value(static_cast<std::int64_t>(v));
}
void value_set_float(qlng_value* value, double v) {
    if (value != nullptr) *value = Value(v);
}
void value_set_bool(qlng_value* value, bool v) {
    if (value != nullptr) *value = Value(v);
}
void value_set_string(qlng_value* value, const char* text) {
    if (value != nullptr) *value = Value(std::string(text_of(text)));
}
void value_set_value(qlng_value* destination, const qlng_value* source) {
    // Assigning a value to itself is skipped, and a null on either side leaves the destination
    // alone.
    if (destination != nullptr && source != nullptr && destination != source) *destination = *source;
}
// Call this before the value_array_add functions, which ignore a value that is not an array;
// whatever the value held before is replaced.
void value_set_array(qlng_value* value) {
    if (value != nullptr) *value = qlng::new_array_value();
}

void value_array_add_int(qlng_value* array, int64_t v) {
    array_add(array, Value(static_cast<std::int64_t>(v)));
}
void value_array_add_float(qlng_value* array, double v) { array_add(array, Value(v)); }
void value_array_add_bool(qlng_value* array, bool v) { array_add(array, Value(v)); }
void value_array_add_string(qlng_value* array, const char* text) {
    array_add(array, Value(std::string(text_of(text))));
}

void value_map_put(qlng_value* map, const char* key, const qlng_value* value) {
    if (map == nullptr || key == nullptr || value == nullptr) return;
    // try_emplace keeps an existing entry: putting "a" as 1 and then "a" as 2 leaves 1.
    if (qlng::map::Map* m = qlng::as_map(*map)) m->entries.try_emplace(std::string(key), *value);
}

// Treats args as a contiguous run of values, so index 2 is args + 2. No bound is known here; the
// caller must keep the index below the argument count.
qlng_value* value_ith(qlng_value* args, uint32_t index) { return args == nullptr ? nullptr : args + index; }

// Null means that the value holds no request, which differs from a request with an empty method.
const char* http_get_method(const qlng_value* value) {
    const auto* r = request_of(value);
    return r == nullptr ? nullptr : r->method.c_str();
}

const char* http_get_request_body(const qlng_value* value) {
    const auto* r = request_of(value);
    return r == nullptr ? nullptr : r->body.c_str();
}

void http_foreach_header(const qlng_value* value, qlng_header_callback callback, void* user) {
    const auto* r = request_of(value);
    if (r == nullptr || callback == nullptr) return;
    // The callback gets pointers into the request's own headers, so it must copy what it wants to
    // keep and must not alter those headers during the loop.
    for (const auto& [name, v] : r->headers) callback(name.c_str(), v.c_str(), user);
}

}  // extern "C"
