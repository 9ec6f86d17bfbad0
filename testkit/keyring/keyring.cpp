// Reads the marker that run-with-keyring sets.
#include "testkit/keyring/keyring.hpp"

#include <cstdlib>
#include <string_view>

namespace testkit::keyring {

// Both an unset marker and an unknown value end in NotWrapped; Private needs an exact match, so
// doubt falls on the cautious side.
Session current_session() {
    const char* marker = std::getenv("QNLY_KEYRING");
    std::string_view value = marker != nullptr ? marker : "";
    if (value == "private") return Session::Private;
    if (value == "absent") return Session::ToolsAbsent;
    return Session::NotWrapped;
}

}  // namespace testkit::keyring
