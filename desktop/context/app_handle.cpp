#include "desktop/context/app_handle.hpp"

#include "commons/concurrency/thread_pool.hpp"

namespace qnly::context {

void RuntimeExecutor::post(std::function<void()> work) {
    // Nobody waits for the handle: the work answers through its own reply.
    (void)pool_.spawn(std::move(work));
}

}  // namespace qnly::context
