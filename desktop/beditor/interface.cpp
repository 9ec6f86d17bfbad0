#include "desktop/beditor/interface.hpp"
#include "commons/posix/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "commons/descriptors/block/locales.hpp"
#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "qulang/lib/compiler.hpp"
#include "qulang/lib/nul.hpp"

namespace qnly::beditor::interface {

namespace fs = std::filesystem;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorVariable;
using commons::error::Error;

namespace {

std::unexpected<Error> other(std::string_view text) {
    return std::unexpected(Error::other(std::string(text)));
}

void trim_bounds(LogicBlockDescriptorVariable& v) {
    if (v.min && v.min->empty()) v.min.reset();
    if (v.max && v.max->empty()) v.max.reset();
}

// Creates or truncates `name` in the directory `dir` and writes `bytes`; never
// through a symbolic link. The system's message on failure.
UiResult<void> write_file(int dir, const std::string& name, std::string_view bytes) {
    commons::posix::UniqueFd fd(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    const auto failed = [] { return other(std::generic_category().message(errno)); };
    if (fd.get() < 0) return failed();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return failed();
    return {};
}

bool lies_inside(const fs::path& path, const fs::path& root) {
    const fs::path rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// The block directory below the canonical blocks root, made level by level so
// that a link in the tree never leads a directory or a file outside it.
UiResult<fs::path> make_block_dir(const fs::path& blocks_root, const std::vector<std::string>& levels) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(blocks_root, ec))) {
        fs::create_directories(blocks_root, ec);
        if (ec) return other(ec.message());
    }
    const fs::path root = fs::canonical(blocks_root, ec);
    if (ec) return other(ec.message());
    fs::path dir = root;
    for (const auto& level : levels) {
        dir /= level;
        if (!fs::exists(fs::symlink_status(dir, ec))) {
            fs::create_directory(dir, ec);
            if (ec) return other(ec.message());
        }
        dir = fs::canonical(dir, ec);
        if (ec) return other(ec.message());
        if (!lies_inside(dir, root)) return other(kOutsideBlocksDir);
    }
    return dir;
}

}  // namespace

bool is_single_path_level(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

LogicBlockDescriptor trim_block(LogicBlockDescriptor d) {
    for (auto& t : d.inputs) trim_bounds(t.variable);
    for (auto& t : d.outputs) trim_bounds(t.variable);
    for (auto& v : d.config) trim_bounds(v);
    return d;
}

UiResult<void> check_block_descriptor(LogicBlockDescriptor descriptor) {
    const LogicBlockDescriptor d = trim_block(std::move(descriptor));
    QLOG_DEBUG(kLogTarget, "Checking block descriptor: {}", debug_text(d));
    auto checked = LogicBlockDescriptor::try_from(to_json_text(d));
    if (!checked) return other(checked.error().message());
    return {};
}

UiResult<std::uint32_t> compile_code(std::string_view code) {
    qulang::Compiler compiler;
    auto image = compiler.compile(code);
    if (image) return 0u;
    QLOG_ERROR(kLogTarget, "Error compiling code: {}", image.error());
    // A NUL byte never reaches the compiler, so there is no compiler code.
    const int code_number = qulang::find_nul(code) ? 0 : compiler.get_compile_error_code();
    auto problem = commons::qhub::problem::ProblemDetails::new_(500);
    problem.instance = commons::qhub::problem::ProblemInstance::Qulang;
    problem.add_code(static_cast<std::uint32_t>(code_number));
    return std::unexpected(commons::qhub::problem::into_error(problem));
}

UiResult<void> save_block(const qnly::settings::LocalSettings& settings, BlocksEditorService& service,
                          std::string_view provider, std::uint32_t version, LogicBlockDescriptor descriptor,
                          std::string_view code) {
    LogicBlockDescriptor d = trim_block(std::move(descriptor));
    for (auto& filter : d.io_register_filters)
        std::sort(filter.register_ids.begin(), filter.register_ids.end());
    if (d.locales.empty()) return other(kLocalesNotFound);

    const auto& [language, texts] = *d.locales.begin();
    const std::string definition_text = to_definition_text(d);
    const std::string locale_text = commons::json::pretty(commons::json::write(texts));

    const auto blocks_dir = settings.get_blocks_dir();
    if (!blocks_dir) return other(kBlocksDirNotFound);

    const std::string dir_name = commons::descriptors::block::block_directory_name(d.name);
    if (!is_single_path_level(provider)) return other(kInvalidProvider);
    if (!is_single_path_level(dir_name)) return other(kInvalidBlockName);
    // The language file sits beside "definition.json" and must never replace it.
    if (!is_single_path_level(language) || language == "definition") return other(kInvalidLanguage);

    const auto block_dir = make_block_dir(fs::path(*blocks_dir) / "blocks",
                                          {std::string(provider), std::to_string(version), dir_name});
    if (!block_dir) return std::unexpected(block_dir.error());
    commons::posix::UniqueFd dir(::open(block_dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return other(std::generic_category().message(errno));

    if (auto r = write_file(dir.get(), "code.qnly", code); !r) return r;
    if (auto r = write_file(dir.get(), "definition.json", definition_text); !r) return r;
    if (auto r = write_file(dir.get(), language + ".json", locale_text); !r) return r;

    // The id every later load derives from the written path.
    d.id = {std::string(provider), dir_name, version};
    service.add_block(std::move(d), std::string(code));
    return {};
}

}  // namespace qnly::beditor::interface
