// The installation's settings: the library repository, the cloud relay, the
// firmware server, the hub certificate name and the TLS material. None of them
// is compiled in; they come from one JSON file (format in README.md next to
// this header). Loading never throws and never falls back silently past a
// file that exists but cannot be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace commons::installation {

inline constexpr std::string_view APP_DIR_NAME = "quenolyapp";
inline constexpr std::string_view FILE_NAME = "installation.json";
inline constexpr std::string_view SYSTEM_DIR = "/etc/quenolyapp";

// Files the loader reads (the installation file and referenced material) are
// refused above this size: they are a few kilobytes in practice.
inline constexpr std::uintmax_t MAX_FILE_SIZE = 1024 * 1024;

// A certificate or key given inline or as a file path.
struct Material {
    enum class Form { Inline, File };
    Form form = Form::Inline;
    // Inline: the text as written (base64 for DER, PEM text otherwise).
    // File: the absolute path, already resolved against the installation file.
    std::string value;
};

struct Installation {
    std::filesystem::path source;  // the file it was read from
    std::optional<std::string> library_repository;
    std::optional<std::string> cloud_relay;      // host[:port]
    std::optional<std::string> firmware_server;  // host[:port]
    std::string hub_host_name;                   // DNS name in the hub's certificate
    Material ca_root;                            // DER
    Material client_key;                         // PEM
    Material client_certificate;                 // PEM

    // The CA root certificate's DER bytes (decoded or read from its file). Not
    // checked to be a certificate: that is the TLS layer's job.
    commons::error::Result<std::vector<std::uint8_t>> ca_root_der() const;
    // Key PEM, a line feed, certificate PEM: the identity text the TLS layer reads.
    commons::error::Result<std::string> client_identity_pem() const;
};

// The two variables that choose the per-user configuration directory; taken as
// values so tests need not touch the process environment.
struct Environment {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    static Environment from_process();
};

// Where installation files are looked for, in order: the per-user file
// (XDG_CONFIG_HOME when absolute, else HOME/.config, when HOME is absolute),
// then the system-wide one.
std::vector<std::filesystem::path> candidate_paths(const Environment& env,
                                                   const std::filesystem::path& system_dir = SYSTEM_DIR);

// The first candidate that exists: the file load() reads. Nothing when no
// candidate exists; an error when one cannot be examined.
commons::error::Result<std::optional<std::filesystem::path>> locate(
    const Environment& env = Environment::from_process(),
    const std::filesystem::path& system_dir = SYSTEM_DIR);

// Reads an installation from JSON text; relative material paths resolve
// against base_dir. Errors name `source` when it is given.
commons::error::Result<Installation> parse(std::string_view json_text, const std::filesystem::path& base_dir,
                                           const std::filesystem::path& source = {});

commons::error::Result<Installation> load_file(const std::filesystem::path& path);

// The first candidate that exists is used; a file that exists but is broken is
// an error, not a reason to try the next one.
commons::error::Result<Installation> load(const Environment& env = Environment::from_process(),
                                          const std::filesystem::path& system_dir = SYSTEM_DIR);

// Strict base64 (standard alphabet, padding required, whitespace ignored).
commons::error::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace commons::installation
