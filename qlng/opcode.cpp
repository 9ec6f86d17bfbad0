#include "qlng/opcode.hpp"

#include <array>

namespace qlng {
namespace {

struct Entry {
    Opcode op;
    OpcodeInfo info;
};

constexpr std::array<Entry, 32> kTable{{
    {Opcode::NOP, {"NOP", 0}},
    {Opcode::PUSH_CONST, {"PUSH_CONST", 2}},
    {Opcode::ADD, {"ADD", 0}},
    {Opcode::SUB, {"SUB", 0}},
    {Opcode::MUL, {"MUL", 0}},
    {Opcode::DIV, {"DIV", 0}},
    {Opcode::MOD, {"MOD", 0}},
    {Opcode::EQ, {"EQ", 0}},
    {Opcode::NE, {"NE", 0}},
    {Opcode::LE, {"LE", 0}},
    {Opcode::LT, {"LT", 0}},
    {Opcode::GE, {"GE", 0}},
    {Opcode::GT, {"GT", 0}},
    {Opcode::AND, {"AND", 0}},
    {Opcode::OR, {"OR", 0}},
    {Opcode::JUMP, {"JUMP", 2}},
    {Opcode::JUMP_IF_FALSE, {"JUMP_IF_FALSE", 2}},
    {Opcode::RETURN, {"RETURN", 0}},
    {Opcode::POP, {"POP", 0}},
    {Opcode::STORE_LOCAL, {"STORE_LOCAL", 2}},
    {Opcode::LOAD_LOCAL, {"LOAD_LOCAL", 1}},
    {Opcode::CALL_NATIVE, {"CALL_NATIVE", 3}},
    {Opcode::CALL_USER, {"CALL_USER", 3}},
    {Opcode::NEG, {"NEG", 0}},
    {Opcode::DUP, {"DUP", 0}},
    {Opcode::CLEAR_LOCAL, {"CLEAR_LOCAL", 1}},
    {Opcode::BAND, {"BAND", 0}},
    {Opcode::BOR, {"BOR", 0}},
    {Opcode::SHL, {"SHL", 0}},
    {Opcode::SHR, {"SHR", 0}},
    {Opcode::XOR, {"XOR", 0}},
    {Opcode::BNOT, {"BNOT", 0}},
}};

}  // namespace

std::optional<OpcodeInfo> opcode_info(std::uint8_t code) {
    for (const auto& e : kTable)
        if (to_byte(e.op) == code) return e.info;
    return std::nullopt;
}

std::optional<Opcode> opcode_from_mnemonic(std::string_view mnemonic) {
    for (const auto& e : kTable)
        if (e.info.mnemonic == mnemonic) return e.op;
    return std::nullopt;
}

}  // namespace qlng
