/*
 * Turns a command line into an exit status. The script is read whole and compiled in memory; the
 * image is then either printed as hex or executed in a new machine. Errors before execution go to
 * `err`, and a run ends with its exit line on `out`. The log sink is installed only around the
 * run.
 */
#include "qulang/tool/tool.hpp"

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "commons/logger/log.hpp"
#include "qulang/lib/compiler.hpp"
#include "qulang/vm/virtual_machine.hpp"

namespace qulang::tool {
namespace {

constexpr std::string_view kUsage = "usage: qlng compile FILE | qlng run FILE\n";

// Warnings and errors of the wrapper natives, on standard error.
class StderrSink final : public commons::logger::Sink {
  public:
    explicit StderrSink(std::ostream& err) : err_(err) {}
    bool enabled(commons::logger::Level level, std::string_view) const override {
        // The comparison lets through Warn and whatever is more severe; Off is excluded by its own
        // test.
        return level != commons::logger::Level::Off && level <= commons::logger::Level::Warn;
    }
    void write(const commons::logger::Record& r) override {
        err_ << '[' << commons::logger::level_name(r.level) << ' ' << r.target << "] " << r.message << '\n';
        err_.flush();
    }

  private:
    // Borrowed, so the stream must outlive the sink; run_tool uninstalls the sink before it
    // returns.
    std::ostream& err_;
};

bool read_file(std::string_view path, std::string& text, std::ostream& err) {
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in) {
        err << "cannot read " << path << '\n';
        return false;
    }
    std::ostringstream buffer;
    // For an empty file this sets the fail bit of `buffer`, which does no harm: str() still gives
    // the empty text.
    buffer << in.rdbuf();
    text = std::move(buffer).str();
    return true;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        // High digit first: 0xa0 becomes "a0".
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

int run_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    // The count is tested first, so args[0] is read only when it exists.
    if (args.size() != 2 || (args[0] != "compile" && args[0] != "run")) {
        err << kUsage;
        return 2;
    }
    std::string source;
    if (!read_file(args[1], source, err)) return 1;

    Compiler compiler;
    const auto image = compiler.compile(source);
    if (!image) {
        err << image.error() << '\n';
        return 1;
    }
    if (args[0] == "compile") {
        out << to_hex(*image) << '\n';
        return 0;
    }

    commons::logger::install_sink(std::make_shared<StderrSink>(err));
    // The script writes to the descriptor directly; keep the order of lines.
    out.flush();
    vm::VirtualMachine machine;
    const auto rc = machine.execute(*image);
    // On failure the machine's error is the code itself; it is printed in full, but the status
    // below reduces it to 1.
    const std::int32_t code = rc ? 0 : rc.error();
    out << "exit: " << code << '\n';
    out.flush();
    commons::logger::install_sink(nullptr);
    return code == 0 ? 0 : 1;
}

}  // namespace qulang::tool
