// The flat interface: null handling, ownership (run under ASan/LSan, so a
// leaked or doubly freed handle fails the test binary) and value access.
#include "qlng/flat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlng/objects.hpp"
#include "qlng/operand_stack.hpp"
#include "qlng/value.hpp"

namespace {

// The deleters let `std::unique_ptr` own the C handles, so a handle is released even when an
// `ASSERT_` macro returns early from a test. A `unique_ptr` does not run its deleter on null, so
// destroying a null handle needs a direct call.
struct CompilerDeleter {
    void operator()(qlng_compiler* c) const { compiler_destroy(c); }
};
struct VmDeleter {
    void operator()(qlng_vm* v) const { vm_destroy(v); }
};
struct ValueDeleter {
    void operator()(qlng_value* v) const { value_destroy(v); }
};
using CompilerPtr = std::unique_ptr<qlng_compiler, CompilerDeleter>;
using VmPtr = std::unique_ptr<qlng_vm, VmDeleter>;
using ValuePtr = std::unique_ptr<qlng_value, ValueDeleter>;

// Compiles `source` and keeps a copy of the image.
std::vector<uint8_t> compile_flat(const char* source) {
    CompilerPtr c{compiler_create()};
    uint32_t length = 0;
    const uint8_t* image = compiler_compile(c.get(), source, &length);
    // `EXPECT_NE` records the failure but carries on, so the null check below is still needed. The
    // `ASSERT_` form cannot be used here because it returns without a value.
    EXPECT_NE(image, nullptr) << compiler_get_compilation_error(c.get());
    if (image == nullptr) return {};
    // The vector is built from the pointer range before `c` is destroyed, so the returned bytes do
    // not depend on the compiler handle.
    return {image, image + length};
}

// The string's bytes through value_as_string, length included.
std::string text(const qlng_value* v) {
    uint32_t len = 0;
    const char* p = value_as_string(v, &len);
    // Building from pointer and length keeps any zero byte inside the string, which a plain C
    // string copy would cut off.
    return std::string(p, len);
}

// Counts the owners of the object behind a handle. It works only on handles that hold a shared
// object: one map held by two handles gives 2, and the count drops to 1 when one of them is
// released.
long map_use_count(const qlng_value* v) { return v->asAny().use_count(); }

// One script serves several tests, each picking a function by name. `fail` divides by the length
// of an empty array, so its zero divisor appears only at run time, and it takes three parameters
// so that a call with three arguments reaches its body.
constexpr const char* kFunctions =
    "extern fn add(a, b) {\n"
    "  return a + b\n"
    "}\n"
    "extern fn pair() {\n"
    "  return array::new(1, 2)\n"
    "}\n"
    "extern fn request() {\n"
    "  r = http::client()\n"
    "  http::set_method(r, \"POST\")\n"
    "  http::set_body(r, \"payload\")\n"
    "  http::set_header(r, \"A\", \"1\")\n"
    "  http::set_header(r, \"B\", \"2\")\n"
    "  return r\n"
    "}\n"
    "extern fn host(a, b) {\n"
    "  return output::set(a, b)\n"
    "}\n"
    "extern fn fail(a, b, c) {\n"
    "  return 1 / array::len(array::new())\n"
    "}\n";

TEST(FlatCompiler, NullArgumentsGiveNullAndCompileNothing) {
    CompilerPtr c{compiler_create()};
    // 77 is a marker: finding it unchanged afterwards shows that none of the rejected calls wrote
    // a length.
    uint32_t length = 77;
    EXPECT_EQ(compiler_compile(c.get(), "x = 1\n", nullptr), nullptr);
    EXPECT_EQ(compiler_compile(c.get(), nullptr, &length), nullptr);
    EXPECT_EQ(compiler_compile(nullptr, "x = 1\n", &length), nullptr);
    EXPECT_EQ(length, 77u);
    // A rejected call is not reported as a failed compile: the state still reads as success.
    EXPECT_EQ(compiler_get_compilation_error_code(c.get()), 0);
    EXPECT_STREQ(compiler_get_compilation_error(c.get()), "success");
}

// One compiler runs two failing sources and then a good one. The order matters, since the last
// step shows that success clears the earlier code and message.
TEST(FlatCompiler, ReportsTheLastCompile) {
    CompilerPtr c{compiler_create()};
    uint32_t length = 5;
    // The source lacks its final newline. It is five characters long, so the reported position 0:5
    // is just past its end, counting from zero.
    EXPECT_EQ(compiler_compile(c.get(), "x = 1", &length), nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(compiler_get_compilation_error_code(c.get()), 202);
    EXPECT_STREQ(compiler_get_compilation_error(c.get()), "syntax error [202] at 0:5");

    // `y` is read without ever being assigned. This second failure must replace code 202, and its
    // message carries no position.
    EXPECT_EQ(compiler_compile(c.get(), "x = y\n", &length), nullptr);
    EXPECT_EQ(compiler_get_compilation_error_code(c.get()), 102);
    EXPECT_STREQ(compiler_get_compilation_error(c.get()), "compile error [102]");

    const uint8_t* image = compiler_compile(c.get(), "x = 1\n", &length);
    ASSERT_NE(image, nullptr);
    EXPECT_GT(length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), 4), "QNLY");
    EXPECT_EQ(compiler_get_compilation_error_code(c.get()), 0);
    EXPECT_STREQ(compiler_get_compilation_error(c.get()), "success");
}

TEST(FlatVm, ExecuteRejectsNullMachineOrImage) {
    VmPtr vm{vm_create()};
    const auto image = compile_flat("x = 1\n");
    EXPECT_EQ(vm_execute(vm.get(), static_cast<uint32_t>(image.size()), nullptr), 313);
    EXPECT_EQ(vm_execute(nullptr, static_cast<uint32_t>(image.size()), image.data()), 313);
    // The same machine and image now succeed, so the two 313 results above came from the null
    // arguments alone, and the rejected call left the machine usable.
    EXPECT_EQ(vm_execute(vm.get(), static_cast<uint32_t>(image.size()), image.data()), 0);
    vm_destroy(nullptr);
}

// The argument handles share one map with `probe`; once the machine is gone
// too, the map's use count shows whether the handles were released.
TEST(FlatVm, ExecuteFunIdConsumesEveryArgumentEvenOnFailure) {
    const auto image = compile_flat(kFunctions);
    // `probe` holds the map for the whole test, so its count is 1 whenever no argument handle or
    // machine shares it.
    ValuePtr probe{value_map()};

    struct Case {
        const char* what;
        bool null_vm;
        bool null_image;
        const char* function;
        int32_t code;
    };
    // Each row stops the call at a different stage. `pair` declares no parameters, so three
    // arguments give 304, while `fail` accepts all three and stops inside its body with 302.
    const Case cases[] = {
        {"null image", false, true, "add", 313},
        {"null machine", true, false, "add", 313},
        {"unknown function", false, false, "nothing", 306},
        {"too many arguments for the slots", false, false, "pair", 304},
        {"run-time error", false, false, "fail", 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmPtr vm{vm_create()};
        // The handles are made anew in each round because the call takes ownership of them. They
        // stay raw pointers, as a `unique_ptr` would release them a second time.
        qlng_value* args[3] = {value_create_int(1), value_create_str("s"), value_create_int(0)};
        // Sharing the map raises its count from 1 to 2, which gives the later check something to
        // see fall.
        value_set_value(args[2], probe.get());
        ASSERT_EQ(map_use_count(probe.get()), 2);
        ValuePtr result{value_create_int(42)};
        const int32_t rc =
            vm_execute_fun(c.null_vm ? nullptr : vm.get(), static_cast<uint32_t>(image.size()),
                           c.null_image ? nullptr : image.data(), c.function, 3, args, result.get());
        EXPECT_EQ(rc, c.code);
        // The machine goes first, so that anything it still holds from the run cannot keep the
        // map's count up.
        vm.reset();
        EXPECT_EQ(map_use_count(probe.get()), 1);
        // The call also clears the caller's array entries, so no dangling handle is left in it.
        EXPECT_EQ(args[0], nullptr);
        EXPECT_EQ(value_as_int(result.get()), 42) << "a failed run leaves the result as it was";
    }
}

TEST(FlatVm, ExecuteFunIdWithANullHandleInTheArrayFailsAndStillConsumesTheRest) {
    VmPtr vm{vm_create()};
    const auto image = compile_flat(kFunctions);
    ValuePtr probe{value_map()};
    // The null comes first, so the call must go past it to release the valid handle behind it.
    qlng_value* args[2] = {nullptr, value_create_int(0)};
    value_set_value(args[1], probe.get());
    EXPECT_EQ(
        vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "add", 2, args, nullptr),
        313);
    EXPECT_EQ(map_use_count(probe.get()), 1);
    // Here the array itself is null while the count says 2, which is rejected as well. A null
    // array is accepted when the count is 0, as the request test does.
    EXPECT_EQ(vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "add", 2, nullptr,
                             nullptr),
              313);
}

TEST(FlatVm, ExecuteFunByIdAndByNameGiveTheResult) {
    VmPtr vm{vm_create()};
    const auto image = compile_flat(kFunctions);
    ValuePtr result{value_create_int(0)};
    // Mixing an integer and a float gives a float: 2 + 0.5 = 2.5. These values are exact in
    // binary, so comparing with plain equality is sound.
    qlng_value* args[2] = {value_create_int(2), value_create_float(0.5)};
    ASSERT_EQ(vm_execute_fun_id(vm.get(), static_cast<uint32_t>(image.size()), image.data(),
                                calculate_function_id("add"), 2, args, result.get()),
              0);
    ASSERT_TRUE(value_is_float(result.get()));
    EXPECT_EQ(value_as_float(result.get()), 2.5);

    // A new array is needed because the first call consumed its handles. Two integers add to the
    // integer 5, which also replaces the float held in `result`.
    qlng_value* more[2] = {value_create_int(2), value_create_int(3)};
    ASSERT_EQ(vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "add", 2, more,
                             result.get()),
              0);
    EXPECT_EQ(value_as_int(result.get()), 5);

    // A null result handle is allowed.
    qlng_value* third[2] = {value_create_int(1), value_create_int(1)};
    EXPECT_EQ(
        vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "add", 2, third, nullptr),
        0);
}

// State that the host callback reaches through its user pointer: how often it ran and the
// arguments it saw, as text.
struct HostCall {
    int calls = 0;
    std::vector<std::string> seen;
};

// Unlike the array of handles given to `vm_execute_fun`, `args` is a single handle whose elements
// are reached with `value_ith`. The callback releases none of them. Returning 0 reports success,
// and the value set in `ret` becomes the result of the script's call.
int32_t host_output_set(uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    auto* h = static_cast<HostCall*>(user);
    ++h->calls;
    for (uint32_t i = 0; i < argc; ++i) {
        qlng_value* a = value_ith(args, i);
        // Integers and strings are recorded in argument order, so 7 and "x" arrive as "7", "x".
        // Values of other types are passed over.
        if (value_is_int(a)) h->seen.push_back(std::to_string(value_as_int(a)));
        if (value_is_string(a)) h->seen.push_back(text(a));
    }
    value_set_string(ret, "done");
    return 0;
}

// Ignores its arguments and fails with a code that is easy to recognise when it comes back from
// the run.
int32_t host_777(uint8_t, qlng_value*, qlng_value*, void*) { return 777; }

TEST(FlatVm, RegisteredHostFunctionIsCalledWithArgumentsAndUserPointer) {
    VmPtr vm{vm_create()};
    const auto image = compile_flat(kFunctions);
    HostCall host;
    vm_register(vm.get(), 8 /* output::set */, host_output_set, &host);
    vm_register(vm.get(), 25, host_777, nullptr);  // out of range: ignored
    // The later run still reaches `host_output_set`, so registering a null function does not clear
    // the slot.
    vm_register(vm.get(), 8, nullptr, nullptr);    // null function: ignored
    vm_register(nullptr, 8, host_777, nullptr);    // null machine: ignored
    ValuePtr result{value_create_int(0)};
    qlng_value* args[2] = {value_create_int(7), value_create_str("x")};
    ASSERT_EQ(vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "host", 2, args,
                             result.get()),
              0);
    EXPECT_EQ(host.calls, 1);
    EXPECT_EQ(host.seen, (std::vector<std::string>{"7", "x"}));
    EXPECT_EQ(text(result.get()), "done");

    // Registering the same slot again replaces the function. Its nonzero return ends the run and
    // comes back unchanged as the result of `vm_execute_fun`.
    vm_register(vm.get(), 8, host_777, nullptr);
    qlng_value* again[2] = {value_create_int(7), value_create_str("x")};
    EXPECT_EQ(vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "host", 2, again,
                             nullptr),
              777);
}

TEST(FlatVm, UnregisteredHostFunctionGives320) {
    VmPtr vm{vm_create()};
    // The script compiles although nothing is registered for the call; the missing function shows
    // only when the call is executed.
    const auto image = compile_flat("std::test()\n");
    EXPECT_EQ(vm_execute(vm.get(), static_cast<uint32_t>(image.size()), image.data()), 320);
}

TEST(FlatVm, AStackRunawayIs313WithItsFaultUntilTheNextRun) {
    VmPtr vm{vm_create()};
    EXPECT_EQ(vm_get_fault(nullptr), QLNG_FAULT_NONE);
    EXPECT_EQ(vm_get_fault(vm.get()), QLNG_FAULT_NONE);
    // The bare `1` leaves a value on the operand stack in each pass, and the loop never ends, so
    // the stack grows until its limit stops the run.
    const auto runaway = compile_flat("while (true) {\n  1\n}\n");
    EXPECT_EQ(vm_execute(vm.get(), static_cast<uint32_t>(runaway.size()), runaway.data()),
              QLNG_RESULT_BAD_ARGUMENT);
    // 313 is also the code for null arguments, so the fault is what tells the two apart.
    EXPECT_EQ(vm_get_fault(vm.get()), QLNG_FAULT_OPERAND_STACK);
    const auto fine = compile_flat("x = 1\n");
    EXPECT_EQ(vm_execute(vm.get(), static_cast<uint32_t>(fine.size()), fine.data()), QLNG_RESULT_OK);
    EXPECT_EQ(vm_get_fault(vm.get()), QLNG_FAULT_NONE);
}

// Refused memory is a fault of its own, never the limit's, and gone with
// the next run.
TEST(FlatVm, RefusedMemoryIs313WithTheMemoryFault) {
    VmPtr vm{vm_create()};
    // The bare `i` leaves one value per pass, 300 in all. That is enough to make the stack ask for
    // memory yet stays within its limit, as the successful second run shows.
    const auto deep = compile_flat("i = 0\nwhile (i < 300) {\n  i\n  i = i + 1\n}\n");
    // The switch lies outside the machine, so it is turned off straight after the run and before
    // any check. The result is kept in `refused` for that reason.
    qlng::refuse_stack_memory_for_testing(true);
    const auto refused = vm_execute(vm.get(), static_cast<uint32_t>(deep.size()), deep.data());
    qlng::refuse_stack_memory_for_testing(false);
    EXPECT_EQ(refused, QLNG_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(vm_get_fault(vm.get()), QLNG_FAULT_MEMORY);
    EXPECT_EQ(vm_execute(vm.get(), static_cast<uint32_t>(deep.size()), deep.data()), QLNG_RESULT_OK);
    EXPECT_EQ(vm_get_fault(vm.get()), QLNG_FAULT_NONE);
}

TEST(FlatValues, TypeTestsAndNeutralAccessors) {
    ValuePtr i{value_create_int(-5)};
    ValuePtr f{value_create_float(1.5)};
    ValuePtr b{value_create_bool(true)};
    ValuePtr s{value_create_str("héllo")};
    ValuePtr m{value_map()};
    struct Case {
        const char* what;
        const qlng_value* v;
        bool is_int, is_float, is_bool, is_string;
        int64_t as_int;
        double as_float;
        bool as_bool;
        std::string as_string;
    };
    // An accessor of the wrong type gives a neutral value and does not convert: the integer -5
    // read as a float is 0.0, not -5.0. Null behaves like a value of no listed type.
    const Case cases[] = {
        {"int", i.get(), true, false, false, false, -5, 0.0, false, ""},
        {"float", f.get(), false, true, false, false, 0, 1.5, false, ""},
        {"bool", b.get(), false, false, true, false, 0, 0.0, true, ""},
        {"string", s.get(), false, false, false, true, 0, 0.0, false, "héllo"},
        {"map", m.get(), false, false, false, false, 0, 0.0, false, ""},
        {"null", nullptr, false, false, false, false, 0, 0.0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(value_is_int(c.v), c.is_int);
        EXPECT_EQ(value_is_float(c.v), c.is_float);
        EXPECT_EQ(value_is_bool(c.v), c.is_bool);
        EXPECT_EQ(value_is_string(c.v), c.is_string);
        EXPECT_EQ(value_as_int(c.v), c.as_int);
        EXPECT_EQ(value_as_float(c.v), c.as_float);
        EXPECT_EQ(value_as_bool(c.v), c.as_bool);
        // 99 is a marker that must be overwritten even for values that are not strings, where the
        // length has to become 0. For "héllo" in UTF-8 it is 6, as it counts bytes and not
        // characters.
        uint32_t len = 99;
        const char* text = value_as_string(c.v, &len);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, len), c.as_string);
    }
}

TEST(FlatValues, SettersReplaceWhateverWasHeld) {
    // The handle starts with a map and is then reused for each type, so every setter meets a value
    // of another type.
    ValuePtr v{value_map()};
    value_set_int(v.get(), 3);
    EXPECT_EQ(value_as_int(v.get()), 3);
    value_set_float(v.get(), -0.25);
    EXPECT_EQ(value_as_float(v.get()), -0.25);
    value_set_bool(v.get(), true);
    EXPECT_TRUE(value_as_bool(v.get()));
    value_set_string(v.get(), "abc");
    EXPECT_EQ(text(v.get()), "abc");
    value_set_array(v.get());
    EXPECT_TRUE(v->isAny(qlng::AnyUnderlyingType::Array));
    // Null destinations are ignored.
    value_set_int(nullptr, 1);
    value_set_string(nullptr, "x");
    value_set_value(nullptr, v.get());
}

TEST(FlatValues, SetValueSharesObjectsAndCopiesScalars) {
    ValuePtr m{value_map()};
    ValuePtr copy{value_create_int(0)};
    value_set_value(copy.get(), m.get());
    ValuePtr one{value_create_int(1)};
    // The key is put through `copy` and looked up through `m`, which works only if both handles
    // refer to one map.
    value_map_put(copy.get(), "k", one.get());
    EXPECT_TRUE(qlng::as_map(*m)->entries.contains("k"));

    ValuePtr s{value_create_str("a")};
    value_set_value(copy.get(), s.get());
    // Strings behave as scalars here: `copy` took "a" and does not follow the change of `s` to
    // "b".
    value_set_string(s.get(), "b");
    EXPECT_EQ(text(copy.get()), "a");
    // Setting a value from itself must keep it; releasing the old content before reading the
    // source would lose "b".
    value_set_value(s.get(), s.get());
    EXPECT_EQ(text(s.get()), "b");
}

TEST(FlatValues, MapPutKeepsAnExistingKeyAndIgnoresNonMaps) {
    ValuePtr m{value_map()};
    ValuePtr one{value_create_int(1)};
    ValuePtr two{value_create_int(2)};
    value_map_put(m.get(), "k", one.get());
    // The first value wins: the second put with the same key is dropped, so the entry stays 1 and
    // does not become 2.
    value_map_put(m.get(), "k", two.get());
    value_set_int(one.get(), 100);  // the map holds a copy
    // Held by reference, so the size check at the end also covers the puts made after this point.
    auto& entries = qlng::as_map(*m)->entries;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at("k").asInteger(), 1);

    ValuePtr i{value_create_int(5)};
    value_map_put(i.get(), "k", one.get());
    EXPECT_EQ(value_as_int(i.get()), 5);
    // A null key or a null value makes the put do nothing, so the map still has its single entry.
    value_map_put(m.get(), nullptr, one.get());
    value_map_put(m.get(), "z", nullptr);
    EXPECT_EQ(entries.size(), 1u);
}

TEST(FlatValues, ArrayAddAppendsOnlyToArrays) {
    ValuePtr a{value_create_int(0)};
    value_set_array(a.get());
    value_array_add_int(a.get(), 1);
    value_array_add_float(a.get(), 2.5);
    value_array_add_bool(a.get(), false);
    value_array_add_string(a.get(), "s");
    const auto& items = qlng::as_array(*a)->items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].asInteger(), 1);
    EXPECT_EQ(items[1].asDouble(), 2.5);
    EXPECT_FALSE(items[2].asBool());
    EXPECT_EQ(items[3].asString(), "s");

    // A map is an object too, but adding to it must neither insert an entry nor turn it into an
    // array.
    ValuePtr m{value_map()};
    value_array_add_string(m.get(), "s");
    value_array_add_int(m.get(), 1);
    EXPECT_TRUE(qlng::as_map(*m)->entries.empty());
    ValuePtr i{value_create_int(9)};
    value_array_add_string(i.get(), "s");
    EXPECT_EQ(value_as_int(i.get()), 9);
}

// Copies both texts into the map behind `user`, so the pointers need to be valid only during the
// callback.
void collect_header(const char* name, const char* value, void* user) {
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
}

TEST(FlatHttp, ReadsARequestFromTheScript) {
    VmPtr vm{vm_create()};
    const auto image = compile_flat(kFunctions);
    ValuePtr r{value_create_int(0)};
    ASSERT_EQ(vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "request", 0,
                             nullptr, r.get()),
              0);
    EXPECT_STREQ(http_get_method(r.get()), "POST");
    EXPECT_STREQ(http_get_request_body(r.get()), "payload");
    std::map<std::string, std::string> headers;
    http_foreach_header(r.get(), collect_header, &headers);
    // `std::map` sorts by key, so the comparison does not depend on the order in which headers are
    // visited.
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
}

TEST(FlatHttp, NonRequestValuesGiveNullAndNoHeaders) {
    VmPtr vm{vm_create()};
    const auto image = compile_flat(kFunctions);
    ValuePtr arr{value_create_int(0)};
    ASSERT_EQ(vm_execute_fun(vm.get(), static_cast<uint32_t>(image.size()), image.data(), "pair", 0, nullptr,
                             arr.get()),
              0);
    // The text looks like a method name, but a string is not a request, so it must give null like
    // the array and the null handle.
    ValuePtr s{value_create_str("GET")};
    // The casts give the three elements one common type, which the braced list needs for its type
    // to be deduced.
    for (const qlng_value* v :
         {static_cast<const qlng_value*>(arr.get()), static_cast<const qlng_value*>(s.get()),
          static_cast<const qlng_value*>(nullptr)}) {
        EXPECT_EQ(http_get_method(v), nullptr);
        EXPECT_EQ(http_get_request_body(v), nullptr);
        std::map<std::string, std::string> headers;
        http_foreach_header(v, collect_header, &headers);
        EXPECT_TRUE(headers.empty());
    }
}

TEST(FlatHttp, AFreshClientRequestIsGet) {
    ValuePtr r{value_create_int(0)};
    *r = qlng::new_http_value();
    EXPECT_STREQ(http_get_method(r.get()), "GET");
    // An unset body reads as an empty string, whereas null marks a value that is not a request.
    EXPECT_STREQ(http_get_request_body(r.get()), "");
}

TEST(FlatIds, FunctionIdIsTheFirstMurmurHalf) {
    // Comparing with a literal pins the hash itself. Checking only that names resolve would not
    // notice a change made to both sides, which would alter ids stored by callers.
    EXPECT_EQ(calculate_function_id("map::new"), 0xBAC3AFB812C204F3ull);
    EXPECT_EQ(calculate_function_id(nullptr), calculate_function_id(""));
}

}  // namespace
