// The OS locale as the framework's OS-information call answers it. Reads the
// environment only; never changes the process locale.
#pragma once

#include <optional>
#include <string>

namespace qnly::context {

// LC_ALL, then LC_MESSAGES, then LANG, the first that is set and not empty:
// "de_DE.UTF-8" -> "de-DE" (codeset and modifier dropped). "C" and "POSIX"
// name no language, nor does an environment without any of them.
std::optional<std::string> os_locale();

}  // namespace qnly::context
