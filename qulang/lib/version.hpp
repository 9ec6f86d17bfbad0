// The script language's version: the one written into and accepted from
// compiled images, shown in the start-up banner.
#pragma once

#include <string>

namespace qulang {

// "13.7.0"
std::string get_version();

}  // namespace qulang
