/*
 * Builds the start-up banner text, framing the application and script-language versions between
 * two rules of 65 dashes.
 */
#include "desktop/app/app_info.hpp"

#include <fmt/format.h>

#include "qulang/lib/version.hpp"

namespace qnly_app {

std::string get_app_info() {
    const std::string rule(65, '-');
    return fmt::format("\n\n{0}\n* Starting Quenoly Desktop Application (ver. {1})\n* Qulang ver. {2}\n{0}\n",
                       rule, APP_VERSION, qulang::get_version());
}

}  // namespace qnly_app
