/*
 * Keeps permitted paths in two forms, normalised text and link-resolved, and tests a requested
 * path in both. A file entry matches when either form is equal, a folder entry only when both
 * forms lie within it.
 */
#include "desktop/context/fs_scope.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qnly::context {
namespace fs = std::filesystem;
namespace {

fs::path canonical_or_lexical(const fs::path& p) {
    std::error_code ec;
    // Accepts a path whose tail does not exist yet, such as a file about to be written.
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    // Compares whole components, not characters: /a/bc is not within /a/b, while /a/b itself is.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing empty component ("dir/") is not a real part of the folder.
    return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

}  // namespace

std::string forbidden_path_text(std::string_view path) { return fmt::format("forbidden path: {}", path); }

void FsScope::allow_file(const fs::path& path) {
    std::lock_guard lock(mutex_);
    files_.push_back({path.lexically_normal(), canonical_or_lexical(path)});
}

void FsScope::allow_directory(const fs::path& path) {
    std::lock_guard lock(mutex_);
    directories_.push_back({path.lexically_normal(), canonical_or_lexical(path)});
}

commons::error::Result<fs::path> FsScope::check(std::string_view text) const {
    fs::path path(text);
    if (text.empty() || !path.is_absolute()) return commons::error::fail(forbidden_path_text(text));
    auto lexical = path.lexically_normal();
    auto canonical = canonical_or_lexical(path);
    std::lock_guard lock(mutex_);
    for (const auto& f : files_)
        if (f.lexical == lexical || f.canonical == canonical) return lexical;
    // With /a allowed and /a/link pointing to /etc, /a/link/x passes the lexical test but resolves
    // to /etc/x and fails the canonical one.
    for (const auto& d : directories_)
        if (is_within(lexical, d.lexical) && is_within(canonical, d.canonical)) return lexical;
    return commons::error::fail(forbidden_path_text(text));
}

}  // namespace qnly::context
