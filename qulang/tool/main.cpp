/*
 * Hands the arguments behind the program name to run_tool and exits with its status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "qulang/tool/tool.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return qulang::tool::run_tool(args, std::cout, std::cerr);
}
