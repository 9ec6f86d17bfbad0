// The UI's build output, compressed and linked into the program.
#pragma once

#include "desktop/context/asset_table.hpp"

namespace qnly::web {

// Views into the program's read-only data; cheap to call more than once.
context::AssetTable embedded_assets();

}  // namespace qnly::web
