#include "desktop/host/engine_settings.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/host/gobject_ptr.hpp"
#include "testkit/needs/needs.hpp"

namespace {

using qnly::host::GPtr;

// The engine's objects need a display: the entry host_engine_settings runs
// these on one of its own.
class EngineSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) TESTKIT_UNAVAILABLE() << "no display: GTK cannot open one";
    }
};

// The page's modules are preloaded and then imported: with the document
// viewer's model (no memory cache) each was fetched and compiled twice.
TEST_F(EngineSettings, TheContextKeepsLoadedResourcesInMemory) {
    GPtr<WebKitWebContext> context(webkit_web_context_new());
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    qnly::host::configure_context(context.get());
    EXPECT_EQ(webkit_web_context_get_cache_model(context.get()), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

struct Feature {
    const char* name;
    gboolean (*get)(WebKitSettings*);
};

TEST_F(EngineSettings, TheViewDrawsInSoftwareWithUnusedFeaturesOff) {
    GPtr<WebKitSettings> settings(webkit_settings_new());
    qnly::host::keep_lean(settings.get());
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings.get()),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const Feature off[] = {
        {"WebGL", webkit_settings_get_enable_webgl},
        {"Web Audio", webkit_settings_get_enable_webaudio},
        {"media", webkit_settings_get_enable_media},
        {"media streams", webkit_settings_get_enable_media_stream},
        {"media source", webkit_settings_get_enable_mediasource},
        {"encrypted media", webkit_settings_get_enable_encrypted_media},
        {"page cache", webkit_settings_get_enable_page_cache},
        {"site quirks", webkit_settings_get_enable_site_specific_quirks},
    };
    for (const auto& f : off) EXPECT_FALSE(f.get(settings.get())) << f.name;
    // What the page does use stays on.
    EXPECT_TRUE(webkit_settings_get_enable_javascript(settings.get()));
    EXPECT_TRUE(webkit_settings_get_enable_html5_local_storage(settings.get()));
}

}  // namespace
