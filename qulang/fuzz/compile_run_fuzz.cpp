// libFuzzer entry: the first byte picks the mode, the rest is a script to
// compile and run, or an image to run as it is. Run it with -timeout, since
// scripts may loop forever.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qulang/lib/compiler.hpp"
#include "qulang/vm/virtual_machine.hpp"

namespace {

void run(const std::vector<std::uint8_t>& image) {
    qulang::vm::VirtualMachine vm;
    (void)vm.execute(image);
    std::vector<qulang::vm::UnmanagedValue> args;
    args.emplace_back(std::uint16_t{1});
    args.emplace_back(std::string_view("s"));
    (void)vm.execute_fun(image, "f", std::move(args));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::vector<std::uint8_t> rest(data + 1, data + size);
    if (mode % 2 == 0) {
        qulang::Compiler compiler;
        const auto image =
            compiler.compile(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
        if (image) run(*image);
    } else {
        run(rest);
    }
    return 0;
}
