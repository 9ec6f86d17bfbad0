// qnly_hubsim: the simulated hub as a process, for black-box tests and for
// scripts/run beside a development installation. Listens on 127.0.0.1 only,
// prints one ready line, ends on SIGTERM or SIGINT or when its parent ends.
// It never prints a password, a token other than its own control token, or a key.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commons/text/parse_int.hpp"
#include "testkit/hubsim/control.hpp"
#include "testkit/hubsim/hub_sim.hpp"
#include "testkit/hubsim/mdns.hpp"

namespace {

constexpr std::chrono::milliseconds kStatusPeriod{10'000};

constexpr std::string_view kUsage =
    "usage: qnly_hubsim --cert PEM --key PEM --client-ca DER [--port N] [--listen 127.0.0.1]\n"
    "                   [--fixture JSON] [--password-file F] [--signing-key-file F]\n"
    "                   [--clock fixed:UNIX_SECONDS] [--seed N] [--strict] [--control]\n"
    "                   [--firmware-cert PEM --firmware-key PEM [--firmware-port N]] [--mdns]\n";

// Main returns this value as the exit status: 2 marks a mistake on the command line, the default 1
// something that failed while acting on it, such as an unreadable file.
int fail(std::string_view message, int status = 1) {
    std::fputs(fmt::format("qnly_hubsim: {}\n", message).c_str(), stderr);
    return status;
}

// Binary mode lets DER bytes arrive unchanged. Only a file that cannot be opened gives none; an
// empty one gives an empty string, so the password and signing key branches check the content
// themselves.
std::optional<std::string> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Text files often end in a newline that is not part of the secret. Cutting at the first CR or LF
// turns "abc\r\n" into "abc"; a text that starts with a line break becomes empty.
std::string first_line(std::string text) {
    auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
    auto n = commons::text::parse_int<std::uint64_t>(text);
    if (!n) return std::nullopt;
    return *n;
}

}  // namespace

// Keeps a fixed order: parent and signal set-up before any thread exists, then arguments, files,
// the isolation check and the hub, and last the mDNS responder and control server, which need a
// running hub. After the ready line it only waits for a signal.
int main(int argc, char** argv) {
    // Ending with the parent: asked for before anything else, then checked
    // once in case the parent was already gone.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;

    // Signals are taken by sigwait below; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before HubSim::start: a thread made earlier would leave the signals unblocked, and
    // SIGTERM could end the process there instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    testkit::hubsim::Options options;
    std::string cert, key, ca, firmware_cert, firmware_key;
    std::uint16_t firmware_port = 0;
    bool with_mdns = false;
    bool with_control = false;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t n = 0; n < args.size(); ++n) {
        const std::string_view arg = args[n];
        // Takes the next argument and moves n past it, so the loop does not read it again as an
        // option. It is taken as it stands, even if it begins with dashes.
        const auto value = [&]() -> std::optional<std::string> {
            if (n + 1 >= args.size()) return std::nullopt;
            return std::string(args[++n]);
        };
        std::optional<std::string> v;
        // Options without a value are matched first. From the value() branch on, the following
        // argument is already consumed, so a new flag placed below it would swallow its neighbour.
        if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--mdns") {
            with_mdns = true;
        } else if (arg == "--control") {
            with_control = true;
        } else if (arg == "--help") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        } else if (!(v = value())) {
            // Reached only by the last argument, where a known option lacking its value and an
            // unknown word look the same; unknown words earlier in the line end in the last
            // branch.
            return fail(fmt::format("{} needs a value (or is unknown)\n{}", arg, kUsage), 2);
        } else if (arg == "--cert") {
            cert = *v;
        } else if (arg == "--key") {
            key = *v;
        } else if (arg == "--client-ca") {
            ca = *v;
        } else if (arg == "--port") {
            auto p = number(*v);
            // Checked before the narrowing cast: 65535 passes, while 65536 would otherwise wrap to
            // 0.
            if (!p || *p > 65535) return fail(fmt::format("bad port: {}", *v), 2);
            options.tls.port = static_cast<std::uint16_t>(*p);
        } else if (arg == "--firmware-cert") {
            firmware_cert = *v;
        } else if (arg == "--firmware-key") {
            firmware_key = *v;
        } else if (arg == "--firmware-port") {
            auto p = number(*v);
            if (!p || *p > 65535) return fail(fmt::format("bad port: {}", *v), 2);
            firmware_port = static_cast<std::uint16_t>(*p);
        } else if (arg == "--listen") {
            // A simulated hub must never be reachable from another machine.
            if (*v != "127.0.0.1") return fail(fmt::format("listens on 127.0.0.1 only, not {}", *v), 2);
        } else if (arg == "--fixture") {
            auto text = slurp(*v);
            if (!text) return fail(fmt::format("cannot read {}", *v));
            options.fixture = std::move(*text);
        } else if (arg == "--password-file") {
            auto text = slurp(*v);
            if (!text || first_line(*text).empty()) return fail(fmt::format("no password in {}", *v));
            options.password = first_line(std::move(*text));
        } else if (arg == "--signing-key-file") {
            auto text = slurp(*v);
            // The length is measured after the line ending is cut: 32 characters and a newline
            // pass, 31 and a newline do not.
            if (!text || first_line(*text).size() < 32) return fail(fmt::format("no signing key in {}", *v));
            options.signing_key = first_line(std::move(*text));
        } else if (arg == "--clock") {
            // Six is the length of "fixed:", so "fixed:1700000000" leaves "1700000000" for
            // number().
            auto t = v->starts_with("fixed:") ? number(std::string_view(*v).substr(6)) : std::nullopt;
            if (!t) return fail(fmt::format("bad clock: {} (fixed:UNIX_SECONDS)", *v), 2);
            options.fixed_clock = *t;
        } else if (arg == "--seed") {
            auto s = number(*v);
            if (!s) return fail(fmt::format("bad seed: {}", *v), 2);
            options.random_seed = *s;
        } else {
            return fail(fmt::format("unknown argument: {}\n{}", arg, kUsage), 2);
        }
    }
    if (cert.empty() || key.empty() || ca.empty())
        return fail(std::string("--cert, --key and --client-ca are needed\n") + std::string(kUsage), 2);
    auto cert_pem = slurp(cert);
    auto key_pem = slurp(key);
    auto ca_der = slurp(ca);
    if (!cert_pem || !key_pem || !ca_der) return fail("cannot read the certificate, key or CA root");
    options.tls.cert_pem = std::move(*cert_pem);
    options.tls.key_pem = std::move(*key_pem);
    options.tls.client_ca_der.assign(ca_der->begin(), ca_der->end());
    options.tls.require_client_cert = true;
    if (firmware_cert.empty() != firmware_key.empty())
        return fail(std::string("--firmware-cert and --firmware-key go together\n") + std::string(kUsage), 2);
    if (!firmware_cert.empty()) {
        auto fw_cert_pem = slurp(firmware_cert);
        auto fw_key_pem = slurp(firmware_key);
        if (!fw_cert_pem || !fw_key_pem) return fail("cannot read the firmware server's certificate or key");
        // Copies the client CA from options.tls, so this must come after the assign above; both
        // servers then accept clients of the same CA.
        options.firmware_tls = testkit::fake_server::TlsSettings{
            std::move(*fw_cert_pem), std::move(*fw_key_pem), options.tls.client_ca_der, true, firmware_port};
    }

    // Refused before anything listens.
    if (with_mdns)
        if (auto isolated = testkit::hubsim::mdns::require_isolated_namespace(); !isolated)
            return fail(isolated.error().message());
    // Modules that report themselves stay "online" in the application.
    options.status_period = kStatusPeriod;
    auto sim = testkit::hubsim::HubSim::start(std::move(options));
    if (!sim) return fail(sim.error().message());

    // Declared after sim, so it is destroyed first on every return, and its thread has ended
    // before the hub object goes.
    std::unique_ptr<testkit::hubsim::mdns::Responder> mdns;
    if (with_mdns) {
        auto started = testkit::hubsim::mdns::Responder::start((*sim)->hub_id(), (*sim)->port());
        if (!started) return fail(started.error().message());
        mdns = std::move(*started);
    }

    std::unique_ptr<testkit::hubsim::ControlServer> control;
    std::string control_part;
    if (with_control) {
        auto token = testkit::hubsim::new_control_token();
        if (!token) return fail(token.error().message());
        auto started = testkit::hubsim::ControlServer::start(**sim, *token);
        if (!started) return fail(started.error().message());
        control = std::move(*started);
        control_part = fmt::format(" control {} {}", control->url(), *token);
    }
    // Printed only once every server asked for has started, so a parent can connect as soon as it
    // reads the line. With both extras it reads: simulated hub URL id ID control URL TOKEN
    // firmware localhost:PORT.
    std::fputs(
        fmt::format("qnly_hubsim: simulated hub {} id {}{}{}\n", (*sim)->url(), (*sim)->hub_id(),
                    control_part, (*sim)->firmware_host() ? " firmware " + *(*sim)->firmware_host() : "")
            .c_str(),
        stdout);
    // Into a pipe stdout is fully buffered; without the flush the reader would wait for a line
    // that stays in this process.
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    // The control server was started on a reference to the hub, so it stops before the hub does.
    if (control) control->stop();
    (*sim)->stop();
    return 0;
}
