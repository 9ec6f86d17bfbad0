// The settings' changes over a store that fails every write from the Nth on,
// for N over every write of a full run: each failure is reported with the
// store's text and leaves the store as it was before the failing operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "commons/json/write.hpp"
#include "commons/logger/log.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"
#include "testkit/storage/failing_store.hpp"

namespace {

using commons::error::Result;
using commons::logger::Capture;
using commons::storage::Storage;
using qnly::settings::EnvInfo;
using qnly::settings::HubServerInfo;
using qnly::settings::LocalSettings;
using testkit::storage::FailingStore;

// One step of a run. The name labels its failures in the trace; run gets the settings under test
// and the failing store beneath them, and answers the step's own result.
struct Operation {
    const char* name;
    std::function<Result<void>(LocalSettings&, FailingStore&)> run;
};

class StoreFaults : public settings_test::SettingsFixture {
  protected:
    // The seed holds a language, a row outside the settings' own keys and one signed-in identity,
    // so an import or a clear that fails has several kinds of rows to leave alone. It is read
    // last, after the identity's tokens were written through the fixture's settings.
    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_TRUE(store->set("settings.lang", "pl"));
        ASSERT_TRUE(store->set("qhub/hub1/logic/blocks/b1", R"({"id":"b1"})"));
        ASSERT_TRUE(settings->update_auth_info({{"hub1", "anna"}, "Home", "10.0.0.1", "acc", "ref"}));
        seed = store->rows().value();
    }

    // Writes to the real store and not through a FailingStore, so restoring neither fails nor
    // counts as a write. A row without a value comes back as an empty string.
    void restore_seed() {
        std::vector<Storage::Entry> entries;
        for (const auto& [key, value] : seed) entries.emplace_back(key, value.value_or(""));
        ASSERT_TRUE(store->replace_all(entries));
    }

    // Runs the operations in order over a store failing from write `fail_from`;
    // answers the number of writes tried.
    std::size_t run_all(const std::vector<Operation>& ops, std::size_t fail_from) {
        restore_seed();
        auto failing = std::make_shared<FailingStore>(store, fail_from);
        // These settings share the fixture's sealer, so they can open the tokens in the seed; only
        // their store differs.
        LocalSettings over(options, failing, *handle, sealer);
        for (const auto& op : ops) {
            SCOPED_TRACE(op.name);
            // Taken from the real store before each operation, since earlier operations of the
            // same run may have changed it.
            const auto before = store->rows().value();
            const std::size_t writes_before = failing->writes();
            Capture capture;
            auto result = op.run(over, *failing);
            // Writes count from zero and a failed one counts too. With fail_from 2, writes 0 and 1
            // pass; the third try makes writes() 3, and 3 > 2 marks the hit. The count never
            // falls, so once one operation is hit, the later ones of that run are expected to fail
            // as well.
            const bool hit = failing->writes() > fail_from;
            if (!hit) {
                EXPECT_TRUE(result) << result.error().message();
                continue;
            }
            // A failure must come from a write this operation tried, not from one left over from
            // an earlier operation.
            EXPECT_GT(failing->writes(), writes_before);
            EXPECT_FALSE(result);
            // A success has no error to read, so the checks below are left out once the
            // expectation above has failed.
            if (result) continue;
            EXPECT_EQ(result.error().message(), FailingStore::kError);
            EXPECT_EQ(store->rows().value(), before);
            // The log must not claim a saved session when the write behind it failed.
            EXPECT_FALSE(capture.contains("persisted auth session"));
        }
        return failing->writes();
    }

    // Every N from the first write to one past the last.
    void loop(const std::vector<Operation>& ops) {
        // The first run has no failing write: it proves that the operations succeed in this order
        // and counts their writes.
        const std::size_t full = run_all(ops, FailingStore::kNever);
        ASSERT_GT(full, 0u);
        // If the full run makes 9 writes, n = 8 fails just the last one and n = 9 fails none,
        // which shows that the end of the range was reached.
        for (std::size_t n = 0; n <= full; ++n) {
            SCOPED_TRACE("failing from write " + std::to_string(n));
            run_all(ops, n);
        }
    }

    std::vector<Storage::Row> seed;
};

HubServerInfo saved_server(std::string hub, std::string user, std::string alias) {
    return HubServerInfo{"1.2.3.4", std::move(alias), std::move(user), std::move(hub)};
}

// The steps build on each other: the refresh, the disconnect and the rename need the seeded hub1,
// and the delete removes the hub2 that the sign-in added. When the sign-in has failed, hub2 is not
// in the store, yet the delete must still try a write and report its failure.
TEST_F(StoreFaults, EnvironmentChangesFailWholeAtEveryWrite) {
    loop({
        {"sign-in of a new hub",
         [](LocalSettings& l, FailingStore&) {
             return l.update_auth_info({{"hub2", "bob"}, "Shop", "10.0.0.2", std::nullopt, "r2"});
         }},
        {"token refresh",
         [](LocalSettings& l, FailingStore&) {
             return l.update_auth_tokens("hub1", "anna", "ref-2", "acc-2");
         }},
        {"tokens of an unknown identity",
         [](LocalSettings& l, FailingStore&) {
             return l.update_auth_tokens("hub3", "cy", "r3", std::nullopt);
         }},
        {"disconnect", [](LocalSettings& l, FailingStore&) { return l.clear_access_token("hub1", "anna"); }},
        {"rename", [](LocalSettings& l,
                      FailingStore&) { return l.update_qhub_server(saved_server("hub1", "anna", "Flat")); }},
        {"delete", [](LocalSettings& l,
                      FailingStore&) { return l.delete_qhub_server(saved_server("hub2", "bob", "")); }},
        {"mode",
         [](LocalSettings& l, FailingStore&) { return l.update_mode(qnly::settings::Appearance::Dark); }},
    });
}

TEST_F(StoreFaults, ImportAndClearFailWholeAtEveryWrite) {
    // Exported from the seeded store by settings with the same sealer, so the second import can
    // bring back the seed's identity.
    const std::string exported = settings->export_storage().value();
    const std::string plain_envs =
        R"([{"id":{"qhub_id":"hub9","username":"zo"},"alias":"","address":"cloud","access_token":"a9","refresh_token":"r9"}])";
    loop({
        {"import",
         [&](LocalSettings& l, FailingStore&) {
             // The stored list is itself JSON text held in a string value. Wrapping it in a Json
             // string and writing that out adds the quotes and escapes it needs inside the outer
             // array.
             return l.import_to_storage(
                 R"([{"key":"settings.lang","value":"de"},{"key":"settings.envs","value":)" +
                 commons::json::to_compact(commons::json::Json(plain_envs)) + "}]");
         }},
        {"import of the export",
         [&](LocalSettings& l, FailingStore&) { return l.import_to_storage(exported); }},
        {"clear", [](LocalSettings& l, FailingStore&) { return l.store()->clear(); }},
    });
}

// The export's one write (protecting tokens an older store kept plain) may
// fail: the export is still whole and protected, and the store keeps its list.
TEST_F(StoreFaults, ExportWhoseRewriteFailsIsStillProtected) {
    ASSERT_TRUE(store->set(
        "settings.envs",
        R"([{"id":{"qhub_id":"h","username":"u"},"alias":"","address":"a","access_token":"PLAIN-A","refresh_token":"PLAIN-R"}])"));
    const auto before = store->rows().value();
    // Failing from write 0 means that even the first write is refused.
    auto failing = std::make_shared<FailingStore>(store, 0);
    LocalSettings over(options, failing, *handle, sealer);
    auto exported = over.export_storage();
    ASSERT_TRUE(exported) << exported.error().message();
    // Exactly one write was tried and refused although the export succeeded, so the export does
    // not depend on the rewrite.
    EXPECT_EQ(failing->writes(), 1u);
    // Both plain tokens start with this text, so one search covers the two of them.
    EXPECT_THAT(*exported, ::testing::Not(::testing::HasSubstr("PLAIN-")));
    EXPECT_EQ(store->rows().value(), before);
}

}  // namespace
