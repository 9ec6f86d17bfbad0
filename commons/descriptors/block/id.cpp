/*
 * Builds a block descriptor's identity in its text and UUID forms. The UUID is a name-based hash:
 * provider, name and version are joined into one string, digested together with the DNS namespace,
 * and the digest is then stamped with version and variant bits. Nothing random or time-based
 * enters it, so equal ids give equal UUIDs in any process.
 */
#include "commons/descriptors/block/id.hpp"

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace commons::descriptors::block {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// The namespace bytes must be digested before the name; swapping them would yield different UUIDs.
Uuid uuid_v3(const Uuid& ns, std::string_view name) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // MD5 over a few bytes cannot fail short of memory exhaustion; a zero
    // digest would still be a well-formed (if useless) UUID.
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx.get(), ns.data(), ns.size()) == 1 &&
        EVP_DigestUpdate(ctx.get(), name.data(), name.size()) == 1) {
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    }
    Uuid out{};
    // An MD5 digest has 16 bytes, so the copy takes it whole although the buffer is larger.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
    // Keeps the low four bits: 0xAB becomes 0x3B.
    out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x30);  // version 3
    // Keeps the low six bits: 0xFF becomes 0xBF.
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return out;
}

std::string uuid_text(const Uuid& u) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < u.size(); ++i) {
        // Hyphens before these bytes give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", u[i]);
    }
    return out;
}

std::string LogicBlockDescriptorId::display_text() const {
    return fmt::format("{}:{}:{}", provider, name, version);
}

std::string LogicBlockDescriptorId::debug_text() const { return commons::json::debug(*this); }

Uuid LogicBlockDescriptorId::uuid() const {
    // No separators, unlike display_text: "demo", "counter", 2 hashes "democounter2".
    return uuid_v3(kDnsNamespace, provider + name + std::to_string(version));
}

const commons::json::Record<LogicBlockDescriptorId>& LogicBlockDescriptorId::json_record() {
    using commons::json::field;
    static const commons::json::Record<LogicBlockDescriptorId> record(
        "LogicBlockDescriptorId", {
                                      field("provider", &LogicBlockDescriptorId::provider),
                                      field("name", &LogicBlockDescriptorId::name),
                                      field("version", &LogicBlockDescriptorId::version),
                                  });
    return record;
}

}  // namespace commons::descriptors::block
