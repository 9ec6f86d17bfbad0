// The hub's operation modes, cached, and the on/off state of each mode, kept in
// memory for the process. A state change runs the mode's blocks later, on the
// service's one serial worker: never inside the script run that asked for it,
// and never more than one queued run per mode.
// Locks (never nested): cache_ (inside the cache), exec_mutex_, states_mutex_,
// Worker::mutex; none is held across a request or a run.
#pragma once

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commons/logic/service/execution/exec_service.hpp"
#include "commons/logic/service/execution/services.hpp"
#include "commons/logic_config/modes/operation_mode.hpp"
#include "commons/qhub/list_cache/hub_list_cache.hpp"

namespace commons::logic_config::modes {

using commons::error::UiResult;
using commons::qhub::list_cache::Client;
using commons::qhub::list_cache::TokenData;
using commons::qhub::list_cache::WebUrl;

inline constexpr std::string_view kLogTarget = "commons::logic_config::modes";
inline constexpr std::string_view kExecServiceNotSet = "Logic block exec service not set";

// What a state change needs of the execution service: each call takes the
// service's write lock for itself, so another run may come in between.
class ModeBlockRuns {
  public:
    virtual ~ModeBlockRuns() = default;
    virtual commons::error::Result<commons::logic::service::execution::RunResult> run_operation_mode_blocks(
        std::uint8_t mode) = 0;
    virtual void emit(commons::logic::service::execution::RunResult results) = 0;
};

// The process's execution service seen as ModeBlockRuns.
std::shared_ptr<ModeBlockRuns> exec_service_runs(
    std::shared_ptr<commons::logic::service::execution::SharedLogicBlockExecService> service);

class OperationModeService final : public commons::logic::service::execution::OperationModeControl {
  public:
    OperationModeService();
    ~OperationModeService() override;
    OperationModeService(const OperationModeService&) = delete;
    OperationModeService& operator=(const OperationModeService&) = delete;

    // The cached list, fetched from "v1/modes" when none is held.
    UiResult<std::vector<OperationMode>> get_modes(const Client& client, WebUrl base, TokenData tokens);
    UiResult<void> refresh_cache(const Client& client, WebUrl base, TokenData tokens);
    void clear_cache();

    // One hub call each, then a refresh. A refresh that fails after the hub
    // took the change is logged and leaves the cache empty; the change still
    // succeeds, so that nobody repeats it.
    UiResult<void> add_mode(const Client& client, WebUrl base, TokenData tokens, std::string name);
    UiResult<void> update_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t id,
                               std::string name);
    UiResult<void> delete_mode(const Client& client, WebUrl base, TokenData tokens, std::uint8_t id);

    // Replaces the handle that state changes run the blocks through.
    void set_logic_block_exec_service(std::shared_ptr<ModeBlockRuns> runs);

    // False for a mode never set.
    bool get_state(std::uint8_t id) const override;
    // Stores the state, then queues a run of the mode's blocks unless one is
    // already queued (that run reads the state stored last). Never waits.
    void set_state(std::uint8_t id, bool on) override;

    // Waits until no run is queued or running; for tests and shutdown.
    void wait_idle();

    struct Worker;

  private:
    UiResult<void> after_change(const Client& client, WebUrl base, TokenData tokens, UiResult<void> change);

    commons::qhub::list_cache::HubListCache<OperationMode> cache_;
    mutable std::shared_mutex exec_mutex_;  // guards exec_
    std::shared_ptr<ModeBlockRuns> exec_;
    mutable std::shared_mutex states_mutex_;  // guards states_
    std::map<std::uint8_t, bool> states_;
    // Shared with the worker thread, which may outlive this object by the end
    // of one run when the last reference goes from inside it.
    std::shared_ptr<Worker> worker_;
};

}  // namespace commons::logic_config::modes
