// Reads the installation file. nlohmann::json stays inside this file and every
// throwing call is caught here; duplicate keys are refused because the parser
// would otherwise keep the later one without a word.
#include "commons/installation/installation.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/text/base64.hpp"
#include "commons/text/parse_int.hpp"

namespace commons::installation {

using commons::error::fail;
using commons::error::Result;
namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;

// Without a source the prefix is empty, so errors about plain text start directly with the
// problem.
std::string prefix(const fs::path& source) { return source.empty() ? std::string() : source.string() + ": "; }

// Reads a whole regular file, refusing anything over MAX_FILE_SIZE.
Result<std::string> read_file(const fs::path& path) {
    // The overloads taking an error code are used because the others throw. A missing file is
    // reported here with the system's own text.
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec) return fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
    // Checked before the size and before opening: a directory has no useful size, and opening a
    // pipe could block.
    if (!fs::is_regular_file(status))
        return fail(fmt::format("cannot read {}: not a regular file", path.string()));
    auto size = fs::file_size(path, ec);
    if (ec) return fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
    // A file of exactly MAX_FILE_SIZE bytes is accepted; one byte more is refused before any
    // content is loaded.
    if (size > MAX_FILE_SIZE)
        return fail(fmt::format("cannot read {}: larger than {} bytes", path.string(), MAX_FILE_SIZE));
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::ostringstream out;
    // For an empty file this insertion sets the fail bit on `out`, not on `in`. That is why only
    // in.bad() is tested: an empty file gives an empty string, not a read error.
    out << in.rdbuf();
    if (in.bad()) return fail(fmt::format("cannot read {}: read error", path.string()));
    return std::move(out).str();
}

// Turns a zero-based byte offset into a line and column that both start at 1. Columns count bytes,
// so a multi-byte UTF-8 character advances the column more than once. An offset past the end stops
// at the end of the text.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Parses and refuses a key given twice in one object.
Result<json> parse_json(std::string_view text) {
    // Works as a stack: the last set belongs to the innermost open object, so the same key may
    // appear in different objects but not twice in one.
    std::vector<std::set<std::string>> seen;  // keys of each open object
    std::optional<std::string> duplicate;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: seen.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!seen.empty()) seen.pop_back();
                break;
            case json::parse_event_t::key:
                // insert().second is false when the key is already in the set. Only the first
                // duplicate is kept for the message.
                if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && !duplicate)
                    duplicate = parsed.get<std::string>();
                break;
            default: break;
        }
        // True keeps the value. Parsing goes on after a duplicate, so a syntax error later in the
        // text is reported in place of the duplicate.
        return true;
    };
    try {
        json parsed = json::parse(text.begin(), text.end(), callback);
        if (duplicate) return fail(fmt::format("key `{}` is given twice", *duplicate));
        return parsed;
    } catch (const json::parse_error& e) {
        // The library's own text echoes input; position is all that helps here.
        auto [line, column] = line_column(text, e.byte == 0 ? 0 : e.byte - 1);
        return fail(fmt::format("invalid JSON at line {}, column {}", line, column));
    } catch (const std::exception&) {
        // Catches what is not a syntax error, such as a number too large for the library to hold,
        // for which no position is given.
        return fail("invalid JSON");
    }
}

// Accepts labels of 1 to 63 letters, digits and inner hyphens, joined by dots, 253 characters at
// most. Underscores and non-ASCII characters are refused. Nothing is looked up.
bool is_dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    bool all_numeric = true;
    // The `<=` matters for a trailing dot: for `a.` the start becomes 2, equal to the size, and
    // one more pass finds the empty label and refuses the name.
    while (start <= name.size()) {
        auto dot = name.find('.', start);
        auto label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && c != '-') return false;
            if (!(c >= '0' && c <= '9')) all_numeric = false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // All-numeric names are address literals, not names a certificate is issued for.
    return !all_numeric;
}

// host or host:port, host a DNS name.
bool is_host_and_port(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return is_dns_name(text);
    auto port = text.substr(colon + 1);
    // 65535 has five digits. The limit also refuses longer ports padded with zeros, such as
    // 000443.
    if (port.size() > 5) return false;
    const auto value = commons::text::parse_digits<std::uint16_t>(port);
    return value && *value >= 1 && is_dns_name(text.substr(0, colon));
}

// Reads typed values from one JSON object and notes each key asked for. It only refers to `root`,
// so the parsed document must outlive it.
struct Reader {
    const json& root;
    std::string where;  // error prefix
    // Filled before the lookup, so an optional key counts as known even when absent. parse()
    // compares the document's keys with this set after the last read; a new setting must be read
    // through these methods or it is refused as unknown.
    std::set<std::string> known;

    // Absent and null both mean unset and give an empty optional. An empty string is an error, so
    // a set value is never blank.
    Result<std::optional<std::string>> text(const std::string& key) {
        known.insert(key);
        auto it = root.find(key);
        if (it == root.end() || it->is_null()) return std::optional<std::string>{};
        if (!it->is_string()) return fail(fmt::format("{}`{}` must be a string", where, key));
        auto value = it->get<std::string>();
        if (value.empty()) return fail(fmt::format("{}`{}` must not be empty", where, key));
        return std::optional<std::string>{std::move(value)};
    }

    // Builds on text(), so a null value is reported as a missing key too.
    Result<std::string> required_text(const std::string& key) {
        auto value = QNLY_TRY(text(key));
        if (!value) return fail(fmt::format("{}missing key `{}`", where, key));
        return std::move(*value);
    }

    // {"<inline_key>": text} or {"file": path}, exactly one of them.
    Result<Material> material(const std::string& key, const std::string& inline_key,
                              const fs::path& base_dir) {
        known.insert(key);
        auto it = root.find(key);
        if (it == root.end() || it->is_null()) return fail(fmt::format("{}missing key `{}`", where, key));
        if (!it->is_object())
            return fail(fmt::format("{}`{}` must be an object with `{}` or `file`", where, key, inline_key));
        // Names are checked before the count, so a single wrong key is reported by name. An empty
        // object passes this loop and fails the count below.
        for (auto& [name, _] : it->items()) {
            if (name != inline_key && name != "file")
                return fail(fmt::format("{}unknown key `{}` in `{}`", where, name, key));
        }
        if (it->size() != 1)
            return fail(
                fmt::format("{}`{}` must have exactly one of `{}` and `file`", where, key, inline_key));
        // The count check guarantees one entry, so begin() is the chosen form.
        const std::string name = it->begin().key();
        const json& value = it->begin().value();
        if (!value.is_string() || value.get<std::string>().empty())
            return fail(fmt::format("{}`{}.{}` must be a non-empty string", where, key, name));
        Material material;
        if (name == "file") {
            material.form = Material::Form::File;
            fs::path path(value.get<std::string>());
            // lexically_normal works on the text alone and needs no existing file: with base
            // `/a/etc`, `../tls/ca.der` becomes `/a/tls/ca.der`. The file is not opened here, so a
            // missing one shows up only when the material is used.
            material.value = (path.is_absolute() ? path : base_dir / path).lexically_normal().string();
        } else {
            material.form = Material::Form::Inline;
            material.value = value.get<std::string>();
        }
        return material;
    }
};

// File material is read anew on each call, so a replaced file takes effect without parsing the
// installation again.
Result<std::string> material_text(const Material& material) {
    if (material.form == Material::Form::Inline) return material.value;
    return read_file(material.value);
}

// A variable set to nothing gives an empty string, not nullopt. The text is copied because
// getenv's pointer may not survive a later change of the environment.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

Environment Environment::from_process() {
    return Environment{env_value("XDG_CONFIG_HOME"), env_value("HOME")};
}

std::vector<fs::path> candidate_paths(const Environment& env, const fs::path& system_dir) {
    std::vector<fs::path> out;
    std::optional<fs::path> config_home;
    // An empty or relative value is not absolute, so it counts as unset and HOME gets its turn.
    if (env.xdg_config_home && fs::path(*env.xdg_config_home).is_absolute()) {
        config_home = fs::path(*env.xdg_config_home);
    } else if (env.home && fs::path(*env.home).is_absolute()) {
        config_home = fs::path(*env.home) / ".config";
    }
    if (config_home) out.push_back(*config_home / APP_DIR_NAME / FILE_NAME);
    out.push_back(system_dir / FILE_NAME);
    return out;
}

Result<Installation> parse(std::string_view json_text, const fs::path& base_dir, const fs::path& source) {
    std::string where = prefix(source);
    auto parsed = parse_json(json_text);
    // parse_json knows nothing of the source, so the prefix is added here; Reader puts it on its
    // own messages.
    if (!parsed) return fail(where + parsed.error().message());
    const json& root = *parsed;
    if (!root.is_object()) return fail(where + "the installation must be a JSON object");

    Reader reader{root, where, {}};
    Installation out;
    out.source = source;
    out.library_repository = QNLY_TRY(reader.text("library_repository"));
    out.cloud_relay = QNLY_TRY(reader.text("cloud_relay"));
    out.firmware_server = QNLY_TRY(reader.text("firmware_server"));
    out.hub_host_name = QNLY_TRY(reader.required_text("hub_host_name"));
    out.ca_root = QNLY_TRY(reader.material("ca_root", "base64", base_dir));
    out.client_key = QNLY_TRY(reader.material("client_key", "pem", base_dir));
    out.client_certificate = QNLY_TRY(reader.material("client_certificate", "pem", base_dir));

    // A misspelt key would otherwise leave a setting silently unset.
    for (auto& [key, _] : root.items()) {
        if (!reader.known.contains(key)) return fail(fmt::format("{}unknown key `{}`", where, key));
    }
    if (!is_dns_name(out.hub_host_name))
        return fail(fmt::format("{}`hub_host_name` is not a DNS name: {}", where, out.hub_host_name));
    // The pointers avoid copying the optionals: `*value` is the optional, `**value` its text.
    // Unset hosts are skipped. library_repository is not checked here, as it may be a URL.
    for (auto [key, value] :
         {std::pair{"cloud_relay", &out.cloud_relay}, std::pair{"firmware_server", &out.firmware_server}}) {
        if (*value && !is_host_and_port(**value))
            return fail(
                fmt::format("{}`{}` must be a host name with an optional port: {}", where, key, **value));
    }
    return out;
}

Result<Installation> load_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return fail(fmt::format("cannot read installation file: {}", text.error().message()));
    // The base directory is made absolute so that relative material paths no longer depend on the
    // working directory after loading. `source` keeps the path as the caller gave it.
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
    return parse(*text, absolute.parent_path(), path);
}

Result<std::optional<fs::path>> locate(const Environment& env, const fs::path& system_dir) {
    for (const auto& path : candidate_paths(env, system_dir)) {
        std::error_code ec;
        auto status = fs::status(path, ec);
        // Only a missing file lets the search go on. Any other failure, such as a denied directory
        // or a plain file in place of a directory, stops it.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail(fmt::format("cannot read installation file {}: {}", path.string(), ec.message()));
        // Existence is enough: a directory of that name is chosen as well, and read_file then
        // refuses it.
        if (fs::exists(status)) return std::optional<fs::path>(path);
    }
    return std::optional<fs::path>();
}

Result<Installation> load(const Environment& env, const fs::path& system_dir) {
    auto found = QNLY_TRY(locate(env, system_dir));
    if (found) return load_file(*found);
    // Reached only when nothing was found; the list is built again just to name each place in the
    // message.
    auto candidates = candidate_paths(env, system_dir);
    std::string looked;
    for (const auto& path : candidates) looked += (looked.empty() ? "" : ", ") + path.string();
    return fail(fmt::format("no installation file found (looked in {})", looked));
}

Result<std::vector<std::uint8_t>> Installation::ca_root_der() const {
    // A file holds raw DER bytes and is returned as read, while inline text is base64. Decoding
    // happens here and not in parse(), so malformed base64 goes unnoticed until this call.
    if (ca_root.form == Material::Form::File) {
        auto text = QNLY_TRY(read_file(ca_root.value));
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    auto decoded = decode_base64(ca_root.value);
    if (!decoded) return fail("`ca_root.base64`: " + decoded.error().message());
    return decoded;
}

Result<std::string> Installation::client_identity_pem() const {
    auto key = QNLY_TRY(material_text(client_key));
    auto certificate = QNLY_TRY(material_text(client_certificate));
    // The line feed is added even when the key already ends with one. That gives a blank line
    // between the two, but a key without a final line feed cannot run into the certificate's first
    // line.
    return key + "\n" + certificate;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        // Whitespace goes first so that wrapped base64 works and the length rule applies to the
        // real characters only.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        clean.push_back(c);
    }
    // Text of nothing but whitespace is refused here instead of decoding to zero bytes.
    if (clean.empty()) return fail("invalid base64: empty");
    auto decoded = commons::text::base64_decode(clean);
    if (!decoded) return fail(decoded.error().text());
    return std::move(*decoded);
}

}  // namespace commons::installation
