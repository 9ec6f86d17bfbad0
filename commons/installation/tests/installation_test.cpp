/*
 * Covers the installation settings from JSON text to usable TLS material. Parsing is tested on
 * literals, with a table of inputs that must each give one exact error, and the file cases build
 * small directory trees in a TempDir. The lookup tests pass their own Environment and system
 * directory, so the real home and system directories play no part. Material is fetched through
 * ca_root_der() and client_identity_pem() after parsing, as errors in it appear only then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "commons/installation/installation.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace commons::installation;

using testkit::support::TempDir;

// Sets each key with inline material, one host without a port and one with. The base64 text stands
// for the bytes 00 01 02 ff.
constexpr std::string_view kInline = R"({
  "library_repository": "https://library.example.test/blocks.git",
  "cloud_relay": "relay.example.test",
  "firmware_server": "firmware.example.test:8443",
  "hub_host_name": "hub.example.test",
  "ca_root": {"base64": "AAEC/w=="},
  "client_key": {"pem": "KEY"},
  "client_certificate": {"pem": "CERT"}
})";

TEST(InstallationParse, ReadsInlineMaterial) {
    // The base directory need not exist: with inline material nothing is resolved against it.
    auto got = parse(kInline, "/nowhere");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->library_repository, "https://library.example.test/blocks.git");
    EXPECT_EQ(got->cloud_relay, "relay.example.test");
    EXPECT_EQ(got->firmware_server, "firmware.example.test:8443");
    EXPECT_EQ(got->hub_host_name, "hub.example.test");
    auto der = got->ca_root_der();
    ASSERT_TRUE(der) << der.error().message();
    EXPECT_EQ(*der, (std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0xff}));
    auto identity = got->client_identity_pem();
    ASSERT_TRUE(identity);
    // The key comes first, then one line feed, then the certificate.
    EXPECT_EQ(*identity, "KEY\nCERT");
}

TEST(InstallationParse, OptionalHostsMayBeAbsentOrNull) {
    // cloud_relay is null while the other two optional keys are absent; all three must end up
    // unset.
    auto got = parse(R"({"hub_host_name": "hub.example.test", "cloud_relay": null,
        "ca_root": {"base64": "AA=="}, "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})",
                     "/");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(got->library_repository);
    EXPECT_FALSE(got->cloud_relay);
    EXPECT_FALSE(got->firmware_server);
}

TEST(InstallationParse, ResolvesFilesAgainstTheInstallationFile) {
    TempDir dir;
    // The explicit length 4 is needed because the data holds a zero byte, at which a plain literal
    // would end.
    dir.write("tls/ca.der", std::string("\x30\x82\x00\x01", 4));
    dir.write("tls/client.key", "-----KEY-----\n");
    auto cert = dir.write("abs/client.pem", "-----CERT-----\n");
    // Two paths climb out of `etc` with `..` and the third is absolute, so both ways of resolving
    // are used. The doubled braces are fmt's way of writing a literal brace.
    auto file = dir.write("etc/installation.json", fmt::format(R"({{
        "hub_host_name": "hub.example.test",
        "ca_root": {{"file": "../tls/ca.der"}},
        "client_key": {{"file": "../tls/client.key"}},
        "client_certificate": {{"file": "{}"}}}})",
                                                               cert.string()));
    auto got = load_file(file);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->source, file);
    auto der = got->ca_root_der();
    ASSERT_TRUE(der) << der.error().message();
    EXPECT_EQ(*der, (std::vector<std::uint8_t>{0x30, 0x82, 0x00, 0x01}));
    auto identity = got->client_identity_pem();
    ASSERT_TRUE(identity) << identity.error().message();
    // The key file ends with a line feed and joining adds another, hence the blank line.
    EXPECT_EQ(*identity, "-----KEY-----\n\n-----CERT-----\n");
}

TEST(InstallationParse, MissingMaterialFileIsReportedWhenRead) {
    TempDir dir;
    auto file = dir.write("installation.json", R"({"hub_host_name": "hub.example.test",
        "ca_root": {"file": "ca.der"}, "client_key": {"file": "key.pem"}, "client_certificate": {"pem": "C"}})");
    // Loading succeeds although neither file exists, because parsing only records the paths.
    auto got = load_file(file);
    ASSERT_TRUE(got) << got.error().message();
    auto der = got->ca_root_der();
    ASSERT_FALSE(der);
    EXPECT_EQ(der.error().message(),
              "cannot read " + (dir.path() / "ca.der").string() + ": No such file or directory");
    // The certificate is inline and would be fine; the error must name the key file, which is read
    // first.
    auto identity = got->client_identity_pem();
    ASSERT_FALSE(identity);
    EXPECT_NE(identity.error().message().find("key.pem"), std::string::npos);
}

// One refused input. `error` leaves out the source prefix, which the test adds. `name` becomes
// part of the test's name, so it must be unique and made of letters and digits.
struct BadCase {
    const char* name;
    const char* json;
    const char* error;
    // GoogleTest finds this by argument lookup and prints the case name in place of the raw
    // pointers.
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class InstallationParseErrors : public testing::TestWithParam<BadCase> {};

TEST_P(InstallationParseErrors, GivesOneClearError) {
    // The third argument only labels the errors; that file is not opened.
    auto got = parse(GetParam().json, "/", "/etc/quenolyapp/installation.json");
    ASSERT_FALSE(got);
    // The whole message is compared, so a change of wording in parse() or Reader has to be
    // repeated in the table.
    EXPECT_EQ(got.error().message(), std::string("/etc/quenolyapp/installation.json: ") + GetParam().error);
}

// A macro and not a constant, so that the compiler can join it with the neighbouring string
// literals.
#define MATERIAL \
    R"("ca_root": {"base64": "AA=="}, "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"})"

INSTANTIATE_TEST_SUITE_P(
    Installation, InstallationParseErrors,
    testing::Values(
        BadCase{"NotJson", "{\"hub_host_name\": \n  ,}", "invalid JSON at line 2, column 3"},
        BadCase{"Empty", "", "invalid JSON at line 1, column 1"},
        BadCase{"NotObject", "[1, 2]", "the installation must be a JSON object"},
        BadCase{"MissingHub", "{" MATERIAL "}", "missing key `hub_host_name`"},
        BadCase{
            "MissingCa",
            R"({"hub_host_name": "h.test", "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})",
            "missing key `ca_root`"},
        BadCase{"Duplicate", R"({"hub_host_name": "a.test", "hub_host_name": "b.test", )" MATERIAL "}",
                "key `hub_host_name` is given twice"},
        BadCase{
            "NestedDuplicate",
            R"({"hub_host_name": "a.test", "ca_root": {"file": "a", "file": "b"}, "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})",
            "key `file` is given twice"},
        BadCase{"UnknownKey", R"({"hub_host_name": "a.test", "hub_hostname": "b", )" MATERIAL "}",
                "unknown key `hub_hostname`"},
        BadCase{"WrongType", R"({"hub_host_name": 7, )" MATERIAL "}", "`hub_host_name` must be a string"},
        BadCase{"EmptyText", R"({"hub_host_name": "", )" MATERIAL "}", "`hub_host_name` must not be empty"},
        BadCase{"HubIsAddress", R"({"hub_host_name": "192.168.1.10", )" MATERIAL "}",
                "`hub_host_name` is not a DNS name: 192.168.1.10"},
        BadCase{"HubBadLabel", R"({"hub_host_name": "hub..test", )" MATERIAL "}",
                "`hub_host_name` is not a DNS name: hub..test"},
        BadCase{"RelayIsUrl",
                R"({"hub_host_name": "h.test", "cloud_relay": "https://relay.test", )" MATERIAL "}",
                "`cloud_relay` must be a host name with an optional port: https://relay.test"},
        BadCase{"FirmwareBadPort",
                R"({"hub_host_name": "h.test", "firmware_server": "fw.test:70000", )" MATERIAL "}",
                "`firmware_server` must be a host name with an optional port: fw.test:70000"},
        BadCase{
            "MaterialBothForms",
            R"({"hub_host_name": "h.test", "ca_root": {"base64": "AA==", "file": "x"}, "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})",
            "`ca_root` must have exactly one of `base64` and `file`"},
        BadCase{
            "MaterialWrongForm",
            R"({"hub_host_name": "h.test", "ca_root": {"pem": "x"}, "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})",
            "unknown key `pem` in `ca_root`"},
        BadCase{
            "MaterialNotObject",
            R"({"hub_host_name": "h.test", "ca_root": "AA==", "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})",
            "`ca_root` must be an object with `base64` or `file`"},
        BadCase{
            "MaterialEmpty",
            R"({"hub_host_name": "h.test", "ca_root": {"base64": "AA=="}, "client_key": {"file": ""}, "client_certificate": {"pem": "C"}})",
            "`client_key.file` must be a non-empty string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallationBase64, DecodesAndRefusesMalformedText) {
    struct Case {
        const char* text;
        // nullopt means the text must be refused.
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // The fourth case has line breaks inside and after the text and still decodes. The last holds
    // only spaces, which leaves nothing to decode and counts as an error.
    const Case cases[] = {
        {"TWFu", std::vector<std::uint8_t>{'M', 'a', 'n'}},
        {"TWE=", std::vector<std::uint8_t>{'M', 'a'}},
        {"TQ==", std::vector<std::uint8_t>{'M'}},
        {"TW\nFu\r\n", std::vector<std::uint8_t>{'M', 'a', 'n'}},
        {"TQ", std::nullopt},        // padding missing
        {"T===", std::nullopt},      // too much padding
        {"TQ==TWFu", std::nullopt},  // padding in the middle
        {"TW-u", std::nullopt},      // URL alphabet
        {"  ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = decode_base64(c.text);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
    // A single character is not valid base64, yet parse() accepts it; the error comes from
    // ca_root_der(), with the key's name in front.
    auto inline_bad = parse(
        R"({"hub_host_name": "h.test", "ca_root": {"base64": "A"}, "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})",
        "/");
    ASSERT_TRUE(inline_bad);
    auto der = inline_bad->ca_root_der();
    ASSERT_FALSE(der);
    EXPECT_EQ(der.error().message(), "`ca_root.base64`: invalid base64: length is not a multiple of 4");
}

TEST(InstallationLocations, PerUserDirectoryFollowsXdgThenHome) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::vector<std::string> expected;
    };
    // Expected paths are in search order. A relative or empty XDG value falls through to HOME, and
    // with no usable HOME only the system file remains.
    const Case cases[] = {
        {"/x/conf", "/home/u", {"/x/conf/quenolyapp/installation.json", "/sys/installation.json"}},
        {"relative/conf",
         "/home/u",
         {"/home/u/.config/quenolyapp/installation.json", "/sys/installation.json"}},
        {"", "/home/u", {"/home/u/.config/quenolyapp/installation.json", "/sys/installation.json"}},
        {std::nullopt, "/home/u", {"/home/u/.config/quenolyapp/installation.json", "/sys/installation.json"}},
        {std::nullopt, std::nullopt, {"/sys/installation.json"}},
        {std::nullopt, "", {"/sys/installation.json"}},
    };
    for (const auto& c : cases) {
        auto got = candidate_paths(Environment{c.xdg, c.home}, "/sys");
        std::vector<std::string> texts;
        // Compared as text because path equality ignores differences such as doubled separators.
        for (auto& p : got) texts.push_back(p.string());
        EXPECT_EQ(texts, c.expected) << c.xdg.value_or("<none>") << " " << c.home.value_or("<none>");
    }
}

constexpr std::string_view kMinimal =
    R"({"hub_host_name": "HUB", "ca_root": {"base64": "AA=="}, "client_key": {"pem": "K"}, "client_certificate": {"pem": "C"}})";

// Puts the given name in place of the marker HUB. The search is case-sensitive, so the key
// `hub_host_name` before it does not match.
std::string minimal(std::string_view hub) {
    std::string text(kMinimal);
    text.replace(text.find("HUB"), 3, hub);
    return text;
}

TEST(InstallationLoad, PerUserFileWinsOverSystemFile) {
    TempDir dir;
    // With no XDG value the per-user file lies under `.config` in the home directory. The two
    // files differ only in host name, which tells which one was read.
    dir.write("home/.config/quenolyapp/installation.json", minimal("user.test"));
    dir.write("etc/installation.json", minimal("system.test"));
    auto got = load(Environment{std::nullopt, (dir.path() / "home").string()}, dir.path() / "etc");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->hub_host_name, "user.test");
}

TEST(InstallationLoad, FallsBackToSystemFileOnlyWhenPerUserFileIsMissing) {
    TempDir dir;
    dir.write("etc/installation.json", minimal("system.test"));
    // The directory `xdg` does not exist yet, so the first load has to pass over it.
    auto env = Environment{(dir.path() / "xdg").string(), std::nullopt};
    auto got = load(env, dir.path() / "etc");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->hub_host_name, "system.test");

    // A broken per-user file is an error, never a silent switch to the system file.
    auto user = dir.write("xdg/quenolyapp/installation.json", "{");
    auto broken = load(env, dir.path() / "etc");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), user.string() + ": invalid JSON at line 1, column 2");
}

TEST(InstallationLoad, NoFileAnywhereNamesEveryPlaceLookedIn) {
    TempDir dir;
    // Neither directory exists. The message must list both candidates in the order they were
    // tried.
    auto got = load(Environment{std::nullopt, (dir.path() / "home").string()}, dir.path() / "etc");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              fmt::format("no installation file found (looked in {}, {})",
                          (dir.path() / "home/.config/quenolyapp/installation.json").string(),
                          (dir.path() / "etc/installation.json").string()));
}

TEST(InstallationLocate, FindsTheFileLoadWouldRead) {
    TempDir dir;
    const auto env = Environment{std::nullopt, (dir.path() / "home").string()};
    auto none = locate(env, dir.path() / "etc");
    ASSERT_TRUE(none) << none.error().message();
    // Finding nothing is a success with an empty value, not an error; load() is what turns it into
    // one.
    EXPECT_EQ(*none, std::nullopt);

    // The content is not JSON, which shows that locate() checks only that the file exists.
    auto system = dir.write("etc/installation.json", "not read by the lookup");
    EXPECT_EQ(locate(env, dir.path() / "etc").value(), system);
    // The system file is still there, so this shows the per-user file taking precedence, even with
    // broken content.
    auto user = dir.write("home/.config/quenolyapp/installation.json", "{");
    EXPECT_EQ(locate(env, dir.path() / "etc").value(), user);
    // Without an absolute home only the system-wide file counts.
    EXPECT_EQ(locate(Environment{std::nullopt, "home"}, dir.path() / "etc").value(), system);
}

TEST(InstallationLocate, ACandidateThatCannotBeExaminedIsAnError) {
    TempDir dir;
    // With a plain file named `etc`, looking for a file below it fails with "Not a directory".
    // That differs from a missing file and must not count as nothing found.
    dir.write("etc", "a file where a directory should be");
    // An empty Environment gives no per-user candidate, so the system path is the only one
    // examined.
    auto got = locate(Environment{}, dir.path() / "etc");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), fmt::format("cannot read installation file {}: Not a directory",
                                                 (dir.path() / "etc/installation.json").string()));
}

TEST(InstallationLoad, UnreadableOrOversizedFileIsAnError) {
    TempDir dir;
    // The directory exists, so locate() picks it and the refusal comes from read_file. load_file
    // puts its own words in front, which is why "cannot read" appears twice.
    fs::create_directories(dir.path() / "etc/installation.json");  // a directory, not a file
    auto got = load(Environment{}, dir.path() / "etc");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "cannot read installation file: cannot read " +
                                         (dir.path() / "etc/installation.json").string() +
                                         ": not a regular file");

    // One byte over the limit. Blanks alone are no valid JSON either, so the test looks for the
    // size message to be sure that the size check refused the file.
    auto big = dir.write("big.json", std::string(MAX_FILE_SIZE + 1, ' '));
    auto too_big = load_file(big);
    ASSERT_FALSE(too_big);
    EXPECT_NE(too_big.error().message().find("larger than"), std::string::npos);
}

}  // namespace
