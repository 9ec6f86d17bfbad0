/*
 * Builds the version text from the image format's major and minor numbers, with the last part
 * fixed at 0.
 */
#include "qulang/lib/version.hpp"

#include <fmt/format.h>

#include "qlng/image.hpp"

namespace qulang {

std::string get_version() { return fmt::format("{}.{}.0", qlng::kVersionMajor, qlng::kVersionMinor); }

}  // namespace qulang
