/*
 * Keeps scheduled callbacks in a list and runs them on one background thread. Each turn of the
 * loop first runs what is due, then waits for the earliest remaining callback, a new message or
 * the wait cap, whichever comes first. Messages change the list only between passes, so the list
 * needs no lock. The execution service is reached through a weak pointer and used only under its
 * own lock, taken once for the run and again for the emit.
 */
#include "commons/logic/callback/processor/processor.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "commons/logger/log.hpp"
#include "qulang/number/number.hpp"

namespace commons::logic::callback {

using commons::datetime::DateTime;

void CallbackProcessor::apply(CallbackExecutionAction action) {
    if (auto* schedule = std::get_if<Schedule>(&action)) {
        pending_.push_back(std::move(schedule->callback));
        return;
    }
    const std::uint64_t id = std::get<Cancel>(action).id;
    std::erase_if(pending_, [id](const Callback& c) { return c.id == id; });
}

void CallbackProcessor::run_due(const DateTime& now, const std::stop_token& stop) {
    // No message is taken during a pass, so the due ones can leave the list first.
    std::vector<Callback> due;
    // Moves the callbacks that are not yet due to the front and the due ones to the tail, each
    // group keeping its arrival order. With `now` at 10 s, due times of 5 s, 0 s, 1 h and 2 s
    // leave the 1 h one pending and run the others as 5, 0, 2.
    auto keep = std::stable_partition(pending_.begin(), pending_.end(),
                                      [&](const Callback& c) { return now < c.ts; });
    if (keep == pending_.end()) return;
    due.assign(std::make_move_iterator(keep), std::make_move_iterator(pending_.end()));
    pending_.erase(keep, pending_.end());

    for (auto& callback : due) {
        if (stop.stop_requested()) return;
        // The strong reference lasts for one callback only, so a pass over many callbacks doesn't
        // keep the service alive to its end.
        const auto service = service_.lock();
        if (!service) return;
        QLOG_DEBUG(kLogTarget, "Executing callback - ts: {}", callback.ts.rfc3339());
        // The lambda bounds the lock: it is released before the result is looked at, so other
        // threads may use the service between the run and the emit.
        auto result = [&] {
            std::unique_lock lock(service->lock);
            return service->service.execute_block_with_all_downstream_blocks(
                {callback.block_id, 0},
                commons::descriptors::varval::VariableValue(qulang::number::Number::Int(0)), true, false,
                std::move(callback.invocation));
        }();
        if (!result) {
            QLOG_ERROR(kLogTarget, kCallbackRunError, callback.block_id.value, result.error().message());
            continue;
        }
        // The run may have taken long, so stop is asked for again; a result that comes after it is
        // thrown away.
        if (stop.stop_requested()) return;
        std::unique_lock lock(service->lock);
        service->service.emit(std::move(result->states), std::move(result->registers));
    }
}

std::optional<DateTime> CallbackProcessor::earliest() const {
    if (pending_.empty()) return std::nullopt;
    return std::min_element(pending_.begin(), pending_.end(),
                            [](const Callback& a, const Callback& b) { return a.ts < b.ts; })
        ->ts;
}

std::chrono::nanoseconds time_until(const DateTime& ts, const DateTime& now) {
    if (ts <= now) return std::chrono::nanoseconds(0);
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    // Beyond a day the wait is capped anyway; this keeps the sum in range.
    const std::int64_t whole = std::min<std::int64_t>(ts.seconds - now.seconds, 86'400);
    // The nanosecond difference may be negative: from 0.250 s to 1.000 s gives 1 s - 250 ms = 750
    // ms.
    return seconds(whole) + nanoseconds(static_cast<std::int64_t>(ts.nanos) - now.nanos);
}

commons::concurrency::JoinHandle<void> start_background_processing_for_block_callbacks(
    commons::concurrency::ThreadPool& runtime, std::shared_ptr<SharedLogicBlockExecService> service,
    CallbackReceiver receiver) {
    // The processor turns the shared pointer into a weak one, so the task itself holds no strong
    // reference once this function has returned.
    return runtime.spawn_blocking([processor = CallbackProcessor(service), receiver = std::move(receiver),
                                   stop = runtime.stop_token()]() mutable {
        bool open = true;
        std::mutex sleep_mutex;
        std::condition_variable_any sleep;
        while (!stop.stop_requested() && processor.service_alive()) {
            processor.run_due(DateTime::now(), stop);
            auto wait = std::chrono::nanoseconds(kMaxWait);
            if (auto next = processor.earliest()) {
                auto left = time_until(*next, DateTime::now());
                // The last stretch is spun, not slept: a woken thread may get
                // its core late on a busy machine.
                if (left <= kSpinBefore) {
                    // Messages are not read while spinning, so a Cancel that arrives in this
                    // stretch is taken only after the callback has run.
                    while (left > std::chrono::nanoseconds(0) && !stop.stop_requested()) {
                        std::this_thread::yield();
                        left = time_until(*next, DateTime::now());
                    }
                    continue;
                }
                // Stops short of the due time to leave room for the spin: 30 ms ahead waits 29.5
                // ms, 5 s ahead waits the 100 ms cap.
                wait = std::min(wait, left - kSpinBefore);
            }
            const auto deadline = std::chrono::steady_clock::now() + wait;
            if (open) {
                auto got = receiver.recv_until(deadline);
                if (got)
                    processor.apply(std::move(*got));
                else if (got.error() == commons::concurrency::RecvError::Closed)
                    open = false;
            } else {
                std::unique_lock lock(sleep_mutex);
                // The predicate is constantly false, so only the deadline or a stop request ends
                // this wait.
                sleep.wait_until(lock, stop, deadline, [] { return false; });
            }
        }
    });
}

}  // namespace commons::logic::callback
