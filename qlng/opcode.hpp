// The instruction set of compiled images. Operands follow the opcode byte,
// big-endian; jump targets are absolute offsets into the same function's code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qlng {

enum class Opcode : std::uint8_t {
    NOP = 0,
    PUSH_CONST = 1,  // u16 pool index
    ADD = 2,
    SUB = 3,
    MUL = 4,
    DIV = 5,
    MOD = 6,
    EQ = 7,
    NE = 8,
    LE = 9,
    LT = 10,
    GE = 11,
    GT = 12,
    AND = 13,
    OR = 14,
    JUMP = 15,           // u16 target
    JUMP_IF_FALSE = 16,  // u16 target
    RETURN = 17,
    POP = 18,
    STORE_LOCAL = 19,  // u16: block depth << 8 | slot
    LOAD_LOCAL = 20,   // u8 slot
    CALL_NATIVE = 21,  // u16 pool index of the native's id, u8 argument count
    CALL_USER = 22,    // u16 pool index of the callee's id constant, u8 argument count
    NEG = 23,
    DUP = 24,
    CLEAR_LOCAL = 25,  // u8 slot
    BAND = 32,
    BOR = 33,
    SHL = 34,
    SHR = 35,
    XOR = 36,
    BNOT = 37,
};

// How an instruction changes the current function's operand stack: it
// takes `pops` values and leaves `pushes`. kArgumentCount stands for the
// instruction's u8 argument-count operand. Where `exact` is false the counts
// are at most: POP and RETURN take one only when there is one, and CALL_USER
// leaves a value only when the callee returned one.
struct StackEffect {
    std::uint8_t pops;
    std::uint8_t pushes;
    bool exact = true;
};
inline constexpr std::uint8_t kArgumentCount = 0xFF;

// Facts about one opcode: its mnemonic, the byte size of its operands and
// its stack effect.
struct OpcodeInfo {
    std::string_view mnemonic;
    std::uint8_t operand_bytes;
    StackEffect stack;
};

// None for the codes that are not instructions (26 to 31, 38 to 255).
std::optional<OpcodeInfo> opcode_info(std::uint8_t code);

// The opcode with that mnemonic, e.g. "PUSH_CONST".
std::optional<Opcode> opcode_from_mnemonic(std::string_view mnemonic);

constexpr std::uint8_t to_byte(Opcode op) { return static_cast<std::uint8_t>(op); }

}  // namespace qlng
