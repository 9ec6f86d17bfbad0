/*
 * Builds bare git repositories from in-memory files through libgit2, and reads directories into
 * the same map form. A commit turns its flat path map into nested nodes, writes them as blobs and
 * trees from the leaves up, and moves the branch to the new commit. Tags and HEAD are then set by
 * branch name, so a tag needs its branch committed first. Raw libgit2 handles go into owning
 * pointers as soon as they are obtained, which covers the early returns on errors.
 */
#include "testkit/library/git_fixture.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include <git2.h>

namespace testkit::library {

namespace fs = std::filesystem;
using commons::error::Result;

namespace {

// libgit2 reports failure with negative codes. The message belongs to the latest error on this
// thread, so it has to be fetched before another libgit2 call.
Result<void> check(int rc, std::string_view what) {
    if (rc >= 0) return {};
    const git_error* e = git_error_last();
    return commons::error::fail(std::string(what) + ": " +
                                (e && e->message ? e->message : "unknown git error"));
}

// One directory level, matching a git tree object, which lists its direct entries and refers to
// subdirectories by id.
struct Node {
    std::map<std::string, std::string> files;
    std::map<std::string, Node> dirs;
};

// Works depth first, because a directory's entry needs the id of its already written tree. For
// "a/b/f" the order is blob f, tree b, tree a, root.
Result<git_oid> write_tree(git_repository* repo, const Node& node) {
    git_treebuilder* raw = nullptr;
    if (auto r = check(git_treebuilder_new(&raw, repo, nullptr), "treebuilder"); !r)
        return std::unexpected(r.error());
    std::unique_ptr<git_treebuilder, decltype(&git_treebuilder_free)> builder(raw, git_treebuilder_free);
    for (const auto& [name, bytes] : node.files) {
        git_oid blob;
        if (auto r = check(git_blob_create_from_buffer(&blob, repo, bytes.data(), bytes.size()), "blob"); !r)
            return std::unexpected(r.error());
        // All files get the plain blob mode, so an executable bit can't be expressed in a fixture.
        if (auto r = check(
                git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &blob, GIT_FILEMODE_BLOB), name);
            !r)
            return std::unexpected(r.error());
    }
    for (const auto& [name, child] : node.dirs) {
        auto sub = write_tree(repo, child);
        if (!sub) return sub;
        if (auto r = check(
                git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &*sub, GIT_FILEMODE_TREE), name);
            !r)
            return std::unexpected(r.error());
    }
    git_oid tree;
    if (auto r = check(git_treebuilder_write(&tree, builder.get()), "tree"); !r)
        return std::unexpected(r.error());
    return tree;
}

}  // namespace

// libgit2 counts its init calls, so several repositories can live side by side. The repository
// must be freed before this instance's shutdown call.
struct BareRepo::Impl {
    Impl() { git_libgit2_init(); }
    ~Impl() {
        git_repository_free(repo);
        git_libgit2_shutdown();
    }
    git_repository* repo = nullptr;
};

fs::path sample_library() { return fs::path(QNLY_SAMPLE_LIBRARY); }

FileTree snapshot(const fs::path& dir) {
    FileTree out;
    std::error_code ec;
    // Using error codes keeps the walk from throwing on a directory it can't open; a missing dir
    // gives an empty map.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows links, so links to files need the second test to be left out.
        if (!it->is_regular_file() || it->is_symlink()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[fs::relative(it->path(), dir).generic_string()] = bytes.str();
    }
    return out;
}

BareRepo::BareRepo(std::unique_ptr<Impl> impl, fs::path path)
    : impl_(std::move(impl)), path_(std::move(path)) {}
BareRepo::BareRepo(BareRepo&&) noexcept = default;
BareRepo& BareRepo::operator=(BareRepo&&) noexcept = default;
BareRepo::~BareRepo() = default;

Result<BareRepo> BareRepo::create(const fs::path& dir) {
    auto impl = std::make_unique<Impl>();
    QNLY_TRY(check(git_repository_init(&impl->repo, dir.c_str(), 1), "init"));
    // The absolute path keeps url() valid if the working directory changes later.
    return BareRepo(std::move(impl), fs::absolute(dir));
}

// The files replace the branch's whole content: a path absent from the map is gone in the new
// commit.
Result<void> BareRepo::commit(std::string_view branch, const FileTree& files, std::string_view message) {
    git_repository* repo = impl_->repo;
    Node root;
    for (const auto& [path, bytes] : files) {
        Node* node = &root;
        fs::path p(path);
        std::vector<std::string> parts;
        for (const auto& part : p) parts.push_back(part.string());
        // Walks all parts but the last, creating directories on the way: "blocks/acme/code.qnly"
        // descends into blocks, then acme, and the file goes there as code.qnly. Paths must be
        // relative and not empty.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) node = &node->dirs[parts[i]];
        node->files[parts.back()] = bytes;
    }
    const git_oid tree_id = QNLY_TRY(write_tree(repo, root));
    git_tree* tree_raw = nullptr;
    QNLY_TRY(check(git_tree_lookup(&tree_raw, repo, &tree_id), "tree lookup"));
    std::unique_ptr<git_tree, decltype(&git_tree_free)> tree(tree_raw, git_tree_free);

    const std::string ref = "refs/heads/" + std::string(branch);
    git_commit* parent_raw = nullptr;
    git_oid parent_id;
    // A failed lookup is taken as a new branch: parent stays null and the commit becomes a root.
    if (git_reference_name_to_id(&parent_id, repo, ref.c_str()) == 0)
        QNLY_TRY(check(git_commit_lookup(&parent_raw, repo, &parent_id), "parent"));
    std::unique_ptr<git_commit, decltype(&git_commit_free)> parent(parent_raw, git_commit_free);

    git_signature* sig_raw = nullptr;
    // The fixed name and time make commit ids repeatable for the same files, message and parent.
    QNLY_TRY(
        check(git_signature_new(&sig_raw, "Fixture", "fixture@example.invalid", 1700000000, 0), "signature"));
    std::unique_ptr<git_signature, decltype(&git_signature_free)> sig(sig_raw, git_signature_free);

    const git_commit* parents[1] = {parent.get()};
    git_oid commit_id;
    const std::string text(message);
    // libgit2 moves the ref only if the first parent is the branch's current tip, which is why the
    // parent was looked up from that same ref.
    return check(git_commit_create(&commit_id, repo, ref.c_str(), sig.get(), sig.get(), nullptr, text.c_str(),
                                   tree.get(), parent ? 1 : 0, parents),
                 "commit");
}

Result<void> BareRepo::tag(std::string_view name, std::string_view branch) {
    git_object* target_raw = nullptr;
    const std::string ref = "refs/heads/" + std::string(branch);
    QNLY_TRY(check(git_revparse_single(&target_raw, impl_->repo, ref.c_str()), "tag target"));
    std::unique_ptr<git_object, decltype(&git_object_free)> target(target_raw, git_object_free);
    git_oid id;
    const std::string tag_name(name);
    // A lightweight tag is a plain ref to the commit; the final 0 forbids overwriting, so reusing
    // a tag name is an error.
    return check(git_tag_create_lightweight(&id, impl_->repo, tag_name.c_str(), target.get(), 0), "tag");
}

Result<void> BareRepo::set_head(std::string_view branch) {
    const std::string ref = "refs/heads/" + std::string(branch);
    return check(git_repository_set_head(impl_->repo, ref.c_str()), "head");
}

std::string BareRepo::url() const { return "file://" + path_.string(); }

}  // namespace testkit::library

// libgit2 1.5.1 as Debian builds it leaves pcre2 match data behind on every
// clone; that is the library's own leak, not one of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
