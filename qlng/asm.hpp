// A small assembler and disassembler for hand-made images: tests use it for
// what the compiler never emits (bad operands, unknown opcodes, stray POPs).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qlng/constant_pool.hpp"
#include "qlng/image.hpp"

namespace qlng::assembler {

// One instruction per line: a mnemonic and its decimal or 0x operands
// ("CALL_NATIVE 3 2"), or "db N" for a raw byte. "#" starts a comment.
std::expected<std::vector<std::uint8_t>, std::string> assemble_code(std::string_view text);

// One line per instruction, "offset MNEMONIC operands"; "db N" for a byte that
// is not an instruction or an operand cut short by the end of the code.
std::string disassemble_code(std::span<const std::uint8_t> code);

// A whole image: a pool and functions, main first.
class ImageBuilder {
  public:
    ConstantPool pool;

    // Adds a function; its id constant is added to the pool.
    ImageBuilder& function(std::string_view name, std::uint8_t slots, std::vector<std::uint8_t> code);
    // Adds a function from assembler text; a bad text aborts the test loudly.
    ImageBuilder& function(std::string_view name, std::uint8_t slots, std::string_view text);
    // Adds a function whose record points at an arbitrary pool index.
    ImageBuilder& raw_function(std::uint16_t id_index, std::uint8_t slots, std::vector<std::uint8_t> code);

    std::vector<std::uint8_t> build() const;

  private:
    struct Fn {
        std::uint16_t id_index;
        std::uint8_t slots;
        std::vector<std::uint8_t> code;
    };
    std::vector<Fn> functions_;
};

// The pool index of a name's id in `pool`, adding it when absent.
std::uint16_t id_const(ConstantPool& pool, std::string_view name);

}  // namespace qlng::assembler
