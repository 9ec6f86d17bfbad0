// The developer tool `qlng`: compiles a script to its image in hex, or
// compiles and runs its main with the wrapper natives. Reads only the file it
// is given; writes nothing but its output streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace qulang::tool {

// Lower-case hexadecimal, two digits per byte, nothing between.
std::string to_hex(std::span<const std::uint8_t> bytes);

// `qlng compile FILE` or `qlng run FILE` (arguments after the program name).
// Script output goes straight to the process's standard output, so `out`
// should be that stream too. Returns the exit status.
int run_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace qulang::tool
