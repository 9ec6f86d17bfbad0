/*
 * Looks up the facts of an instruction in one constant table, either from an opcode byte or from a
 * mnemonic. Both lookups scan the same rows from the top and stop at the first match, so the two
 * directions cannot disagree. The table is fixed at compile time, so neither lookup needs a set-up
 * call or a lock.
 */
#include "qlng/opcode.hpp"

#include <array>

namespace qlng {
namespace {

// One row of kTable. Each row carries its own opcode, so its place in the table does not matter
// and the codes may have gaps, as between CLEAR_LOCAL (25) and BAND (32).
struct Entry {
    Opcode op;
    OpcodeInfo info;
};

// Mnemonic, operand bytes, {values taken, values left}.
constexpr std::array<Entry, 32> kTable{{
    {Opcode::NOP, {"NOP", 0, {0, 0}}},
    {Opcode::PUSH_CONST, {"PUSH_CONST", 2, {0, 1}}},
    {Opcode::ADD, {"ADD", 0, {2, 1}}},
    {Opcode::SUB, {"SUB", 0, {2, 1}}},
    {Opcode::MUL, {"MUL", 0, {2, 1}}},
    {Opcode::DIV, {"DIV", 0, {2, 1}}},
    {Opcode::MOD, {"MOD", 0, {2, 1}}},
    {Opcode::EQ, {"EQ", 0, {2, 1}}},
    {Opcode::NE, {"NE", 0, {2, 1}}},
    {Opcode::LE, {"LE", 0, {2, 1}}},
    {Opcode::LT, {"LT", 0, {2, 1}}},
    {Opcode::GE, {"GE", 0, {2, 1}}},
    {Opcode::GT, {"GT", 0, {2, 1}}},
    {Opcode::AND, {"AND", 0, {2, 1}}},
    {Opcode::OR, {"OR", 0, {2, 1}}},
    {Opcode::JUMP, {"JUMP", 2, {0, 0}}},
    {Opcode::JUMP_IF_FALSE, {"JUMP_IF_FALSE", 2, {1, 0}}},
    {Opcode::RETURN, {"RETURN", 0, {1, 0, false}}},
    {Opcode::POP, {"POP", 0, {1, 0, false}}},
    {Opcode::STORE_LOCAL, {"STORE_LOCAL", 2, {1, 0}}},
    {Opcode::LOAD_LOCAL, {"LOAD_LOCAL", 1, {0, 1}}},
    {Opcode::CALL_NATIVE, {"CALL_NATIVE", 3, {kArgumentCount, 1}}},
    {Opcode::CALL_USER, {"CALL_USER", 3, {kArgumentCount, 1, false}}},
    {Opcode::NEG, {"NEG", 0, {1, 1}}},
    {Opcode::DUP, {"DUP", 0, {1, 2}}},
    {Opcode::CLEAR_LOCAL, {"CLEAR_LOCAL", 1, {0, 0}}},
    {Opcode::BAND, {"BAND", 0, {2, 1}}},
    {Opcode::BOR, {"BOR", 0, {2, 1}}},
    {Opcode::SHL, {"SHL", 0, {2, 1}}},
    {Opcode::SHR, {"SHR", 0, {2, 1}}},
    {Opcode::XOR, {"XOR", 0, {2, 1}}},
    {Opcode::BNOT, {"BNOT", 0, {1, 1}}},
}};

}  // namespace

std::optional<OpcodeInfo> opcode_info(std::uint8_t code) {
    for (const auto& e : kTable)
        if (to_byte(e.op) == code) return e.info;
    return std::nullopt;
}

// The match is exact, case included: "ADD" is found, "add" gives none.
std::optional<Opcode> opcode_from_mnemonic(std::string_view mnemonic) {
    for (const auto& e : kTable)
        if (e.info.mnemonic == mnemonic) return e.op;
    return std::nullopt;
}

}  // namespace qlng
