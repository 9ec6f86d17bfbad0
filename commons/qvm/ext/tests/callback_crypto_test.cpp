#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <chrono>

#include "commons/logger/log.hpp"
#include "commons/qvm/ext/functions.hpp"
#include "commons/qvm/ext/tests/fixture.hpp"
#include "commons/text/base64.hpp"

namespace commons::qvm::ext::testing {
namespace {

using commons::logger::Capture;
using commons::logger::Level;
using commons::logic::state::StateKey;
namespace cb = commons::logic::callback;

std::vector<cb::CallbackExecutionAction> drain(World& w) {
    std::vector<cb::CallbackExecutionAction> out;
    while (auto a = w.receiver->try_recv()) out.push_back(std::move(*a));
    return out;
}

TEST(CallbackFunctions, OnePendingPerBlockAndClearCancelsIt) {
    World w;
    Capture capture(Level::Error);
    EXPECT_EQ(w.run("callback::set(1000, \"f\", 1, 2.5, true, \"s\")\n"), 0);
    const auto pending = w.state.get(StateKey::PendingCallback());
    ASSERT_TRUE(pending);
    auto actions = drain(w);
    ASSERT_EQ(actions.size(), 1u);
    auto& scheduled = std::get<cb::Schedule>(actions[0]).callback;
    EXPECT_EQ(static_cast<std::int64_t>(scheduled.id), pending->number().as_int());
    EXPECT_EQ(scheduled.block_id.text(), "b1");
    ASSERT_TRUE(scheduled.invocation);
    EXPECT_EQ(scheduled.invocation->function_id, qulang::vm::VirtualMachine::calculate_function_id("f"));
    EXPECT_EQ(scheduled.invocation->args.size(), 4u);
    const auto now = commons::datetime::DateTime::now();
    EXPECT_GE(scheduled.ts.seconds, now.seconds);
    EXPECT_LE(scheduled.ts.seconds, now.seconds + 2);
    const std::uint64_t first_id = scheduled.id;

    // A second one in the same run is refused; after clearing, it is fine.
    EXPECT_EQ(w.run("callback::set(1, \"g\")\n"), 313);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message,
              "There must be at most one callback scheduled for execution for a given block");
    EXPECT_TRUE(drain(w).empty());
    EXPECT_EQ(w.run("callback::clear()\ncallback::clear()\ncallback::set(-5000.9, \"g\")\n"), 0);
    actions = drain(w);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(std::get<cb::Cancel>(actions[0]).id, first_id) << "only the id removed is cancelled";
    // A negative delay is already due; the float is cut toward zero.
    const auto& late = std::get<cb::Schedule>(actions[1]).callback;
    EXPECT_LE(late.ts.seconds, now.seconds - 4);
}

TEST(CallbackFunctions, AStoppedProcessorLeavesNothingPending) {
    World w;
    w.receiver.reset();
    Capture capture(Level::Error);
    EXPECT_EQ(w.run("callback::set(10, \"f\")\n"), 313);
    EXPECT_FALSE(w.state.contains(StateKey::PendingCallback()));
}

TEST(CallbackFunctions, AnObjectArgumentNamesItsPosition) {
    World w;
    Capture capture(Level::Error);
    EXPECT_EQ(w.run("callback::set(1, \"f\", map::new())\n"), 313);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "Incorrect type specified for argument 2");
    EXPECT_FALSE(w.state.contains(StateKey::PendingCallback()));
}

struct Keys {
    std::string pkcs8;
    std::string pkcs1;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

std::string pem_of(EVP_PKEY* key, bool traditional) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    const int ok =
        traditional
            ? PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(ok, 1);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

Keys make_keys() {
    Keys k;
    k.key.reset(EVP_RSA_gen(2048));
    k.pkcs8 = pem_of(k.key.get(), false);
    k.pkcs1 = pem_of(k.key.get(), true);
    return k;
}

bool verifies(EVP_PKEY* key, const std::string& data, const std::string& signature_text) {
    auto sig = commons::text::base64_decode(signature_text, commons::text::Base64Alphabet::Url,
                                            commons::text::Base64Padding::Unpadded);
    if (!sig) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return false;
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    return EVP_DigestVerify(md.get(), sig->data(), sig->size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

TEST(CryptoSign, ASignatureOpenSslVerifiesAndPkcs1IsRefused) {
    const Keys keys = make_keys();
    ASSERT_NE(keys.pkcs8.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    ASSERT_NE(keys.pkcs1.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    World w;
    w.config.emplace("key", VariableValue(keys.pkcs8));
    w.config.emplace("old", VariableValue(keys.pkcs1));
    w.state.put(StateKey::State("sig"), VariableValue(std::string()));
    EXPECT_EQ(w.run("state::set(\"sig\", crypto::rs256_sign(\"header.payload\", config::get(\"key\")))\n"),
              0);
    const auto sig = w.state.get(StateKey::State("sig"));
    ASSERT_TRUE(sig && sig->is_text());
    EXPECT_EQ(sig->text().find_first_of("+/="), std::string::npos);
    EXPECT_EQ(sig->text().size(), 342u);  // 256 bytes, unpadded
    EXPECT_TRUE(verifies(keys.key.get(), "header.payload", sig->text()));
    EXPECT_FALSE(verifies(keys.key.get(), "header.payloaD", sig->text()));

    Capture capture(Level::Error);
    EXPECT_EQ(w.run("x = crypto::rs256_sign(\"a\", config::get(\"old\"))\n"), 313);
    EXPECT_EQ(w.run("x = crypto::rs256_sign(\"a\", \"not a key\")\n"), 313);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.target, "commons::qvm::ext::crypto");
        EXPECT_TRUE(e.message.starts_with("crypto_rs256_sign: ")) << e.message;
        EXPECT_GT(e.message.size(), std::string("crypto_rs256_sign: ").size());
    }
}

}  // namespace
}  // namespace commons::qvm::ext::testing
