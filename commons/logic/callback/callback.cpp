/*
 * Builds callbacks with process-wide ids and hands them to the processor's channel as Schedule
 * messages, logging the due time in a readable form on the way.
 */
#include "commons/logic/callback/callback.hpp"

#include "commons/logger/log.hpp"

namespace commons::logic::callback {

std::atomic<std::uint64_t> GLOBAL_CALLBACK_ID_SEQ{0};

Callback Callback::make(commons::logic::block::BlockId block_id, CallbackInvocation invocation,
                        commons::datetime::DateTime ts) {
    // fetch_add answers the value before the step, so the first id is 0 and two threads calling at
    // once get different ids.
    const std::uint64_t id = GLOBAL_CALLBACK_ID_SEQ.fetch_add(1);
    return Callback{std::move(block_id), std::move(invocation), id, ts};
}

std::string display_text(const commons::datetime::DateTime& ts) {
    std::string text = ts.rfc3339();  // 2025-03-01T10:20:30.250Z
    if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    text += " UTC";
    return text;
}

std::uint64_t schedule(CallbackSender& sender, Callback callback) {
    // Copied first, because the callback is moved into the message before the id is returned.
    const std::uint64_t id = callback.id;
    QLOG_DEBUG(kLogTarget, "Scheduling callback - {}", display_text(callback.ts));
    // A closed channel means the processor is gone; the callback never runs.
    (void)sender.send(CallbackExecutionAction(Schedule{std::move(callback)}));
    return id;
}

}  // namespace commons::logic::callback
