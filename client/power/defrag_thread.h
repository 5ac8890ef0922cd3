#pragma once

#include "client/power/user_session.h"
#include "client/service/power_layer.h"
#include "platform/platform.h"
#include "shared/model/on_demand_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace glx {

// The defragmentation worker: on each run it keeps the PC awake and runs the Windows defragmenter
// on every fixed drive in turn, in the background. Its thread exists only during a run: a run
// starts it and it ends when the run is over, so an idle client holds no thread for it.
class TDefragThread {
public:
    using LogCallback = std::function<void(std::string_view)>;
    // Sets the thread's execution state and returns the previous one (the service's KeepAwake).
    using KeepAwakeFunction = std::function<std::uint32_t(std::uint32_t)>;

    TDefragThread(Platform& platform, std::uint8_t version_code, KeepAwakeFunction keep_awake,
                  LogCallback log);
    // Asks the worker to end and waits for it; a running defragmenter is left to finish alone.
    ~TDefragThread();
    TDefragThread(const TDefragThread&) = delete;
    TDefragThread& operator=(const TDefragThread&) = delete;

    // Starts a run when the worker is idle and waits until it has tried to start the
    // defragmenter: Started, Failed with the reason, or Busy while a run goes on.
    DefragStart StartRun();
    bool Busy() const;
    // Waits (at most `limit`) until no run goes on; true when the worker is idle.
    bool WaitUntilIdle(std::chrono::milliseconds limit) const;

private:
    void Execute();
    void RunOnce();
    bool DefragmentOnce(const std::string& parameters);
    void ReportStart(bool ok, const std::string& error);
    bool Terminated() const;
    void Log(std::string_view text) const;

    Platform& platform_;
    std::uint8_t version_code_;
    KeepAwakeFunction keep_awake_;
    LogCallback log_;
    TRunAs launcher_; // used by the worker only
    std::uint32_t previous_execution_state_ = 0;
    std::vector<std::string> drives_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool wake_ = false;
    bool busy_ = false;
    bool terminated_ = false;
    bool start_reported_ = false;
    bool started_ok_ = true;
    std::string error_text_;
    OnDemandThread worker_; // guarded by mutex_
};

} // namespace glx
