// The application's identity as start-up shows it: its version and the banner
// logged once per process before anything else can fail.
#pragma once

#include <string>
#include <string_view>

#include "commons/version/app_version.hpp"

namespace qnly_app {

inline constexpr std::string_view kTarget = "qnly_app";
inline constexpr std::string_view APP_VERSION = commons::version::APP_VERSION;

// Two empty lines, a rule, the application and script-language versions, a rule.
std::string get_app_info();

}  // namespace qnly_app
