/*
 * Checks TokenSealer against a MemorySecretStore, so no credential service has to run. A second
 * sealer plays a later run when it shares the first one's store, and another machine when it gets
 * a store of its own. The fallback tests spoil the store first, by making it unavailable or by
 * planting a malformed key, and then count the captured warnings. A sealer settles on its key at
 * first use, so the store must be prepared before the first seal or open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/logger/log.hpp"
#include "commons/secrets/secret_store.hpp"
#include "commons/secrets/token_sealer.hpp"

namespace {

using commons::logger::Capture;
using commons::logger::Level;
using commons::secrets::kKeyItemName;
using commons::secrets::kSealedPrefix;
using commons::secrets::MemorySecretStore;
using commons::secrets::TokenSealer;

TEST(TokenSealer, RoundTripsTextsOfEveryShape) {
    auto store = std::make_shared<MemorySecretStore>();
    TokenSealer sealer(store);
    // The explicit length 10 keeps the bytes after the NUL (3 + 1 + 6); without it the string
    // would end at "nul". The last text is not valid UTF-8, since sealing works on bytes.
    for (std::string plain :
         {std::string(), std::string("a"), std::string("eyJhbGciOiJIUzI1NiJ9.e30.sig"),
          std::string(1000, 'x'), std::string("nul\0inside", 10), std::string("\xC3\xBC\xFF")}) {
        auto sealed = sealer.seal(plain, "settings.envs/refresh_token");
        ASSERT_TRUE(sealed) << sealed.error().message();
        EXPECT_TRUE(TokenSealer::is_sealed(*sealed));
        // Texts of up to three bytes are left out because they can turn up by chance: an empty
        // string is found in any text, and "a" is already in the prefix.
        if (plain.size() > 3) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        EXPECT_EQ(sealer.open(*sealed, "settings.envs/refresh_token"), std::optional<std::string>(plain));
    }
}

TEST(TokenSealer, EachSealUsesAFreshNonce) {
    TokenSealer sealer(std::make_shared<MemorySecretStore>());
    auto a = sealer.seal("same", "ctx").value();
    auto b = sealer.seal("same", "ctx").value();
    // Plain text, context and key are the same in both calls, so only the nonce can make the
    // results differ.
    EXPECT_NE(a, b);
}

TEST(TokenSealer, KeyIsCreatedOnceAndKeptInTheCredentialStore) {
    auto store = std::make_shared<MemorySecretStore>();
    std::string sealed;
    {
        TokenSealer first(store);
        // Reading alone never creates a key.
        EXPECT_EQ(first.open(std::string(kSealedPrefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "c"),
                  std::nullopt);
        EXPECT_TRUE(store->items().empty());
        sealed = first.seal("token", "c").value();
    }
    auto items = store->items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items.contains(std::string(kKeyItemName)));
    // 32 bytes make 11 groups of three, the last one padded, and 11 * 4 is 44 characters.
    EXPECT_EQ(items.begin()->second.size(), 44u);  // base64 of 32 bytes

    TokenSealer next_run(store);
    EXPECT_EQ(next_run.open(sealed, "c"), std::optional<std::string>("token"));
    EXPECT_EQ(store->items(), items);
}

TEST(TokenSealer, OpensNothingUnderAnotherContextKeyOrDamage) {
    TokenSealer sealer(std::make_shared<MemorySecretStore>());
    auto sealed = sealer.seal("token", "settings.envs/access_token/hub/user").value();
    EXPECT_EQ(sealer.open(sealed, "settings.envs/refresh_token/hub/user"), std::nullopt);

    // Sealing something first gives this sealer a key of its own. Without that, open would return
    // none for want of a key and the wrong-key case would go untested.
    TokenSealer other_machine(std::make_shared<MemorySecretStore>());
    (void)other_machine.seal("x", "y");
    EXPECT_EQ(other_machine.open(sealed, "settings.envs/access_token/hub/user"), std::nullopt);

    std::string flipped = sealed;
    // The sealed bytes are nonce 0-11, ciphertext 12-16 and tag 17-32. Character 20 of the base64
    // carries the top six bits of byte 15, so the change lands in the ciphertext, and the text
    // stays valid base64.
    flipped[kSealedPrefix.size() + 20] = flipped[kSealedPrefix.size() + 20] == 'A' ? 'B' : 'A';
    // Each text stops open at a different point. Cutting four characters leaves 30 of 33 bytes,
    // still above the minimum of 28, so the tag check has to refuse it; "AAAA" gives only 3 bytes
    // and fails on length.
    const std::vector<std::string> broken = {
        flipped,
        sealed.substr(0, sealed.size() - 4),
        std::string(kSealedPrefix),
        std::string(kSealedPrefix) + "not base64!",
        std::string(kSealedPrefix) + "AAAA",
        "token",
    };
    for (const auto& text : broken)
        EXPECT_EQ(sealer.open(text, "settings.envs/access_token/hub/user"), std::nullopt) << text;
}

TEST(TokenSealer, PlainTextsAreNotTakenForSealedOnes) {
    EXPECT_FALSE(TokenSealer::is_sealed("eyJhbGciOiJIUzI1NiJ9"));
    EXPECT_FALSE(TokenSealer::is_sealed(""));
    EXPECT_FALSE(TokenSealer::is_sealed("qnly-sealed:"));
    EXPECT_TRUE(TokenSealer::is_sealed(std::string(kSealedPrefix) + "x"));
}

TEST(TokenSealer, WithoutCredentialStoreKeepsAKeyForThisRunAndWarnsOnce) {
    auto store = std::make_shared<MemorySecretStore>();
    store->set_available(false);
    Capture capture;
    TokenSealer sealer(store);
    auto sealed = sealer.seal("token", "c");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealer.open(*sealed, "c"), std::optional<std::string>("token"));
    (void)sealer.seal("more", "c");
    EXPECT_FALSE(sealer.key_is_persistent());

    auto entries = capture.entries();
    // Two seals and one open give a single warning, because the key made by the first seal is kept
    // for the sealer's life.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Level::Warn);
    EXPECT_EQ(entries[0].target, "commons::secrets");
    EXPECT_THAT(entries[0].message, ::testing::HasSubstr("credential store unavailable"));
    EXPECT_THAT(entries[0].message, ::testing::Not(::testing::HasSubstr("token\"")));

    store->set_available(true);
    // The failed lookup leads straight to a key in memory, so store is never called and no item
    // may appear.
    EXPECT_TRUE(store->items().empty());
}

TEST(TokenSealer, MalformedStoredKeyIsLeftAloneAndNotUsed) {
    auto store = std::make_shared<MemorySecretStore>();
    // The hyphen is outside the standard base64 alphabet, so this item cannot decode to a key.
    ASSERT_TRUE(store->store(kKeyItemName, "label", "too-short"));
    Capture capture;
    TokenSealer sealer(store);
    auto sealed = sealer.seal("token", "c");
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(sealer.key_is_persistent());
    EXPECT_EQ(store->items().at(std::string(kKeyItemName)), "too-short");
    EXPECT_EQ(capture.entries().size(), 1u);
}

}  // namespace
