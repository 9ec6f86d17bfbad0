// The Secret Service over libsecret's synchronous calls. Items carry this
// application's schema and one "name" attribute; values never reach a log.
#include <libsecret/secret.h>

#include <memory>

#include "commons/secrets/secret_store.hpp"

namespace commons::secrets {

namespace {

// Static, so the returned pointer stays valid for every call. The null entry ends the attribute
// list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it would hide
// items already stored.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.quenoly.Studio.Secret",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }  // wipes before freeing
};

// Takes ownership of raw, which may be null; the fallback text then stands in. The message is
// copied before the GError is freed.
std::unexpected<commons::error::InternalError> from_gerror(GError* raw, const char* fallback) {
    ErrorPtr error(raw);
    return commons::error::fail(error && error->message ? error->message : fallback);
}

class SecretServiceStore final : public SecretStore {
  public:
    Result<std::optional<std::string>> lookup(std::string_view name) override {
        // libsecret needs a terminated string, which a string_view does not promise.
        std::string n(name);
        GError* error = nullptr;
        std::unique_ptr<gchar, PasswordFree> value(
            secret_password_lookup_sync(schema(), nullptr, &error, "name", n.c_str(), nullptr));
        // Must come before the null check: null without an error means that no such item exists.
        if (error != nullptr) return from_gerror(error, "Secret Service lookup failed");
        if (!value) return std::optional<std::string>();
        return std::optional<std::string>(std::string(value.get()));
    }

    Result<void> store(std::string_view name, std::string_view label, std::string_view secret) override {
        std::string n(name), l(label), s(secret);
        GError* error = nullptr;
        // An item with the same name is updated, not duplicated. The last nullptr ends the
        // attribute list.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), s.c_str(),
                                                 nullptr, &error, "name", n.c_str(), nullptr);
        // Wipes the local copy before the result is checked, so this happens on failure too. The
        // caller's buffer is untouched.
        secret_password_wipe(s.data());
        if (error != nullptr || !ok) return from_gerror(error, "Secret Service refused to store the item");
        return {};
    }
};

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace commons::secrets
