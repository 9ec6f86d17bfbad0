// The walk of a blocks root. Every entry of a directory is visited in byte
// order of its name, so which of two equal ids is met last never depends on
// the file system.
#include "commons/library/block_definitions.hpp"
#include "commons/posix/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "commons/descriptors/block/locales.hpp"
#include "commons/logger/log.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/text/parse_int.hpp"
#include "commons/text/utf8.hpp"

namespace commons::descriptors::block::repo {

namespace fs = std::filesystem;
using commons::error::Result;

namespace {

// Constants ending in a colon or a space are completed at the log call, with the parser's message
// or the block's name.
constexpr std::string_view kReadDefinition = "Failed to read block definition file";
constexpr std::string_view kParseDefinition = "Failed to parse block definition file: ";
constexpr std::string_view kReadCode = "Failed to read block code file";
constexpr std::string_view kReadLocale = "Failed to read block locale file";
constexpr std::string_view kParseLocale = "Failed to parse block locale file: ";
constexpr std::string_view kNoLocales = "No valid locales found for block ";

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& file) {
    commons::posix::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        // A read may return fewer bytes than asked for, so only 0 means end of file; a 20000-byte
        // file can arrive as 8192, 8192 and 3616 bytes. An interrupted read is retried rather than
        // treated as a failure.
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked on the joined text, since a multi-byte character may straddle two reads.
    if (!commons::text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

void sort_by_name(std::vector<fs::path>& entries) {
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        // Names compare as bytes, not as numbers, so version "10" sorts before "9".
        return a.filename().native() < b.filename().native();
    });
}

// Collects the blocks of one load. visit() fills found_ and take() moves it out, so take() belongs
// after the walk and is meant to be called once.
class Walker {
  public:
    Walker(const fs::path& root, const ListDirectory& list_block_dir) : list_block_dir_(list_block_dir) {
        std::error_code ec;
        canonical_root_ = fs::canonical(root, ec);
        // An empty canonical root makes inside_root() refuse every link, while ordinary
        // directories are still walked.
        if (ec) canonical_root_.clear();
    }

    // `dir` is at `depth`; its entries are one deeper.
    Result<void> visit(const fs::path& dir, int depth) {
        // The root is depth 0, so in root/acme/2/echo the entry echo is at depth 3, the first
        // level that can be a block. Deeper directories are tried as well, because candidate()
        // looks only at the last three names of the path.
        std::error_code ec;
        std::vector<fs::path> entries = list_directory(dir, ec);
        if (ec) return {};  // an unreadable directory is passed over
        sort_by_name(entries);
        for (const fs::path& entry : entries) {
            const fs::file_status own = fs::symlink_status(entry, ec);
            if (ec) continue;
            const bool link = fs::is_symlink(own);
            if (depth + 1 >= 3) {
                // The status of the target is needed here because a block directory may itself be
                // a link; a dangling link fails this test and is passed over.
                const fs::file_status target = fs::status(entry, ec);
                if (!ec && fs::is_directory(target)) QNLY_TRY(candidate(entry, link));
            }
            // Uses the entry's own status, so links are never descended into and a link cycle
            // cannot trap the walk. A block directory is itself walked after it has been tried.
            if (fs::is_directory(own)) QNLY_TRY(visit(entry, depth + 1));
        }
        return {};
    }

    std::vector<LogicBlockDefinition> take() { return std::move(found_); }

  private:
    // A link is followed only when where it leads lies inside the root.
    bool inside_root(const fs::path& path) const {
        if (canonical_root_.empty()) return false;
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        if (ec) return false;
        // Compares whole path components, not characters: with root /data/blocks, the target
        // /data/blocks-old differs at the last component and is refused, though it shares the
        // string prefix. The root itself counts as inside.
        auto [root_end, _] =
            std::mismatch(canonical_root_.begin(), canonical_root_.end(), real.begin(), real.end());
        return root_end == canonical_root_.end();
    }

    // Present and, when a link, leading inside the root.
    bool usable(const fs::path& file) const {
        std::error_code ec;
        if (!fs::exists(file, ec) || ec) return false;
        const bool link = fs::is_symlink(fs::symlink_status(file, ec));
        return !ec && (!link || inside_root(file));
    }

    // Loads one directory as a block. A directory that does not have the shape of a block is
    // passed over silently, an unreadable or unparsable file is logged and drops only this block,
    // and a failed listing is returned as an error.
    Result<void> candidate(const fs::path& dir, bool link) {
        if (link && !inside_root(dir)) return {};
        const std::string version_name = dir.parent_path().filename().native();
        if (!commons::text::is_valid_utf8(version_name)) return {};
        const auto version = commons::text::parse_int<std::uint32_t>(version_name);
        if (!version) return {};
        const std::string provider = dir.parent_path().parent_path().filename().native();
        const std::string name = dir.filename().native();
        if (!commons::text::is_valid_utf8(provider) || !commons::text::is_valid_utf8(name)) return {};

        const fs::path definition_file = dir / kDefinitionFile;
        const fs::path code_file = dir / kCodeFile;
        if (!usable(definition_file) || !usable(code_file)) return {};

        const auto definition = read_text(definition_file);
        if (!definition) {
            QLOG_ERROR(kLogTarget, "Failed to read block definition file: {}", kReadDefinition);
            return {};
        }
        auto descriptor = LogicBlockDescriptor::try_from(*definition);
        if (!descriptor) {
            QLOG_ERROR(kLogTarget, "Failed to read block definition file: {}{}", kParseDefinition,
                       descriptor.error().message());
            return {};
        }
        // The id comes from the path, replacing whatever parsing left there: root/acme/2/echo
        // gives provider acme, name echo, version 2. For a linked block these are the names on the
        // link's path, not the target's.
        descriptor->id = LogicBlockDescriptorId{provider, name, *version};

        auto code = read_text(code_file);
        if (!code) {
            QLOG_ERROR(kLogTarget, "Failed to read block code file: {}", kReadCode);
            return {};
        }

        std::error_code ec;
        std::vector<fs::path> files = list_block_dir_(dir, ec);
        // Unlike an unreadable directory in visit(), this ends the whole load, and blocks already
        // found are not returned.
        if (ec) return commons::error::fail(ec.message());
        sort_by_name(files);
        for (const fs::path& file : files) read_locale(file, *descriptor);

        if (descriptor->locales.empty()) {
            QLOG_ERROR(kLogTarget, "{}{}", kNoLocales, name);
            return {};
        }
        // Equal ids are not merged: root/acme/2/echo and root/x/acme/2/echo both stay, in walk
        // order.
        found_.push_back(LogicBlockDefinition{std::move(*descriptor), std::move(*code)});
        return {};
    }

    // Adds one language to the descriptor. Every failure here just skips the file, so one bad
    // locale does not cost the block its others.
    void read_locale(const fs::path& file, LogicBlockDescriptor& descriptor) const {
        std::error_code ec;
        const fs::file_status status = fs::status(file, ec);
        if (ec || !fs::is_regular_file(status)) return;
        const std::string file_name = file.filename().native();
        // These two share the directory with the locale files and would otherwise be parsed as
        // languages.
        if (file_name == kDefinitionFile || file_name == kCodeFile) return;
        if (!usable(file)) return;
        const std::string language = file.stem().native();
        if (language.empty() || !commons::text::is_valid_utf8(language)) return;

        const auto text = read_text(file);
        if (!text) {
            QLOG_ERROR(kLogTarget, "Failed to read block locale file [{}]: {}", file.string(), kReadLocale);
            return;
        }
        auto texts = locales::LogicBlockLocales::try_from(*text);
        if (!texts) {
            QLOG_ERROR(kLogTarget, "Failed to read block locale file [{}]: {}{}", file.string(), kParseLocale,
                       texts.error().message());
            return;
        }
        // The language is the file name without its last extension, and no particular extension is
        // required. If en.json and en.txt both parse, the sorted order makes en.txt win; if en.txt
        // fails to parse, the texts of en.json stay.
        descriptor.locales.insert_or_assign(language, std::move(*texts));
    }

    // Held by reference, so the function must outlive the walker.
    const ListDirectory& list_block_dir_;
    fs::path canonical_root_;
    std::vector<LogicBlockDefinition> found_;
};

}  // namespace

// Through ec the caller learns only of a failure to open the directory; a later failure yields the
// entries gathered so far.
std::vector<fs::path> list_directory(const fs::path& dir, std::error_code& ec) {
    std::vector<fs::path> out;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    // An entry that cannot be read ends the listing, not the load.
    std::error_code step;
    for (; it != fs::directory_iterator(); it.increment(step)) {
        if (step) break;
        out.push_back(it->path());
    }
    return out;
}

Result<std::vector<LogicBlockDefinition>> load_block_definitions(const fs::path& root) {
    // The std::function made from list_directory is a temporary that lives until this call
    // returns, which covers the walker's reference to it.
    return load_block_definitions(root, list_directory);
}

Result<std::vector<LogicBlockDefinition>> load_block_definitions(const fs::path& root,
                                                                 const ListDirectory& list_block_dir) {
    Walker walker(root, list_block_dir);
    // A root that is missing or cannot be opened is not an error: visit() passes it over and the
    // result is an empty list.
    QNLY_TRY(walker.visit(root, 0));
    return walker.take();
}

}  // namespace commons::descriptors::block::repo
