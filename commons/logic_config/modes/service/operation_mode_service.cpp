/*
 * Serves the operation modes through a cache, keeps an on/off state per mode, and runs a mode's
 * blocks on one background thread after each state change. set_state stores the state, copies the
 * current run handle and queues a job; the worker takes jobs in order, executes the blocks and
 * emits the results. States, run handle and worker queue have separate mutexes, taken one after
 * the other and never nested. Edits go to the hub first and refresh the cache only if the hub
 * accepted them.
 */
#include "commons/logic_config/modes/service/operation_mode_service.hpp"

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "commons/qhub/rest/modes_schedules.hpp"

namespace commons::logic_config::modes {

namespace exec = commons::logic::service::execution;
namespace rest = commons::qhub::rest;

namespace {

// Adapts the shared execution service to the interface the worker calls. Each call takes the
// service's lock for itself, so other users of the service can get in between a run and the emit
// of its results.
class ExecServiceRuns final : public ModeBlockRuns {
  public:
    explicit ExecServiceRuns(std::shared_ptr<exec::SharedLogicBlockExecService> service)
        : service_(std::move(service)) {}

    commons::error::Result<exec::RunResult> run_operation_mode_blocks(std::uint8_t mode) override {
        std::unique_lock lock(service_->lock);
        return service_->service.execute_all_operation_mode_blocks_with_all_downstream_blocks(mode);
    }
    void emit(exec::RunResult results) override {
        std::unique_lock lock(service_->lock);
        service_->service.emit(std::move(results.states), std::move(results.registers));
    }

  private:
    std::shared_ptr<exec::SharedLogicBlockExecService> service_;
};

}  // namespace

std::shared_ptr<ModeBlockRuns> exec_service_runs(std::shared_ptr<exec::SharedLogicBlockExecService> service) {
    return std::make_shared<ExecServiceRuns>(std::move(service));
}

// The serial worker: one thread, started by the first queued run.
struct OperationModeService::Worker {
    // The handle is the one that was set when the job was queued; replacing it later affects only
    // new jobs.
    struct Job {
        std::uint8_t mode;
        std::shared_ptr<ModeBlockRuns> runs;
    };

    std::mutex mutex;  // guards every field below
    std::condition_variable changed;
    std::deque<Job> jobs;
    // One bit for each possible uint8 mode id, set while that mode waits in jobs. It caps the
    // queue at one waiting job per mode.
    std::bitset<256> queued;
    // Needed besides jobs, because the queue is already empty while the last job is still
    // executing.
    bool running = false;
    bool stopping = false;
    std::thread thread;

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !jobs.empty(); });
            // Checked before the queue, so jobs still waiting at shutdown are dropped.
            if (stopping) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            // Cleared before the run starts, so a state change during the run queues another one.
            // If mode 3 is set twice while waiting, it runs once; if it is set again while
            // running, it runs once more.
            queued.reset(job.mode);
            running = true;
            // Running without the mutex lets set_state queue further jobs meanwhile, even when it
            // is called from inside the run.
            lock.unlock();
            run(job);
            // The handle may be the last reference to the service: let it go
            // before the lock, never under it.
            job.runs.reset();
            lock.lock();
            running = false;
            changed.notify_all();
        }
    }

    static void run(const Job& job) {
        auto results = job.runs->run_operation_mode_blocks(job.mode);
        if (!results) {
            QLOG_ERROR(kLogTarget, "Failed to execute operation mode blocks for mode {}: {}", job.mode,
                       results.error().message());
            return;
        }
        job.runs->emit(std::move(*results));
    }
};

OperationModeService::OperationModeService()
    : cache_(&rest::get_operation_modes), worker_(std::make_shared<Worker>()) {}

// The thread handle is moved out under the mutex but joined after its release, because the loop
// needs that mutex to see stopping and end. The thread owns a share of the worker, so the worker's
// fields outlive this object if the thread is detached.
OperationModeService::~OperationModeService() {
    std::thread thread;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
        thread = std::move(worker_->thread);
    }
    worker_->changed.notify_all();
    if (!thread.joinable()) return;
    // Destroyed from inside a run: the thread ends on its own after that run.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

UiResult<std::vector<OperationMode>> OperationModeService::get_modes(const Client& client, WebUrl base,
                                                                     TokenData tokens) {
    return cache_.get(client, std::move(base), std::move(tokens));
}

UiResult<void> OperationModeService::refresh_cache(const Client& client, WebUrl base, TokenData tokens) {
    return cache_.refresh(client, std::move(base), std::move(tokens));
}

void OperationModeService::clear_cache() { cache_.clear(); }

UiResult<void> OperationModeService::after_change(const Client& client, WebUrl base, TokenData tokens,
                                                  UiResult<void> change) {
    // A failed change is returned as it is, without a refresh. Once the hub has accepted the
    // change, a failed refresh is only logged and the caller still gets success.
    if (!change) return change;
    if (auto refreshed = refresh_cache(client, std::move(base), std::move(tokens)); !refreshed)
        QLOG_ERROR(kLogTarget, "Failed to refresh modes cache after change: {}", refreshed.error().display());
    return {};
}

UiResult<void> OperationModeService::add_mode(const Client& client, WebUrl base, TokenData tokens,
                                              std::string name) {
    // base and tokens are not moved here, since after_change needs them again for the refresh.
    auto change = rest::add_operation_mode(client, base, tokens, std::move(name));
    return after_change(client, std::move(base), std::move(tokens), std::move(change));
}

UiResult<void> OperationModeService::update_mode(const Client& client, WebUrl base, TokenData tokens,
                                                 std::uint8_t id, std::string name) {
    auto change = rest::update_operation_mode(client, base, tokens, id, std::move(name));
    return after_change(client, std::move(base), std::move(tokens), std::move(change));
}

UiResult<void> OperationModeService::delete_mode(const Client& client, WebUrl base, TokenData tokens,
                                                 std::uint8_t id) {
    auto change = rest::delete_operation_mode(client, base, tokens, id);
    return after_change(client, std::move(base), std::move(tokens), std::move(change));
}

// With a null handle, set_state still records states but queues no runs.
void OperationModeService::set_logic_block_exec_service(std::shared_ptr<ModeBlockRuns> runs) {
    std::unique_lock lock(exec_mutex_);
    exec_ = std::move(runs);
}

bool OperationModeService::get_state(std::uint8_t id) const {
    std::shared_lock lock(states_mutex_);
    const auto found = states_.find(id);
    // A mode that was never set counts as off.
    return found != states_.end() && found->second;
}

void OperationModeService::set_state(std::uint8_t id, bool on) {
    {
        std::unique_lock lock(states_mutex_);
        // Stored before the job is queued, so the run starts with the new state in place. It stays
        // stored even if no run can follow.
        states_[id] = on;
    }
    std::shared_ptr<ModeBlockRuns> runs;
    {
        std::shared_lock lock(exec_mutex_);
        runs = exec_;
    }
    if (!runs) {
        QLOG_ERROR(kLogTarget, "{}", kExecServiceNotSet);
        return;
    }
    std::lock_guard lock(worker_->mutex);
    // A waiting job for this mode has not started yet, so it also covers this change.
    if (worker_->stopping || worker_->queued.test(id)) return;
    worker_->queued.set(id);
    worker_->jobs.push_back({id, std::move(runs)});
    // The loop ends only on stopping, which was ruled out above, so a joinable thread is still
    // serving the queue.
    if (!worker_->thread.joinable()) worker_->thread = std::thread([worker = worker_] { worker->loop(); });
    // Idle waiters share this condition variable; waking just one thread could pick such a waiter
    // and leave the worker asleep.
    worker_->changed.notify_all();
}

// Also returns once shutdown begins, even with jobs left. A call from inside a run would wait on
// itself, because running stays true until that run ends.
void OperationModeService::wait_idle() {
    std::unique_lock lock(worker_->mutex);
    worker_->changed.wait(lock,
                          [&] { return worker_->stopping || (worker_->jobs.empty() && !worker_->running); });
}

}  // namespace commons::logic_config::modes
