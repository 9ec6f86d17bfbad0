// qnly_hubsim as a process: its ready line, loopback only, mutual TLS with the
// CA root only, its control port, and its end on SIGTERM or with its parent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "commons/cloud/client/firmware.hpp"
#include "commons/installation/installation.hpp"
#include "commons/tls/https_client.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
namespace tls = commons::tls;
using testkit::devinstall::write_file;
using testkit::support::TempDir;

// The simulator's certificate, the CA root it is given and the test clients all come from this one
// PKI, which is why they fit together.
const testkit::pki::TestPki& hubsim_pki() { return testkit::pki::shared(); }

// Guards against a hang only: a ready line comes in well under a second on a
// quiet machine (bench/process has the figure), an end on SIGTERM at once.
// A child that ends early closes its output, so a wait for a line that must
// not come ends then too.
constexpr auto kGuard = 30s;

// A child whose standard output is read line by line, with bounded waits.
class Running {
  public:
    // Takes argv by value because execv wants mutable pointers, which here point into this copy.
    // There is no PATH search, so the first entry must be a path.
    explicit Running(std::vector<std::string> argv) {
        int fds[2];
        // Both pipe ends close on exec. The copy dup2 makes on descriptor 1 does not inherit that
        // flag, so the child keeps its standard output and nothing else of the pipe.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            // _exit rather than exit, so a child whose execv failed does not run the test
            // process's exit handlers or flush its buffered output a second time. 127 is the
            // shell's status for a command it cannot find.
            _exit(127);
        }
        // While the parent held its own write end, read could never report the end of the output,
        // and waiting for a line that does not come would use up the whole limit.
        close(fds[1]);
        out_ = fds[0];
    }
    // Leaves neither a running child nor a zombie when an ASSERT ends a test early. Once
    // exit_status has reaped the child, its pid may belong to another process and must not be
    // signalled.
    ~Running() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    pid_t pid() const { return pid_; }

    // Returns the next line without its newline, or nothing on timeout, error or end of output.
    // The deadline is fixed once, so output that trickles in does not extend the wait.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Looks in the buffer before reading, since one read may bring several lines: from
            // "123\nready\n" the first call returns "123" and the second returns "ready" without
            // touching the pipe.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as expired.
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[512];
            ssize_t n = read(out_, chunk, sizeof chunk);
            // At the end of the output an unfinished last line is not returned; only text closed
            // by a newline counts as a line.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status once it ended within the limit.
    std::optional<int> exit_status(std::chrono::milliseconds limit) {
        // Polls every 10 ms, as waitpid has no time limit of its own. A status can be collected
        // once only: after a success, a second call would wait out its limit and return nothing.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // A death by signal becomes 128 plus its number, as in a shell: an unhandled
                // SIGTERM (15) would show as 143, which tells it from a clean exit with 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

  private:
    // -1 in both fields means nothing was started or opened, and the destructor then leaves them
    // alone.
    pid_t pid_ = -1;
    int out_ = -1;
    // Set once waitpid has collected the child; from then on pid_ must not be used for a signal.
    bool reaped_ = false;
    // Output already read but not yet handed out as a line.
    std::string buffer_;
};

// Gone, or a zombie nobody has reaped yet: either way it has ended.
bool ended(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the pid exists. A zombie still exists,
    // hence the look at its state below.
    if (kill(pid, 0) != 0) return true;
    // If the process vanishes between the two steps the text is empty and the answer is false; a
    // caller that polls gets true on its next try.
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the command name, as in "42 (name) Z 1". The name may itself hold
    // spaces or parentheses, so the last ')' is the one that closes it.
    auto close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'Z';
}

// One plain HTTP exchange on 127.0.0.1: the request as written, the whole answer.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
    // Returns an empty string when the socket, the connection or the write fails, so a search in
    // the answer then finds nothing.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each read, not the exchange as a whole. The loop below ends when the server closes,
    // so requests should ask for "Connection: close".
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char chunk[1024];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

class QnlyHubsimTest : public ::testing::Test {
  public:
    void SetUp() override {
        write_file(dir.path() / "hub-cert.pem", hubsim_pki().hub_server.cert_pem);
        write_file(dir.path() / "hub-key.pem", hubsim_pki().hub_server.key_pem);
        const auto& der = hubsim_pki().ca.root().cert_der;
        // DER is binary; building the string from iterators keeps its zero bytes.
        write_file(dir.path() / "ca-root.der", std::string(der.begin(), der.end()));
        // The newline belongs to the file and not to the password: the sign-in test sends
        // "pw-from-file" without it and expects success.
        write_file(dir.path() / "password", "pw-from-file\n");
    }

    // The command line every fixture test shares, with extra options at the end. It names no port,
    // so tests take the address from the ready line.
    std::vector<std::string> argv(std::vector<std::string> extra = {}) {
        std::vector<std::string> out = {QNLY_HUBSIM_EXE,
                                        "--cert",
                                        (dir.path() / "hub-cert.pem").string(),
                                        "--key",
                                        (dir.path() / "hub-key.pem").string(),
                                        "--client-ca",
                                        (dir.path() / "ca-root.der").string(),
                                        "--password-file",
                                        (dir.path() / "password").string()};
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

    // Only the identity varies between callers; root and host name stay those of the shared PKI. A
    // refusal can therefore be traced to the client certificate.
    std::shared_ptr<tls::HttpsClient> client(const testkit::pki::Issued& identity) {
        tls::ClientOptions options;
        options.hub_host_name = hubsim_pki().hub_host_name;
        options.timeouts = {30000ms, 30000ms};
        return *tls::HttpsClient::create(*tls::read_ca_root(hubsim_pki().ca.root().cert_der),
                                         *tls::read_identity(identity.identity_pem()), options);
    }

    TempDir dir{"qnly-hubsim"};
};

// Groups: 1 hub URL, 2 hub id, 3 the whole control part, 4 its URL, 5 its token, 6 the whole
// firmware part, 7 its host and port. The two literals join into one pattern, so a group added to
// the first renumbers those in the second. The tests ask whether 3 and 7 matched to learn if a
// part is present.
const std::regex kReady(
    R"(qnly_hubsim: simulated hub (https://127\.0\.0\.1:\d+) id (\S+)( control (http://127\.0\.0\.1:\d+) ([0-9a-f]{64}))?)"
    R"(( firmware (localhost:\d+))?)");

TEST_F(QnlyHubsimTest, IsReadyAndServesMutualTlsOnLoopback) {
    Running sim(argv());
    auto ready = sim.line(kGuard);
    ASSERT_TRUE(ready);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*ready, m, kReady)) << *ready;
    EXPECT_EQ(m[2].str(), "1000000001");
    // Without --control the ready line must not offer a control port.
    EXPECT_FALSE(m[3].matched);

    tls::Request signin{tls::Method::Post,
                        m[1].str() + "/v1/auth",
                        {},
                        std::nullopt,
                        tls::Body::json(R"({"username":"admin","passwd":"pw-from-file"})")};
    auto ours = client(hubsim_pki().client)->send(signin);
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_EQ(ours->status, 200u);
    // A wrong password over an accepted connection is an HTTP answer with 401. The client from
    // another CA, two lines on, gets no status at all: send itself fails.
    signin.body = tls::Body::json(R"({"username":"admin","passwd":"seed-admin"})");
    EXPECT_EQ(client(hubsim_pki().client)->send(signin)->status, 401u);
    EXPECT_FALSE(client(hubsim_pki().other_ca_client)->send(signin));

    kill(sim.pid(), SIGTERM);
    // Compared with the optional itself, so a process that never ends fails the check as well as
    // one that ends with another status.
    EXPECT_EQ(sim.exit_status(kGuard), 0);
}

TEST_F(QnlyHubsimTest, RefusesToListenBeyondLoopback) {
    // The IPv4 wildcard, an address from a documentation range and the IPv6 wildcard: neither
    // "everything" nor a specific outside address may be accepted.
    for (const char* address : {"0.0.0.0", "192.0.2.1", "::"}) {
        Running sim(argv({"--listen", address}));
        // Comes back as soon as the process ends and its output closes, so a refusal does not cost
        // the full guard time.
        EXPECT_FALSE(sim.line(kGuard));
        EXPECT_EQ(sim.exit_status(kGuard), 2) << address;
    }
}

// In its own namespace it takes the port every sign-in dials and announces
// itself; beside an interface that is not loopback it refuses mDNS.
TEST_F(QnlyHubsimTest, TakesPort443AndMdnsOnlyInAnIsolatedNamespace) {
    const std::string netns = std::string(QNLY_SOURCE_DIR) + "/testkit/hubsim/run-in-netns";
    std::vector<std::string> in_netns = {netns};
    // The wrapper comes first and the simulator's command line follows as its arguments.
    for (auto& a : argv({"--port", "443", "--mdns"})) in_netns.push_back(a);
    Running sim(in_netns);
    auto ready = sim.line(kGuard);
    // The status is asked for only when no ready line came; with the simulator running, the call
    // would wait out the whole guard. 77 is taken to mean that the machine offers no namespaces.
    if (!ready && sim.exit_status(kGuard) == 77)
        TESTKIT_UNAVAILABLE() << "network namespaces are unavailable";
    ASSERT_TRUE(ready);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*ready, m, kReady)) << *ready;
    EXPECT_EQ(m[1].str(), "https://127.0.0.1:443");

    // The shell adds the interface inside the namespace first. exec then puts the simulator in the
    // shell's place, so the output and exit status read below are the simulator's own.
    std::string command = "ip link add qv0 type veth peer name qv1 && ip link set qv0 up && exec";
    // Single quotes keep spaces in the paths intact; a path holding a single quote would break the
    // command.
    for (auto& a : argv({"--mdns"})) command += " '" + a + "'";
    Running beside({netns, "sh", "-c", command});
    EXPECT_FALSE(beside.line(kGuard));
    auto status = beside.exit_status(kGuard);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
}

TEST_F(QnlyHubsimTest, ControlPortNeedsItsToken) {
    // A fixed clock makes the answer to GET /clock predictable down to the last digit.
    Running sim(argv({"--control", "--clock", "fixed:1765000000"}));
    auto ready = sim.line(kGuard);
    ASSERT_TRUE(ready);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*ready, m, kReady)) << *ready;
    ASSERT_TRUE(m[3].matched);
    const std::string port = m[4].str().substr(m[4].str().rfind(':') + 1);
    // auth is either empty or a complete header line with its own \r\n, so the request stays well
    // formed in both cases.
    const auto ask = [&](const std::string& auth) {
        return raw_exchange(
            static_cast<std::uint16_t>(std::stoi(port)),
            fmt::format("GET /clock HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Connection: close\r\n\r\n", auth));
    };
    // A missing token and a wrong one must both be turned away before the real one, taken from the
    // ready line, is tried.
    EXPECT_NE(ask("").find("401 Unauthorized"), std::string::npos);
    EXPECT_NE(ask("Authorization: Bearer wrong\r\n").find("401 Unauthorized"), std::string::npos);
    auto answer = ask(fmt::format("Authorization: Bearer {}\r\n", m[5].str()));
    EXPECT_NE(answer.find(R"({"now":1765000000})"), std::string::npos) << answer;
}

TEST_F(QnlyHubsimTest, EndsWithItsParent) {
    // A shell starts the simulator, says its pid, and is then killed outright.
    std::vector<std::string> inner = argv();
    // With sh -c the first argument after the command becomes $0, here the simulator's path, and
    // the rest become $@. The final exec keeps the shell's pid, so parent.pid() is still the
    // simulator's parent while sleep runs.
    std::string command = "\"$0\" \"$@\" & echo $!; exec sleep 30";
    std::vector<std::string> shell = {"/bin/sh", "-c", command};
    shell.insert(shell.end(), inner.begin(), inner.end());
    Running parent(shell);
    // Both lines come through the same pipe, as the simulator inherits the shell's output. The pid
    // is read first, then the ready line.
    auto pid_line = parent.line(kGuard);
    ASSERT_TRUE(pid_line);
    auto ready = parent.line(kGuard);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(std::regex_match(*ready, kReady)) << *ready;
    const pid_t sim = static_cast<pid_t>(std::stol(*pid_line));
    // Without this check a simulator that had already ended by itself would make the test pass.
    EXPECT_FALSE(ended(sim));
    // SIGKILL cannot be caught, so the parent has no chance to pass anything on: the simulator has
    // to notice the loss itself.
    kill(parent.pid(), SIGKILL);
    testkit::support::eventually([&] { return ended(sim); }, kGuard, 20ms);
    EXPECT_TRUE(ended(sim));
    // The simulator is a grandchild, which Running's destructor does not reach, so a failing run
    // cleans it up here.
    if (!ended(sim)) kill(sim, SIGKILL);
}

TEST(QnlyHubsimDevInstallation, SignsInWithTheInstallationsOwnClientAndSecrets) {
    TempDir home("qnly-hubsim-home");
    auto env = testkit::devinstall::clean_environment();
    // Points the script at the temporary directory, so the installation it makes lands there and
    // not in the home of whoever runs the test.
    env["HOME"] = home.path().string();
    auto made =
        testkit::devinstall::run({std::string(QNLY_SOURCE_DIR) + "/scripts/dev-installation"}, env, 60s);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->exit_status, 0) << made->err;

    const std::filesystem::path dir = home.path() / ".config/quenolyapp";
    for (const char* secret : {"hubsim/hub-key.pem", "hubsim/password", "hubsim/signing-key",
                               "hubsim/firmware-key.pem", "tls/client-key.pem"}) {
        // Masked to the nine permission bits and compared for equality: exactly 0600 passes. Any
        // access for group or others fails, and so does a missing file.
        auto perms = std::filesystem::status(dir / secret).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << secret;
    }
    auto password = testkit::devinstall::read_file(dir / "hubsim/password");
    ASSERT_TRUE(password);
    // The first line only; if the file has no newline, find gives npos and substr takes all of it.
    const std::string pw = password->substr(0, password->find('\n'));
    EXPECT_GE(pw.size(), 20u);
    // The generated password must not show up in what the script prints to standard output.
    EXPECT_EQ(made->out.find(pw), std::string::npos);

    // Runs on the files the script has just made, none from the shared test PKI. Firmware port 0
    // lets the kernel choose a free one, which the ready line then reports in group 7.
    Running sim({QNLY_HUBSIM_EXE, "--cert", (dir / "hubsim/hub-cert.pem").string(), "--key",
                 (dir / "hubsim/hub-key.pem").string(), "--client-ca", (dir / "tls/ca-root.der").string(),
                 "--password-file", (dir / "hubsim/password").string(), "--signing-key-file",
                 (dir / "hubsim/signing-key").string(), "--firmware-cert",
                 (dir / "hubsim/firmware-cert.pem").string(), "--firmware-key",
                 (dir / "hubsim/firmware-key.pem").string(), "--firmware-port", "0"});
    auto ready = sim.line(kGuard);
    ASSERT_TRUE(ready);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*ready, m, kReady)) << *ready;
    ASSERT_TRUE(m[7].matched) << *ready;

    // Dialled by address, checked against the installation's hub host name.
    auto installation = commons::installation::load_file(dir / "installation.json");
    ASSERT_TRUE(installation) << installation.error().message();
    auto client = tls::make_tls_client(*installation);
    ASSERT_TRUE(client) << client.error().message();
    // Doubled braces are fmt's way to write a literal one. The password goes in unescaped, so it
    // must not contain a quote or a backslash.
    tls::Request signin{tls::Method::Post,
                        m[1].str() + "/v1/auth",
                        {},
                        std::nullopt,
                        tls::Body::json(fmt::format(R"({{"username":"admin","passwd":"{}"}})", pw))};
    auto got = (*client)->send(signin);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 200u);
    signin.body = tls::Body::json(R"({"username":"admin","passwd":"seed-admin"})");
    EXPECT_EQ((*client)->send(signin)->status, 401u);
    // The test PKI's client is no client of this installation's hub.
    tls::ClientOptions options;
    // Root, identity and host name all come from the test PKI here, and the attempt must end
    // without an HTTP status.
    options.hub_host_name = hubsim_pki().hub_host_name;
    auto foreign = tls::HttpsClient::create(*tls::read_ca_root(hubsim_pki().ca.root().cert_der),
                                            *tls::read_identity(hubsim_pki().client.identity_pem()), options);
    EXPECT_FALSE((*foreign)->send(signin));

    // The firmware server the installation names, on the port this run got.
    EXPECT_EQ(installation->firmware_server, "localhost:8444");
    // Changed in memory only, and before the URL is derived from it: the file names port 8444,
    // while this run listens on whatever port it was given.
    installation->firmware_server = m[7].str();
    auto base = commons::cloud::client::firmware_server_url(*installation);
    ASSERT_TRUE(base) << base.error().message();
    // Goes through the client code with the installation's own settings, so the address, the trust
    // settings and the catalogue's format are tried together.
    auto catalogue = commons::cloud::client::get_firmware_list(*installation, *base,
                                                               commons::cloud::firmware::FirmwareGroup::Prod);
    ASSERT_TRUE(catalogue) << catalogue.error().message();
    EXPECT_FALSE(catalogue->empty());
}

}  // namespace
