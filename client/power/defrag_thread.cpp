/*
 * Runs the Windows defragmenter on a worker thread that exists only while a run lasts, with
 * StartRun as the handshake between caller and worker. StartRun sets busy_ and wake_, ensures the
 * thread, and blocks on changed_ until the worker reports its first launch through ReportStart or
 * the object is terminating. The worker keeps the PC awake, defragments each fixed drive in letter
 * order (or all drives at once on Windows 9x), restores the execution state, clears busy_ and
 * retires itself. Every flag is guarded by mutex_, and each change is signalled on changed_.
 */
#include "client/power/defrag_thread.h"

#include "platform/power_management.h"
#include "platform/windows_version.h"

#include <system_error>

namespace glx {

namespace {

constexpr std::uint32_t kKeepAwakeFlags = execution_state::kContinuous |
                                          execution_state::kSystemRequired |
                                          execution_state::kDisplayRequired;

} // namespace

TDefragThread::TDefragThread(Platform& platform, std::uint8_t version_code,
                             KeepAwakeFunction keep_awake, LogCallback log)
    : platform_(platform), version_code_(version_code), keep_awake_(std::move(keep_awake)),
      log_(std::move(log)), launcher_(platform, version_code, log_) {}

// The thread is taken out under the lock and joined only after the lock is released, because the
// worker needs mutex_ to see terminated_ and finish.
TDefragThread::~TDefragThread() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
        worker = worker_.Release();
    }
    changed_.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

void TDefragThread::Log(std::string_view text) const {
    if (log_) {
        log_(text);
    }
}

bool TDefragThread::Busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

bool TDefragThread::WaitUntilIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return !busy_; });
}

bool TDefragThread::Terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

DefragStart TDefragThread::StartRun() {
    std::unique_lock lock(mutex_);
    if (busy_ || terminated_) {
        return {DefragStart::Result::Busy, {}};
    }
    busy_ = true;
    start_reported_ = false;
    wake_ = true;
    worker_.Ensure([this] { Execute(); });
    changed_.notify_all();
    // This waits for the first ReportStart of this run, not for the run to end. A run that finds
    // no drive reports through Execute instead.
    changed_.wait(lock, [this] { return start_reported_ || terminated_; });
    if (!start_reported_) {
        return {DefragStart::Result::Failed, "Defrag Thread is stopping"};
    }
    return started_ok_ ? DefragStart{DefragStart::Result::Started, {}}
                       : DefragStart{DefragStart::Result::Failed, error_text_};
}

void TDefragThread::ReportStart(bool ok, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        started_ok_ = ok;
        error_text_ = error;
        start_reported_ = true;
    }
    changed_.notify_all();
}

void TDefragThread::Execute() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // wake_ is checked again after each run, so a StartRun accepted after busy_ was
            // cleared is served by the same thread.
            if (terminated_ || !wake_) {
                // Nothing more to do: the thread ends, and the next run starts another.
                worker_.Retire();
                return;
            }
            wake_ = false;
        }
        RunOnce();
        std::lock_guard lock(mutex_);
        busy_ = false;
        if (!start_reported_) {
            // Nothing was started (no fixed drive): the caller must not wait for ever.
            started_ok_ = false;
            error_text_ = "No fixed drives found";
            start_reported_ = true;
        }
        changed_.notify_all();
    }
}

void TDefragThread::RunOnce() {
    Log("Setting Thread Execution State");
    previous_execution_state_ = keep_awake_ ? keep_awake_(kKeepAwakeFlags) : 0;
    if (!IsWindows9x(version_code_)) {
        drives_.clear();
        SystemInfo& system = platform_.System();
        const std::uint32_t mask = system.LogicalDriveMask();
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if ((mask & (1u << (letter - 'A'))) != 0 &&
                system.DriveTypeOf(letter) == DriveType::Fixed) {
                drives_.push_back(std::string(1, letter) + ":");
            }
        }
        for (const auto& drive : drives_) {
            // Stops at the first drive whose defragmenter fails to start, or at termination. Only
            // the first drive's ReportStart releases StartRun; later reports just overwrite the
            // result.
            if (Terminated() || !DefragmentOnce(drive)) {
                break;
            }
        }
    } else {
        DefragmentOnce("/All /NoPrompt");
    }
    Log("Restoring Thread Execution State");
    if (keep_awake_) {
        keep_awake_(previous_execution_state_);
    }
}

bool TDefragThread::DefragmentOnce(const std::string& parameters) {
    const auto program = platform_.System().SystemDirectory() / "Defrag.Exe";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec)) {
        const std::string error = "Defrag.exe not found";
        Log(error);
        // Reported so that a waiting StartRun returns Failed with this reason.
        ReportStart(false, error);
        return false;
    }
    Log("Starting the Defragger with Params: " + parameters);
    const bool started = launcher_.Run(program.string(), parameters, false, false);
    ReportStart(started, launcher_.LastErrorText());
    if (!started) {
        Log(launcher_.LastErrorText());
        return false;
    }
    Log("Waiting for Defrag Process to Complete");
    // Terminated is passed as the stop test, so the destructor can end this wait.
    launcher_.WaitForProcess([this] { return Terminated(); });
    Log("Defrag Process Completed");
    return true;
}

} // namespace glx
