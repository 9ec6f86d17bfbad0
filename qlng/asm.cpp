/*
 * Turns instruction text into bytecode and back, and packs hand-written functions into an image.
 * Each line of text is split into words and its operands parsed, then the opcode table says how
 * many operand bytes follow; the disassembler uses the same table to find the next instruction.
 * The builder collects functions over chained calls and puts the ids of named ones in its pool.
 * Nothing is encoded as an image until build() hands the pool and the records to write_image. Bad
 * text comes back as an error value from the assembler, while the builder prints it and aborts.
 */
#include "qlng/asm.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "qlng/hash.hpp"
#include "qlng/opcode.hpp"

namespace qlng::assembler {
namespace {

// Carriage returns count as blanks, so text with CRLF line ends works. The words are views into
// the line and live only as long as its text.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The whole word must be digits: "12a", "-1", a bare "0x" and values above 32 bits are all errors.
std::expected<std::uint32_t, std::string> number(std::string_view w) {
    int base = 10;
    if (w.starts_with("0x")) {
        base = 16;
        w.remove_prefix(2);
    }
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
    if (ec != std::errc{} || p != w.data() + w.size())
        return std::unexpected("bad number `" + std::string(w) + "`");
    return v;
}

}  // namespace

// There are no labels, so jump targets are written as plain numbers. Operands are parsed before
// the mnemonic is looked up, so a line with both wrong reports the number.
std::expected<std::vector<std::uint8_t>, std::string> assemble_code(std::string_view text) {
    std::vector<std::uint8_t> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const auto w = words(line);
        if (w.empty()) continue;
        std::vector<std::uint32_t> operands;
        for (std::size_t i = 1; i < w.size(); ++i) {
            auto n = number(w[i]);
            if (!n) return std::unexpected(n.error());
            operands.push_back(*n);
        }
        if (w[0] == "db") {
            for (auto b : operands) out.push_back(static_cast<std::uint8_t>(b));
            continue;
        }
        const auto op = opcode_from_mnemonic(w[0]);
        if (!op) return std::unexpected("unknown mnemonic `" + std::string(w[0]) + "`");
        out.push_back(to_byte(*op));
        const auto bytes = opcode_info(to_byte(*op))->operand_bytes;
        // Three operand bytes hold two operands, a 16-bit one and then an 8-bit one: "CALL_NATIVE
        // 3 2" gives the opcode and 00 03 02.
        const std::size_t want = bytes == 3 ? 2 : (bytes == 0 ? 0 : 1);
        if (operands.size() != want) return std::unexpected("wrong operand count for " + std::string(w[0]));
        if (bytes == 1) out.push_back(static_cast<std::uint8_t>(operands[0]));
        if (bytes >= 2) {
            // The casts keep the low 16 bits, high byte first: 0x12345 goes out as 23 45.
            out.push_back(static_cast<std::uint8_t>(operands[0] >> 8));
            out.push_back(static_cast<std::uint8_t>(operands[0]));
        }
        if (bytes == 3) out.push_back(static_cast<std::uint8_t>(operands[1]));
    }
    return out;
}

// The leading offset has to be stripped before a line can go back through assemble_code.
std::string disassemble_code(std::span<const std::uint8_t> code) {
    std::string out;
    char line[64];
    std::size_t pc = 0;
    while (pc < code.size()) {
        const auto info = opcode_info(code[pc]);
        // Only one byte is skipped on a failure, so the bytes of a cut-short operand are then
        // decoded as if they were opcodes.
        if (!info || pc + 1 + info->operand_bytes > code.size()) {
            std::snprintf(line, sizeof line, "%04zu db %u\n", pc, code[pc]);
            out += line;
            ++pc;
            continue;
        }
        const std::uint8_t* p = code.data() + pc + 1;
        switch (info->operand_bytes) {
            case 0: std::snprintf(line, sizeof line, "%04zu %s\n", pc, info->mnemonic.data()); break;
            case 1: std::snprintf(line, sizeof line, "%04zu %s %u\n", pc, info->mnemonic.data(), p[0]); break;
            case 2:
                std::snprintf(line, sizeof line, "%04zu %s %u\n", pc, info->mnemonic.data(),
                              unsigned(p[0] << 8 | p[1]));
                break;
            default:
                std::snprintf(line, sizeof line, "%04zu %s %u %u\n", pc, info->mnemonic.data(),
                              unsigned(p[0] << 8 | p[1]), p[2]);
                break;
        }
        out += line;
        pc += 1 + info->operand_bytes;
    }
    return out;
}

std::uint16_t id_const(ConstantPool& pool, std::string_view name) {
    return *pool.add_function_id(hash::murmur3(name));
}

ImageBuilder& ImageBuilder::function(std::string_view name, std::uint8_t slots,
                                     std::vector<std::uint8_t> code) {
    functions_.push_back({id_const(pool, name), slots, std::move(code)});
    return *this;
}

ImageBuilder& ImageBuilder::function(std::string_view name, std::uint8_t slots, std::string_view text) {
    auto code = assemble_code(text);
    if (!code) {
        std::fprintf(stderr, "assembler: %s\n", code.error().c_str());
        std::abort();
    }
    return function(name, slots, std::move(*code));
}

ImageBuilder& ImageBuilder::raw_function(std::uint16_t id_index, std::uint8_t slots,
                                         std::vector<std::uint8_t> code) {
    functions_.push_back({id_index, slots, std::move(code)});
    return *this;
}

// Leaves the builder as it was, so more functions can be added and build() called again.
std::vector<std::uint8_t> ImageBuilder::build() const {
    std::vector<FunctionRecord> records;
    for (const auto& f : functions_) records.push_back({f.id_index, f.slots, f.code});
    auto image = write_image(pool, records);
    if (!image) {
        std::fprintf(stderr, "assembler: image beyond the format's limits\n");
        std::abort();
    }
    return std::move(*image);
}

}  // namespace qlng::assembler
