// Clones the library repository with libgit2. Single branch, no tags, no
// credentials; line-ending conversion is switched off in the new repository's
// own configuration so that the user's git configuration stays untouched. The
// bounds of the exchanges: repo_sync.hpp.
#include "commons/library/repo_sync.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include <git2.h>

#include "commons/library/clone_child.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/logger/log.hpp"
#include "commons/tls/https_client.hpp"

namespace commons::config {

std::mutex SYNC_LOCK;

namespace fs = std::filesystem;
using commons::error::Result;

namespace {

constexpr const char* kFetchSpec = "+refs/heads/develop:refs/remotes/origin/develop";

std::mutex bounds_mutex;
CloneBounds bounds_in_force{kCloneConnectBound, kCloneSilenceBound};

// The bounded stream's registration is process-wide: one clone at a time,
// whatever its transport, so that an SSH clone never meets it.
std::mutex clone_mutex;

// libgit2 keeps a reference count of its users; each clone holds one.
struct GitLibrary {
    GitLibrary() { git_libgit2_init(); }
    ~GitLibrary() { git_libgit2_shutdown(); }
    GitLibrary(const GitLibrary&) = delete;
    GitLibrary& operator=(const GitLibrary&) = delete;
};

struct RepositoryFree {
    void operator()(git_repository* r) const { git_repository_free(r); }
};
struct ConfigFree {
    void operator()(git_config* c) const { git_config_free(c); }
};
using RepositoryPtr = std::unique_ptr<git_repository, RepositoryFree>;
using ConfigPtr = std::unique_ptr<git_config, ConfigFree>;

std::string git_message() {
    const git_error* e = git_error_last();
    return e != nullptr && e->message != nullptr ? std::string(e->message) : std::string("unknown git error");
}

int create_remote(git_remote** out, git_repository* repo, const char* name, const char* url, void*) {
    return git_remote_create_with_fetchspec(out, repo, name, url, kFetchSpec);
}

int create_repository(git_repository** out, const char* path, int bare, void*) {
    git_repository* raw = nullptr;
    if (int rc = git_repository_init(&raw, path, static_cast<unsigned>(bare)); rc < 0) return rc;
    RepositoryPtr repo(raw);
    git_config* raw_config = nullptr;
    if (int rc = git_repository_config(&raw_config, repo.get()); rc < 0) return rc;
    ConfigPtr config(raw_config);
    git_config* raw_local = nullptr;
    if (int rc = git_config_open_level(&raw_local, config.get(), GIT_CONFIG_LEVEL_LOCAL); rc < 0) return rc;
    ConfigPtr local(raw_local);
    if (int rc = git_config_set_bool(local.get(), "core.autocrlf", 0); rc < 0) return rc;
    *out = repo.release();
    return 0;
}

bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Puts `fresh` in the place of `current` and `current` in the place of
// `fresh`; on failure both stay where they were.
Result<void> swap_in(const fs::path& fresh, const fs::path& current) {
    if (!something_at(current)) {
        std::error_code ec;
        fs::rename(fresh, current, ec);
        if (ec) return commons::error::fail(ec.message());
        return {};
    }
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int exchange_errno = errno;
    if (exchange_errno != EINVAL && exchange_errno != ENOSYS)
        return commons::error::fail(std::generic_category().message(exchange_errno));
    // No atomic exchange on this file system: move the old tree aside first.
    fs::path aside = current;
    aside += ".old";
    std::error_code ec;
    fs::remove_all(aside, ec);
    if (ec) return commons::error::fail(ec.message());
    fs::rename(current, aside, ec);
    if (ec) return commons::error::fail(ec.message());
    fs::rename(fresh, current, ec);
    if (ec) {
        std::error_code back;
        fs::rename(aside, current, back);
        return commons::error::fail(ec.message());
    }
    fs::rename(aside, fresh, ec);
    return {};
}

fs::path temporary_place(const Config& config) {
    if (config.resources_tmp_dir()) return *config.resources_tmp_dir();
    fs::path tmp = config.resources_dir();
    tmp += "_tmp";
    return tmp;
}

// What a first clone cut short leaves when it clones in place, as earlier
// versions did: a directory whose one entry is `.git`, either empty or a
// repository in which no reference leads to a commit. A `.git` that is a
// link or a file, or one that libgit2 cannot open, is not taken for one.
bool holds_only_a_clone_without_commit(const fs::path& resources) {
    std::error_code ec;
    fs::directory_iterator entries(resources, ec);
    if (ec || entries == fs::directory_iterator()) return false;
    const fs::path git = entries->path();
    if (git.filename() != ".git" || !fs::is_directory(fs::symlink_status(git, ec))) return false;
    if (entries.increment(ec); ec || entries != fs::directory_iterator()) return false;
    if (fs::is_empty(git, ec) && !ec) return true;

    GitLibrary library;
    git_repository* raw_repo = nullptr;
    if (git_repository_open_ext(&raw_repo, resources.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        return false;
    RepositoryPtr repo(raw_repo);
    if (git_repository_head_unborn(repo.get()) != 1) return false;  // a detached HEAD, or unreadable
    git_reference_iterator* raw_refs = nullptr;
    if (git_reference_iterator_new(&raw_refs, repo.get()) < 0) return false;
    std::unique_ptr<git_reference_iterator, decltype(&git_reference_iterator_free)> refs(
        raw_refs, git_reference_iterator_free);
    git_reference* raw_ref = nullptr;
    int rc = 0;
    while ((rc = git_reference_next(&raw_ref, refs.get())) == 0) {
        std::unique_ptr<git_reference, decltype(&git_reference_free)> ref(raw_ref, git_reference_free);
        git_object* raw_commit = nullptr;
        if (git_reference_peel(&raw_commit, ref.get(), GIT_OBJECT_COMMIT) == 0) {
            git_object_free(raw_commit);
            return false;
        }
    }
    return rc == GIT_ITEROVER;
}

// git_clone always fetches every tag, so the clone is done step by step: a new
// repository, one remote with one fetch spec, a fetch without tags, then the
// local branch and its checkout.
int clone_steps(const fs::path& destination, const std::string& url, const git_remote_callbacks& callbacks) {
    git_fetch_options fetch = GIT_FETCH_OPTIONS_INIT;
    fetch.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    // FETCH_HEAD would name the URL the fetch used, password included.
    fetch.update_fetchhead = 0;
    fetch.callbacks = callbacks;

    git_repository* raw_repo = nullptr;
    if (int rc = create_repository(&raw_repo, destination.c_str(), 0, nullptr); rc < 0) return rc;
    RepositoryPtr repo(raw_repo);

    // The saved remote has no user or password: nothing reads it, as every
    // clone is made from the installation's URL, which this fetch alone uses.
    git_remote* raw_remote = nullptr;
    if (int rc =
            create_remote(&raw_remote, repo.get(), "origin", url_without_credentials(url).c_str(), nullptr);
        rc < 0)
        return rc;
    std::unique_ptr<git_remote, decltype(&git_remote_free)> remote(raw_remote, git_remote_free);
    if (int rc = git_remote_set_instance_url(remote.get(), url.c_str()); rc < 0) return rc;
    if (int rc = git_remote_fetch(remote.get(), nullptr, &fetch, "clone"); rc < 0) return rc;

    git_reference* raw_tracking = nullptr;
    if (int rc = git_reference_lookup(&raw_tracking, repo.get(), "refs/remotes/origin/develop"); rc < 0)
        return rc;
    std::unique_ptr<git_reference, decltype(&git_reference_free)> tracking(raw_tracking, git_reference_free);
    git_commit* raw_commit = nullptr;
    if (int rc = git_commit_lookup(&raw_commit, repo.get(), git_reference_target(tracking.get())); rc < 0)
        return rc;
    std::unique_ptr<git_commit, decltype(&git_commit_free)> commit(raw_commit, git_commit_free);

    git_reference* raw_branch = nullptr;
    if (int rc = git_branch_create(&raw_branch, repo.get(), "develop", commit.get(), 0); rc < 0) return rc;
    std::unique_ptr<git_reference, decltype(&git_reference_free)> branch(raw_branch, git_reference_free);
    if (int rc = git_branch_set_upstream(branch.get(), "origin/develop"); rc < 0) return rc;
    if (int rc = git_repository_set_head(repo.get(), "refs/heads/develop"); rc < 0) return rc;

    git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
    checkout.checkout_strategy = GIT_CHECKOUT_SAFE;
    return git_checkout_head(repo.get(), &checkout);
}

// An SSH clone's child process is this executable, told so by its environment.
[[gnu::constructor]] void serve_clone_job_before_main() { serve_clone_job(clone_steps); }

}  // namespace

void set_clone_bounds(CloneBounds bounds) {
    std::lock_guard lock(bounds_mutex);
    bounds_in_force = bounds;
}

CloneBounds clone_bounds() {
    std::lock_guard lock(bounds_mutex);
    return bounds_in_force;
}

Result<void> clone_repo(const fs::path& destination, std::string_view url) {
    const CloneBounds bounds = clone_bounds();
    std::lock_guard one_clone(clone_mutex);
    GitLibrary library;

    QLOG_INFO(kRepoLogTarget, "Cloning repo from {} (branch: {}) to {}", url_for_log(url), kLibraryBranch,
              destination.string());

    if (runs_in_child(url))
        return clone_in_child(destination, url, bounds, commons::tls::current_abort_token());
    std::optional<BoundedStreams> bounded;
    if (takes_bounded_stream(url)) bounded.emplace(bounds, commons::tls::current_abort_token());
    git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
    if (clone_steps(destination, std::string(url), callbacks) < 0)
        return commons::error::fail(bounded && bounded->cut() ? *bounded->cut() : git_message());
    return {};
}

namespace {

// Removes whatever is at the temporary place.
Result<void> clear_place(const fs::path& tmp) {
    std::error_code ec;
    if (something_at(tmp)) {
        fs::remove_all(tmp, ec);
        if (ec) return commons::error::fail(ec.message());
    }
    return {};
}

// A fresh clone at the temporary place, whatever was there before.
Result<void> clone_into_temporary(const fs::path& tmp, const std::string& url) {
    QNLY_TRY(clear_place(tmp));
    std::error_code ec;
    fs::create_directory(tmp, ec);  // a failure shows in the clone
    return clone_repo(tmp, url);
}

}  // namespace

Result<void> init_remote_repo(const Config& config) {
    if (!config.repo_url()) return {};
    std::lock_guard sync(SYNC_LOCK);
    const fs::path& resources = config.resources_dir();
    const fs::path tmp = temporary_place(config);
    std::error_code ec;
    if (something_at(resources)) {
        if (!holds_only_a_clone_without_commit(resources)) return {};
        QLOG_INFO(kRepoLogTarget, "The library at {} holds no commit; cloning it again", resources.string());
        // Aside in one step: a cut here leaves the empty clone or nothing.
        QNLY_TRY(clear_place(tmp));
        fs::rename(resources, tmp, ec);
        if (ec) return commons::error::fail(ec.message());
    }
    auto cloned = clone_into_temporary(tmp, *config.repo_url());
    if (cloned) {
        fs::rename(tmp, resources, ec);
        if (ec) cloned = commons::error::fail(ec.message());
    }
    // A first clone that fails leaves nothing, so that the next start clones again.
    if (!cloned) fs::remove_all(tmp, ec);
    return cloned;
}

Result<void> sync_remote_repo(const Config& config) {
    if (!config.repo_url() || !config.resources_tmp_dir()) return {};
    std::lock_guard sync(SYNC_LOCK);
    const fs::path& tmp = *config.resources_tmp_dir();
    const fs::path& resources = config.resources_dir();

    QNLY_TRY(clone_into_temporary(tmp, *config.repo_url()));

    std::cout << "Syncing remote repo to " << resources.string() << "\n" << std::flush;

    QNLY_TRY(swap_in(tmp, resources));
    std::error_code ec;
    // The old library now sits in the temporary place; the next re-clone
    // removes whatever of it stays behind.
    fs::remove_all(tmp, ec);
    if (ec)
        QLOG_WARN(kRepoLogTarget, "Unable to remove the previous library at {}: {}", tmp.string(),
                  ec.message());
    return {};
}

}  // namespace commons::config
