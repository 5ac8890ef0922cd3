#pragma once

#include "console/data/computer.h"
#include "console/engine/console_settings.h"
#include "console/engine/remote_pc_info.h"

#include <QEvent>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace glx {

// The messages a worker posts to the notifier (also the Qt event types that carry them).
inline constexpr int kJobFinishedMessage = 1126; // WM_USER + 102
inline constexpr int kJobStartedMessage = 1128;  // WM_USER + 104
inline constexpr int kJobQueuedMessage = 1129;   // WM_USER + 105

class TRemoteFunctionsHelper;

// The mailbox through which any thread posts job messages to the notifier on its owning thread.
// Once the notifier is gone, posts are dropped.
class TNotifyChannel {
public:
    void Post(int message);

private:
    friend class TRemoteFunctionsHelper;
    std::mutex mutex_;
    TRemoteFunctionsHelper* target_ = nullptr;
};

// The notifier: receives the workers' messages on the thread that owns it and calls its
// subscribers there.
class TRemoteFunctionsHelper : public QObject {
public:
    using Callback = std::function<void(TRemoteFunctionsHelper&, void* data)>;

    TRemoteFunctionsHelper();
    ~TRemoteFunctionsHelper() override;

    void Subscribe(const void* owner, Callback callback, void* data = nullptr);
    // Removes the first subscriber with that owner.
    void Unsubscribe(const void* owner);
    void NotifyAll();
    std::shared_ptr<TNotifyChannel> Channel() const { return channel_; }

protected:
    bool event(QEvent* event) override;

private:
    struct TNotifyObject {
        const void* owner;
        Callback callback;
        void* data;
    };
    std::shared_ptr<TNotifyChannel> channel_;
    std::vector<TNotifyObject> subscribers_;
};

// Runs one job for a PC on a worker thread: Communicate or InstallClient, then the save.
using TJobRunner = std::function<void(TJobKind kind, TComputer& pc, TRemotePCInfo& info)>;

// One worker: a thread that runs one job for one PC, then the next queued job it may take, and
// ends when there is none.
class TNetGetServerInfoThread {
public:
    TNetGetServerInfoThread() = default;
    ~TNetGetServerInfoThread();

    bool Terminated() const { return terminated_.load(); }
    TComputer* Computer() const { return pc_; }
    TJobKind Kind() const { return kind_; }

private:
    friend class TJobList;
    TComputer* pc_ = nullptr;
    TRemotePCInfo* info_ = nullptr;
    TJobKind kind_ = TJobKind::Communicate;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> attached_{true}; // false once StopAll let go of it: no JobDone then
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
};

// The bounded pool of workers and the first-in-first-out queue of jobs waiting for one.
class TJobList {
public:
    TJobList(TJobLimits limits, TJobRunner runner, std::shared_ptr<TNotifyChannel> channel);
    // Stops every worker and waits for all of them.
    ~TJobList();
    TJobList(const TJobList&) = delete;
    TJobList& operator=(const TJobList&) = delete;

    // Starts the job on a worker when the limits allow, else queues it (ConnectState 1). Ignored
    // when the PC already has a running or queued job. Main thread.
    void QueueJob(TJobKind kind, TComputer& pc, TRemotePCInfo& info);
    // Starts the oldest queued job whose kind is below its limit, when a worker is free.
    void StartNextQueued();
    // Drops the PC's queued job.
    void RemoveQueuedFor(const TComputer& pc);
    // Tells every worker to stop (their connections are closed at once), waits up to 250 ms for
    // each, and empties the queue. Workers still running are kept until WaitForWorkers.
    void StopAll();
    // Waits until every worker, stopped or not, has ended. PCs may be freed afterwards.
    void WaitForWorkers();
    // No more messages and no more starts from the queue.
    void SetClosing(bool value) { closing_ = value; }

    int Running() const;
    int RunningOfKind(TJobKind kind) const;
    std::size_t Queued() const;
    std::size_t LiveThreads() const;
    // The PCs waiting, oldest first.
    std::vector<TComputer*> QueuedComputers() const;
    const TJobLimits& Limits() const { return limits_; }

private:
    struct QueueEntry {
        TJobKind kind;
        TComputer* pc;
        TRemotePCInfo* info;
    };
    bool KindHasRoom(TJobKind kind) const;
    std::shared_ptr<TNetGetServerInfoThread> AcquireThread();
    void StartJob(TComputer& pc, TRemotePCInfo& info,
                  const std::shared_ptr<TNetGetServerInfoThread>& thread, TJobKind kind);
    // Counts the job and hands it to the worker (under mutex_).
    void AssignJob(TComputer& pc, TRemotePCInfo& info, TNetGetServerInfoThread& thread,
                   TJobKind kind);
    void Execute(TNetGetServerInfoThread& self);
    // True when the worker was given the next queued job.
    bool JobDone(TNetGetServerInfoThread& thread);
    void Post(int message);
    void ReapEnded();

    TJobLimits limits_;
    TJobRunner runner_;
    std::shared_ptr<TNotifyChannel> channel_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<TNetGetServerInfoThread>> threads_;
    std::deque<QueueEntry> queue_;
    int running_ = 0;
    std::array<int, 3> per_kind_{0, 0, 0};
    std::atomic<bool> closing_{false};
    // Workers that no longer count (finished or let go by StopAll) and still need joining.
    std::mutex retired_mutex_;
    std::list<std::shared_ptr<TNetGetServerInfoThread>> retired_;
};

} // namespace glx
