// The flat, unmangled interface over the compiler, the virtual machine and
// values, usable from C. Handles are addresses of the core's own objects.
// Nothing here throws, logs or prints; a wrong-type accessor gives a neutral
// value instead of touching the wrong alternative.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
namespace qlng {
class Compiler;
class Vm;
class Value;
}  // namespace qlng
using qlng_compiler = qlng::Compiler;
using qlng_vm = qlng::Vm;
using qlng_value = qlng::Value;
extern "C" {
#else
typedef struct qlng_compiler qlng_compiler;
typedef struct qlng_vm qlng_vm;
typedef struct qlng_value qlng_value;
#endif

// What the vm_ functions return, and what a native returns to end the run.
// A host function may return any other non-zero code; it is passed on.
typedef enum qlng_result {
    QLNG_RESULT_OK = 0,
    QLNG_RESULT_CHECKSUM = 301,
    QLNG_RESULT_OPERATION = 302,
    QLNG_RESULT_CONDITION_NOT_BOOL = 303,
    QLNG_RESULT_LOCAL = 304,
    QLNG_RESULT_NO_NATIVE = 305,
    QLNG_RESULT_NO_FUNCTION = 306,
    QLNG_RESULT_STACK_EMPTY = 308,
    QLNG_RESULT_CONST_INDEX = 309,
    QLNG_RESULT_UNKNOWN_OPCODE = 310,
    QLNG_RESULT_MAGIC = 311,
    QLNG_RESULT_TRUNCATED = 312,
    // Also a null machine or image here, an image without functions, and a
    // run stopped by a limit (see vm_get_fault).
    QLNG_RESULT_BAD_ARGUMENT = 313,
    QLNG_RESULT_CALL_DEPTH = 314,
    QLNG_RESULT_DUP_EMPTY = 315,
    QLNG_RESULT_LOCAL_TYPE = 316,
    QLNG_RESULT_JUMP_TARGET = 317,
    QLNG_RESULT_VERSION = 318,
    QLNG_RESULT_NOT_REGISTERED = 320
} qlng_result;

// Why the last run of a machine ended, where its code alone does not say.
typedef enum qlng_fault {
    QLNG_FAULT_NONE = 0,
    // More than QLNG_OPERAND_STACK_LIMIT values were live; the code is 313.
    QLNG_FAULT_OPERAND_STACK = 1,
    // The run took more steps than its budget (see vm_set_budget); the code is 313.
    QLNG_FAULT_BUDGET = 2,
    // The system refused memory the run needed below that limit (its operand
    // stack's growth or any other allocation); the code is 313.
    QLNG_FAULT_MEMORY = 3
} qlng_fault;

// Values one run may hold on its operand stack, over all its active calls.
enum { QLNG_OPERAND_STACK_LIMIT = 1000000 };

// Same layout as the core's native signature.
typedef int32_t (*qlng_native_function)(uint8_t argc, qlng_value* args, qlng_value* ret, void* user);
typedef void (*qlng_header_callback)(const char* name, const char* value, void* user);

qlng_compiler* compiler_create(void);
// Owned by the compiler until its next compile; null on failure or a null argument.
const uint8_t* compiler_compile(qlng_compiler* compiler, const char* source, uint32_t* length);
const char* compiler_get_compilation_error(qlng_compiler* compiler);
int32_t compiler_get_compilation_error_code(qlng_compiler* compiler);
void compiler_destroy(qlng_compiler* compiler);

// Null when the system has no memory for one.
qlng_vm* vm_create(void);
void vm_register(qlng_vm* vm, uint32_t std_function_id, qlng_native_function function, void* user);
int32_t vm_execute(qlng_vm* vm, uint32_t length, const uint8_t* image);
// Takes over every handle in `args`, whatever the outcome.
int32_t vm_execute_fun_id(qlng_vm* vm, uint32_t length, const uint8_t* image, uint64_t id, uint32_t argc,
                          qlng_value** args, qlng_value* result);
int32_t vm_execute_fun(qlng_vm* vm, uint32_t length, const uint8_t* image, const char* name, uint32_t argc,
                       qlng_value** args, qlng_value* result);
// Steps each later run of the machine may take, counted only at backward
// jumps and calls, so straight-line code pays nothing; 0 (the default) is no
// limit. Past it the run ends with 313 and QLNG_FAULT_BUDGET.
void vm_set_budget(qlng_vm* vm, uint64_t steps);
// The fault of the machine's last run; QLNG_FAULT_NONE for a null machine.
qlng_fault vm_get_fault(const qlng_vm* vm);
void vm_destroy(qlng_vm* vm);
uint64_t calculate_function_id(const char* name);

qlng_value* value_create_str(const char* text);
qlng_value* value_create_int(int64_t v);
qlng_value* value_create_float(double v);
qlng_value* value_create_bool(bool v);
qlng_value* value_map(void);
void value_destroy(qlng_value* value);

bool value_is_int(const qlng_value* value);
bool value_is_float(const qlng_value* value);
bool value_is_bool(const qlng_value* value);
bool value_is_string(const qlng_value* value);
int64_t value_as_int(const qlng_value* value);
double value_as_float(const qlng_value* value);
bool value_as_bool(const qlng_value* value);
// Points into the value; valid until it changes. "" with length 0 when not a string.
const char* value_as_string(const qlng_value* value, uint32_t* length);

void value_set_int(qlng_value* value, int64_t v);
void value_set_float(qlng_value* value, double v);
void value_set_bool(qlng_value* value, bool v);
void value_set_string(qlng_value* value, const char* text);
void value_set_value(qlng_value* destination, const qlng_value* source);
void value_set_array(qlng_value* value);
void value_array_add_int(qlng_value* array, int64_t v);
void value_array_add_float(qlng_value* array, double v);
void value_array_add_bool(qlng_value* array, bool v);
void value_array_add_string(qlng_value* array, const char* text);
void value_map_put(qlng_value* map, const char* key, const qlng_value* value);
qlng_value* value_ith(qlng_value* args, uint32_t index);

const char* http_get_method(const qlng_value* value);
const char* http_get_request_body(const qlng_value* value);
void http_foreach_header(const qlng_value* value, qlng_header_callback callback, void* user);

#ifdef __cplusplus
}
#endif
