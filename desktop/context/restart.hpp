// Restart by replacing the process image: the program runs again under the same
// process id, so two instances never hold the store at the same time.
#pragma once

#include "commons/result/internal_error.hpp"

#include <string>
#include <vector>

namespace qnly::context {

// This process's program and arguments, as the kernel recorded them.
commons::error::Result<std::string> self_executable();
commons::error::Result<std::vector<std::string>> self_arguments();

// Marks every inherited descriptor close-on-exec and execs the program again
// with its arguments; returns only when that fails.
commons::error::InternalError exec_self();

}  // namespace qnly::context
