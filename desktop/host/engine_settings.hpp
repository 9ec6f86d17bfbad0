// How the window layer sets up the web engine for its one local page. Kept
// apart from the host so that the settings can be checked without a display.
#pragma once

#include <webkit2/webkit2.h>

namespace qnly::host {

// The web context: the page is one local document whose scripts import each
// other, so the engine keeps what it has loaded in memory (no disk cache is
// used for the application's own scheme).
void configure_context(WebKitWebContext* context);

// The view's settings: drawing in software, and none of the engine's
// features that the page never uses.
void keep_lean(WebKitSettings* settings);

}  // namespace qnly::host
