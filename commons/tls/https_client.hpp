// The HTTPS client that every hub and firmware-server exchange goes through:
// mutual TLS with the installation's identity, the CA root as trust anchor,
// per-read time-outs, a bound on the whole exchange and a fresh connection
// per request. Server certificates
// are always verified, chain and name; nothing here can turn that off.
// Boost.Beast stays in the .cpp files.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/result/internal_error.hpp"
#include "commons/text/ascii.hpp"
#include "commons/version/app_version.hpp"

namespace commons::installation {
struct Installation;
}

namespace commons::tls {

inline constexpr std::string_view USER_AGENT = "QuenolyStudio/" QNLY_APP_VERSION;

enum class Method { Get, Post, Put, Patch, Delete };

// The standard reason phrase of a status ("Internal Server Error"), empty for
// a status without one.
std::string_view status_reason(unsigned status);

// Header fields in the order given; names compare without regard to ASCII case.
class Headers {
  public:
    using Field = std::pair<std::string, std::string>;

    // Adds a field, keeping any earlier one of the same name.
    void add(std::string name, std::string value);
    // Replaces every field of that name with this one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // The first value of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

  private:
    std::vector<Field> fields_;
};

// Header names compare in ASCII case only.
inline bool equals_ignore_case(std::string_view a, std::string_view b) {
    return commons::text::ascii_iequals(a, b);
}

struct Body {
    std::string bytes;
    std::optional<std::string> content_type;  // sent unless the request sets its own

    // Serialised JSON, sent with "application/json".
    static Body json(std::string serialised) { return Body{std::move(serialised), "application/json"}; }
    // Plain text, sent with no content type of its own.
    static Body text(std::string text) { return Body{std::move(text), std::nullopt}; }
};

struct Request {
    Method method = Method::Get;
    std::string url;  // "https://host[:port]/path?query"
    Headers headers;
    std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer ..."
    std::optional<Body> body;
};

struct Response {
    std::string url;  // the URL that was requested
    unsigned status = 0;
    std::string reason;  // as sent by the server, or the standard phrase when it sent none
    Headers headers;
    std::string body;
};

// The exchange bound grows by one second per this many body bytes that have
// moved: a firmware image over a slow link still fits, sent or received.
inline constexpr std::size_t kExchangeBytesPerSecond = 32 * 1024;

struct Timeouts {
    // Name resolution, TCP connect and TLS handshake together.
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    // Each wait: for the request to be written, for the response to begin, and
    // for every further piece of the body.
    std::chrono::milliseconds read{std::chrono::seconds(120)};
    // The whole exchange, first connect step to last byte, so that a peer that
    // trickles cannot hold a request for ever; see exchange_bound.
    std::chrono::milliseconds exchange{std::chrono::seconds(300)};
    // What the bound grows by; 0 keeps it at `exchange` whatever the size.
    std::size_t bytes_per_second = kExchangeBytesPerSecond;
};

// `exchange` plus a whole second per `bytes_per_second` of `bytes`: the body
// bytes sent and received so far. A transfer that keeps up the rate is never
// cut; a length a response announces and does not send earns nothing.
std::chrono::milliseconds exchange_bound(const Timeouts& timeouts, std::size_t bytes);

// "300 s", or "1500 ms" for a bound that is not whole seconds.
std::string bound_text(std::chrono::milliseconds bound);

// While one lives, the exchanges its thread sends also end as soon as `stop`
// is requested: a connect command that a later one replaces ends its own
// requests. Scopes nest; the innermost one counts.
class AbortScope {
  public:
    explicit AbortScope(std::stop_token stop);
    ~AbortScope();
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;

  private:
    std::stop_token previous_;
};
std::stop_token current_abort_token();

struct ClientOptions {
    // The name a hub certificate is checked against when the URL's host is an
    // IPv4 address (hubs are dialled by address). Other hosts are checked
    // against themselves.
    std::string hub_host_name;
    Timeouts timeouts;
    std::string user_agent{USER_AGENT};
    std::size_t max_body_bytes = 256 * 1024 * 1024;
    // Requested at exit: every exchange in flight ends at once.
    std::stop_token stop;
};

// An X.509 certificate, parsed.
class Certificate {
  public:
    struct Impl;
    explicit Certificate(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    const Impl& impl() const { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

// A private key with its certificate (and any further chain certificates).
class Identity {
  public:
    struct Impl;
    explicit Identity(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    const Impl& impl() const { return *impl_; }

  private:
    std::shared_ptr<const Impl> impl_;
};

// One DER certificate, nothing before or after it.
commons::error::Result<Certificate> read_ca_root(std::span<const std::uint8_t> der);
// PEM text holding a private key and a certificate that belongs to it, in
// either order (the installation writes key, line feed, certificate).
commons::error::Result<Identity> read_identity(std::string_view pem);

// The name the server's certificate must carry for a URL host: the hub host
// name for IPv4 addresses, the host itself otherwise.
std::string expected_server_name(std::string_view url_host, std::string_view hub_host_name);

// Thread-safe: concurrent send calls each use their own connection.
class HttpsClient {
  public:
    static commons::error::Result<std::shared_ptr<HttpsClient>> create(const Certificate& ca_root,
                                                                       const Identity& identity,
                                                                       ClientOptions options);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // Blocks the calling thread until the whole response is read or a step
    // fails; any status is a response, only transport failures are errors.
    commons::error::Result<Response> send(const Request& request) const;

    const ClientOptions& options() const;

    struct Impl;

  private:
    explicit HttpsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A client from the installation's CA root, identity and hub host name with
// the standard time-outs.
commons::error::Result<std::shared_ptr<HttpsClient>> make_tls_client(
    const commons::installation::Installation& installation, Timeouts timeouts = {});
// The same from the installation file found at the usual places.
commons::error::Result<std::shared_ptr<HttpsClient>> make_tls_client();

}  // namespace commons::tls
