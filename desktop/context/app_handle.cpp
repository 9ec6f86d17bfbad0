/*
 * Maps each lane to threads of one shared pool: Local work goes to the pool's workers, Remote and
 * Connect work to the two lanes the constructor adds. The pool is held by reference and must
 * outlive the executor.
 */
#include "desktop/context/app_handle.hpp"

#include "commons/concurrency/thread_pool.hpp"

namespace qnly::context {

RuntimeExecutor::RuntimeExecutor(commons::concurrency::ThreadPool& pool)
    : pool_(pool), remote_(pool.add_lane(kRemoteThreads)), connect_(pool.add_lane(kConnectThreads)) {}

void RuntimeExecutor::post(std::function<void()> work) {
    // Nobody waits for the handle: the work answers through its own reply.
    (void)pool_.spawn(std::move(work));
}

void RuntimeExecutor::post_on(Lane lane, std::function<void()> work) {
    switch (lane) {
        case Lane::Local: post(std::move(work)); return;
        case Lane::Remote: (void)pool_.spawn_on(remote_, std::move(work)); return;
        case Lane::Connect: (void)pool_.spawn_on(connect_, std::move(work)); return;
    }
    // Reached only by a Lane value outside the three enumerators.
    post(std::move(work));
}

}  // namespace qnly::context
