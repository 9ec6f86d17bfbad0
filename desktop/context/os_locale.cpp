/*
 * Derives a language tag from the locale environment variables.
 */
#include "desktop/context/os_locale.hpp"

#include <cstdlib>

namespace qnly::context {

std::optional<std::string> os_locale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v == nullptr || *v == '\0') continue;
        std::string text(v);
        text = text.substr(0, text.find_first_of(".@"));
        // Ends the search: LC_ALL=C.UTF-8 is cut to C, and LANG is then not consulted.
        if (text == "C" || text == "POSIX") return std::nullopt;
        for (auto& c : text)
            if (c == '_') c = '-';
        return text;
    }
    return std::nullopt;
}

}  // namespace qnly::context
