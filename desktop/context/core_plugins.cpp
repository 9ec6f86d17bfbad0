/*
 * Registers the handlers behind the page's built-in plugin calls: events, files, paths, system
 * facts, HTTP, application details and process control. add_core_plugins fills the command table;
 * a handler then reads its arguments, answers with a value or an error text, and works through the
 * services it captured or the AppHandle it is given. The file commands share one scope and ask it
 * before they touch the disk.
 */
#include "desktop/context/core_plugins.hpp"
#include "desktop/context/json_depth.hpp"
#include "desktop/context/os_locale.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commons/json/record.hpp"

namespace qnly::context {
namespace fs = std::filesystem;
namespace {

std::unexpected<Value> err(std::string text) { return text_error(std::move(text)); }
Value str(std::string text) { return Value::from_string(std::move(text)); }

// Zeroed first, so a failed uname leaves empty strings instead of stray bytes.
utsname system_name() {
    utsname u{};
    uname(&u);
    return u;
}

// The mode a new file would get, without touching the process-wide umask.
mode_t new_file_mode() {
    // umask() can be read only by setting it, which would affect files other threads create
    // meanwhile. A "Umask:" value of 0022 gives 0666 & ~0022 = 0644, which is also the answer when
    // no such line is found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:"))
            return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 0644;
}

CommandResult read_text(const FsScope& scope, const Payload& args, std::string_view name) {
    auto path = string_arg(args, "path", name);
    if (!path) return std::unexpected(path.error());
    // The path opened below is the one the scope hands back, not the one the page sent; the open
    // error still names the page's path.
    auto allowed = scope.check(*path);
    if (!allowed) return err(allowed.error().message());
    std::ifstream in(*allowed, std::ios::binary);
    if (!in)
        return err(
            fmt::format("failed to open file at path: {} with error: {}", *path, std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return err(fmt::format("failed to read file at path: {}", *path));
    return str(text.str());
}

// Writes next to the target and renames over it, so a failed write leaves the old file whole.
CommandResult write_text(const FsScope& scope, const Payload& args, std::string_view name) {
    // Both arguments and the scope are settled before anything is created, so a refused call
    // leaves no temporary file behind.
    auto path = string_arg(args, "path", name);
    if (!path) return std::unexpected(path.error());
    auto contents = string_arg(args, "contents", name);
    if (!contents) return std::unexpected(contents.error());
    auto allowed = scope.check(*path);
    if (!allowed) return err(allowed.error().message());
    // The temporary file lies in the target's own folder because rename does not work across file
    // systems. mkstemp fills in the six X's in place, so tmpl holds the real name afterwards.
    std::string tmpl = allowed->string() + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return err(
            fmt::format("failed to open file at path: {} with error: {}", *path, std::strerror(errno)));
    // A replaced file keeps its permissions; a new one gets the usual ones, not mkstemp's 0600.
    struct stat old {};
    ::fchmod(fd, ::stat(allowed->c_str(), &old) == 0 ? (old.st_mode & 07777) : new_file_mode());
    const char* data = contents->data();
    std::size_t left = contents->size();
    bool ok = true;
    // One write may take only a part: with 10 bytes left and 4 taken, data moves on by 4 and 6
    // remain. A result of 0 counts as a failure, which keeps the loop from spinning. Empty
    // contents skip the loop and give an empty file.
    while (ok && left > 0) {
        ssize_t n = ::write(fd, data, left);
        // A signal that arrived before any byte was written is no failure; the same bytes are
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    int saved = errno;
    // Forces the data to disk before the rename, so that the target's name does not come to stand
    // for contents a crash could still lose.
    ok = ok && ::fsync(fd) == 0;
    // Runs after a failed write as well, so the descriptor is not leaked; a late write error can
    // also surface here.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpl.c_str(), allowed->c_str()) == 0) return Value();
    // Must be read before unlink, which may set errno itself.
    saved = errno ? errno : saved;
    ::unlink(tmpl.c_str());
    return err(fmt::format("failed to write file at path: {} with error: {}", *path, std::strerror(saved)));
}

}  // namespace

// Module "fs" and command "exists" give the prefix followed by "fs|exists", the form under which
// the table is searched.
std::string plugin_key(std::string_view module, std::string_view command) {
    return fmt::format("{}{}|{}", kPluginPrefix, module, command);
}

std::string http_refusal_text(std::string_view url) {
    return fmt::format("url not allowed on the configured scope: {}", url);
}

void add_core_plugins(CommandTable& table, CorePluginServices s) {
    auto add = [&](std::string_view module, std::string_view command, Handler h) {
        table.add(plugin_key(module, command), Mode::Sync, std::move(h));
    };
    // The handlers keep these pointers after this function returns, so the objects behind them
    // must outlive the command table.
    auto* events = &s.events;
    auto* scope = &s.fs;
    const auto* ctx = &s.context;

    // Events: the page keeps its own callbacks; the backend only tracks names.
    add("event", "listen", [events](const Payload& a, AppHandle&) -> CommandResult {
        auto name = string_arg(a, "event", "listen");
        if (!name) return std::unexpected(name.error());
        // The page needs this id again: unlisten takes it as eventId together with the event's
        // name.
        return Value::from_u64(events->listen(*name));
    });
    add("event", "unlisten", [events](const Payload& a, AppHandle&) -> CommandResult {
        auto name = string_arg(a, "event", "unlisten");
        if (!name) return std::unexpected(name.error());
        auto id = optional_arg(a, "eventId");
        // Only an unsigned number passes; a missing id, a text such as "3" and a negative number
        // all get the same error.
        if (!id || id->kind() != commons::json::Kind::Unsigned)
            return err(
                "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
                "eventId");
        events->unlisten(*name, id->as_u64());
        return Value();
    });
    // Makes the handler for both emit commands, which differ only in the command name shown in
    // errors. That name is captured as a view, which holds because both callers pass string
    // literals.
    auto emit = [](std::string_view command) {
        return [command](const Payload& a, AppHandle& app) -> CommandResult {
            auto name = string_arg(a, "event", command);
            if (!name) return std::unexpected(name.error());
            // Checked in place: the copy below recurses once per level.
            if (const Value* args = std::get_if<Value>(&a);
                args && args->find("payload") && nested_deeper_than(*args->find("payload")))
                return err(fmt::format("invalid args `payload` for command `{}`: recursion limit exceeded",
                                       command));
            // A missing payload goes out as null.
            app.emit(*name, optional_arg(a, "payload").value_or(Value()));
            return Value();
        };
    };
    add("event", "emit", emit("emit"));
    add("event", "emit_to", emit("emit_to"));

    // File system: only paths the user picked in a dialog.
    add("fs", "read_text_file",
        [scope](const Payload& a, AppHandle&) { return read_text(*scope, a, "read_text_file"); });
    add("fs", "write_text_file",
        [scope](const Payload& a, AppHandle&) { return write_text(*scope, a, "write_text_file"); });
    add("fs", "exists", [scope](const Payload& a, AppHandle&) -> CommandResult {
        auto path = string_arg(a, "path", "exists");
        if (!path) return std::unexpected(path.error());
        auto allowed = scope->check(*path);
        if (!allowed) return err(allowed.error().message());
        // With an error_code a failed lookup does not throw out of the handler. A path outside the
        // scope has already been answered with an error, not with false.
        std::error_code ec;
        return Value::from_bool(fs::exists(*allowed, ec));
    });

    // Paths.
    auto dirs = s.directories;
    add("path", "resolve_directory", [dirs](const Payload& a, AppHandle&) -> CommandResult {
        auto which = string_arg(a, "directory", "resolve_directory");
        if (!which) return std::unexpected(which.error());
        // An empty directory function and a name it has no answer for end in the same error.
        auto dir = dirs ? dirs(*which) : std::nullopt;
        if (!dir) return err(fmt::format("unknown path: the {} directory is not available", *which));
        return str(*dir);
    });
    add("path", "join", [](const Payload& a, AppHandle&) -> CommandResult {
        auto parts = optional_arg(a, "paths");
        if (!parts || parts->kind() != commons::json::Kind::Array)
            return err("invalid args `paths` for command `join`: command join missing required key paths");
        fs::path joined;
        for (const auto& p : parts->items()) {
            if (p.kind() != commons::json::Kind::String)
                return err("invalid args `paths` for command `join`: expected a list of strings");
            // Follows the rules of std::filesystem: "a" and "b" give "a/b", but an absolute part
            // replaces what came before it, so "a" and "/b" give "/b". Nothing is looked up on
            // disk, and an empty list gives an empty string.
            joined /= p.as_string();
        }
        return str(joined.string());
    });

    // OS information.
    add("os", "platform",
        [](const Payload&, AppHandle&) -> CommandResult { return str(std::string(kOsPlatform)); });
    add("os", "os_type", [](const Payload&, AppHandle&) -> CommandResult { return str("linux"); });
    add("os", "family", [](const Payload&, AppHandle&) -> CommandResult { return str("unix"); });
    add("os", "exe_extension", [](const Payload&, AppHandle&) -> CommandResult { return str(""); });
    add("os", "arch", [](const Payload&, AppHandle&) -> CommandResult { return str(system_name().machine); });
    add("os", "version",
        [](const Payload&, AppHandle&) -> CommandResult { return str(system_name().release); });
    add("os", "locale", [](const Payload&, AppHandle&) -> CommandResult {
        auto l = os_locale();
        // Null tells the page that no locale was found.
        return l ? str(*l) : Value();
    });
    add("os", "hostname", [](const Payload&, AppHandle&) -> CommandResult {
        std::array<char, 256> name{};
        // One byte less than the array is offered, so the zeroed last byte ends the string even
        // when the name was cut.
        if (gethostname(name.data(), name.size() - 1) != 0) return err("hostname unavailable");
        return str(std::string(name.data()));
    });

    // HTTP: no URL is in scope.
    add("http", "fetch", [](const Payload& a, AppHandle&) -> CommandResult {
        // No request is sent from here: a call with a string url gets the refusal text, any other
        // the argument error. url points into config, which must therefore live until the text is
        // built.
        auto config = optional_arg(a, "clientConfig");
        const Value* url = config ? config->find("url") : nullptr;
        if (url == nullptr || url->kind() != commons::json::Kind::String)
            return err("invalid args `clientConfig` for command `fetch`: missing field `url`");
        return err(http_refusal_text(url->as_string()));
    });

    // Application information.
    add("app", "name", [ctx](const Payload&, AppHandle&) -> CommandResult { return str(ctx->package.name); });
    add("app", "version",
        [ctx](const Payload&, AppHandle&) -> CommandResult { return str(ctx->package.version.text()); });
    add("app", "identifier",
        [ctx](const Payload&, AppHandle&) -> CommandResult { return str(ctx->config.identifier); });

    // Process.
    add("process", "restart", [](const Payload&, AppHandle& app) -> CommandResult {
        app.request_restart();
        return Value();
    });
    add("process", "exit", [](const Payload& a, AppHandle& app) -> CommandResult {
        auto code = optional_arg(a, "code");
        // A missing code and one that cannot be read as an int both end as 0.
        auto read = code ? commons::json::read<int>(*code) : commons::error::Result<int>(0);
        int value = read ? *read : 0;
        app.request_exit(value);
        return Value();
    });
}

}  // namespace qnly::context
