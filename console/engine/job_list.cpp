/*
 * Runs per-PC jobs on a bounded pool of worker threads and reports their progress to a Qt object
 * on the thread that owns it. QueueJob starts a job at once when both its kind's limit and the
 * thread limit allow, and otherwise appends it to a first-in-first-out queue. A worker that
 * finishes calls JobDone, which hands it the oldest queued job whose kind has room, or else
 * retires it for joining. Counts, live workers and the queue are guarded by mutex_, retired
 * workers by retired_mutex_, and each worker's ended_ flag by that worker's own mutex; locks are
 * taken in that order. StopAll detaches every worker, and WaitForWorkers must return before the
 * PCs are freed.
 */
#include "console/engine/job_list.h"

#include <QCoreApplication>
#include <algorithm>

namespace glx {

// --- notifier --------------------------------------------------------------------------------

void TNotifyChannel::Post(int message) {
    // The lock is held across postEvent, so the notifier's destructor cannot clear target_ and go
    // away between the check and the post.
    std::lock_guard lock(mutex_);
    if (target_) {
        // Qt delivers it on the notifier's thread, and drops it if the notifier goes first.
        QCoreApplication::postEvent(target_, new QEvent(static_cast<QEvent::Type>(message)));
    }
}

// The channel is shared with every TJobList handed Channel(), so it can outlive this object; here
// it is bound to this.
TRemoteFunctionsHelper::TRemoteFunctionsHelper() : channel_(std::make_shared<TNotifyChannel>()) {
    std::lock_guard lock(channel_->mutex_);
    channel_->target_ = this;
}

// Once target_ is cleared under the lock, later posts from worker threads do nothing.
TRemoteFunctionsHelper::~TRemoteFunctionsHelper() {
    std::lock_guard lock(channel_->mutex_);
    channel_->target_ = nullptr;
}

// Subscribing the same owner twice adds a second entry, and both are called.
void TRemoteFunctionsHelper::Subscribe(const void* owner, Callback callback, void* data) {
    subscribers_.push_back({owner, std::move(callback), data});
}

void TRemoteFunctionsHelper::Unsubscribe(const void* owner) {
    // Only the first match is erased, so an owner subscribed twice must unsubscribe twice.
    const auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                                 [owner](const TNotifyObject& s) { return s.owner == owner; });
    if (it != subscribers_.end()) {
        subscribers_.erase(it);
    }
}

void TRemoteFunctionsHelper::NotifyAll() {
    // A callback may unsubscribe; work on a copy.
    const auto subscribers = subscribers_;
    for (const auto& subscriber : subscribers) {
        if (subscriber.callback) {
            subscriber.callback(*this, subscriber.data);
        }
    }
}

bool TRemoteFunctionsHelper::event(QEvent* event) {
    const int type = static_cast<int>(event->type());
    // All three job messages lead to the same NotifyAll, so subscribers cannot tell which one
    // arrived; any other event type goes to QObject.
    if (type == kJobFinishedMessage || type == kJobStartedMessage || type == kJobQueuedMessage) {
        NotifyAll();
        return true;
    }
    return QObject::event(event);
}

// --- workers ---------------------------------------------------------------------------------

TNetGetServerInfoThread::~TNetGetServerInfoThread() {
    // Destroying a joinable std::thread terminates the program, so the last owner joins here and
    // blocks until Execute has returned.
    if (thread_.joinable()) {
        thread_.join();
    }
}

TJobList::TJobList(TJobLimits limits, TJobRunner runner, std::shared_ptr<TNotifyChannel> channel)
    : limits_(limits), runner_(std::move(runner)), channel_(std::move(channel)) {}

TJobList::~TJobList() {
    // Set first, so JobDone neither takes queued jobs nor posts messages and StartNextQueued does
    // nothing while the workers are being stopped.
    closing_ = true;
    StopAll();
    WaitForWorkers();
}

void TJobList::Post(int message) {
    // Messages are dropped once closing_ is set or when no channel was given.
    if (!closing_ && channel_) {
        channel_->Post(message);
    }
}

bool TJobList::KindHasRoom(TJobKind kind) const {
    const int limit = limits_.MaxPerKind[static_cast<std::size_t>(kind)];
    // A limit of 0 means no limit. Example: Install limited to 2 with 2 running gives false; with
    // 1 running gives true.
    return limit == 0 || per_kind_[static_cast<std::size_t>(kind)] < limit;
}

std::shared_ptr<TNetGetServerInfoThread> TJobList::AcquireThread() {
    // MaxThreads of 0 also means no limit. Only workers in threads_ count, not retired ones: with
    // MaxThreads 4 and four live workers this returns null and the caller queues the job. Caller
    // holds mutex_.
    if (limits_.MaxThreads != 0 &&
        threads_.size() >= static_cast<std::size_t>(limits_.MaxThreads)) {
        return nullptr;
    }
    auto thread = std::make_shared<TNetGetServerInfoThread>();
    threads_.push_back(thread);
    return thread;
}

void TJobList::AssignJob(TComputer& pc, TRemotePCInfo& info, TNetGetServerInfoThread& thread,
                         TJobKind kind) {
    // Set under mutex_ before the thread exists, so a second QueueJob for this PC sees Busy and
    // returns.
    pc.SetConnectState(TComputer::kBusy);
    info.Busy = true;
    info.ClearStop();
    pc.SetActivity(kind == TJobKind::Install ? TComputer::kInstalling : TComputer::kConnecting);
    thread.pc_ = &pc;
    thread.info_ = &info;
    thread.kind_ = kind;
    // These counts go down only in JobDone, or are reset by StopAll.
    ++per_kind_[static_cast<std::size_t>(kind)];
    ++running_;
}

void TJobList::StartJob(TComputer& pc, TRemotePCInfo& info,
                        const std::shared_ptr<TNetGetServerInfoThread>& thread, TJobKind kind) {
    AssignJob(pc, info, *thread, kind);
    // The worker holds no owning reference: the lists own it, and whoever drops the last one
    // joins it from another thread.
    TNetGetServerInfoThread* self = thread.get();
    // Started last, after AssignJob has filled pc_, info_ and kind_, which Execute reads first.
    thread->thread_ = std::thread([this, self] { Execute(*self); });
}

void TJobList::QueueJob(TJobKind kind, TComputer& pc, TRemotePCInfo& info) {
    // Joins workers that have ended, before mutex_ is taken.
    ReapEnded();
    // A PC already running or waiting gets no second job, and no message is posted.
    if (info.Busy || pc.ConnectState() == TComputer::kQueued) {
        return;
    }
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        if (KindHasRoom(kind)) {
            if (auto thread = AcquireThread()) {
                StartJob(pc, info, thread, kind);
                started = true;
            }
        }
        if (!started) {
            queue_.push_back({kind, &pc, &info});
            pc.SetConnectState(TComputer::kQueued);
        }
    }
    // Posted after mutex_ is released, so mutex_ and the channel's lock are never held together.
    Post(started ? kJobStartedMessage : kJobQueuedMessage);
}

void TJobList::StartNextQueued() {
    if (closing_) {
        return;
    }
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        // Oldest first. A kind with no room is skipped, but the first entry with room ends the
        // scan whether or not a thread was free.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (!KindHasRoom(it->kind)) {
                continue; // keeps its place
            }
            if (auto thread = AcquireThread()) {
                StartJob(*it->pc, *it->info, thread, it->kind);
                queue_.erase(it);
                started = true;
            }
            break;
        }
    }
    if (started) {
        Post(kJobStartedMessage);
    }
}

void TJobList::Execute(TNetGetServerInfoThread& self) {
    // A worker takes the next queued job itself when it finishes one: a full poll of many PCs
    // then costs a few threads, not one started and ended for every PC.
    for (bool next = true; next;) {
        // Read again each round: JobDone may have handed this worker another PC.
        TComputer& pc = *self.pc_;
        TRemotePCInfo& info = *self.info_;
        pc.SetConnectState(TComputer::kBusy);
        // Lets the runner stop early once terminated_ is set; it is cleared afterwards, so the
        // info keeps no callable referring to this worker.
        info.CancelQuery = [&self] { return self.Terminated(); };
        if (!self.Terminated()) {
            runner_(self.kind_, pc, info);
        }
        info.CancelQuery = nullptr;
        next = false;
        if (self.attached_ && !self.Terminated()) {
            next = JobDone(self);
        }
        if (!self.attached_) {
            info.Busy = false; // let go by StopAll: nobody else clears it
        }
    }
    // Set under the worker's own mutex and signalled last; ReapEnded and WaitForWorkers join only
    // once ended_ is true.
    std::lock_guard lock(self.mutex_);
    self.ended_ = true;
    self.ended_cv_.notify_all();
}

bool TJobList::JobDone(TNetGetServerInfoThread& thread) {
    bool queue_waiting = false;
    bool next = false;
    {
        std::lock_guard lock(mutex_);
        if (!thread.attached_) {
            return false; // StopAll let go of it meanwhile
        }
        // The finished job's slot is freed before the search below. Example: Install limited to 1
        // and one Install finishing leaves its count at 0, so a queued Install can take this
        // worker.
        --running_;
        thread.info_->Busy = false;
        --per_kind_[static_cast<std::size_t>(thread.kind_)];
        if (!closing_) {
            // The oldest queued job whose kind has room goes to this worker.
            const auto it = std::find_if(queue_.begin(), queue_.end(), [this](const QueueEntry& e) {
                return KindHasRoom(e.kind);
            });
            if (it != queue_.end()) {
                AssignJob(*it->pc, *it->info, thread, it->kind);
                queue_.erase(it);
                next = true;
            }
        }
        if (!next) {
            // With no next job, the worker leaves threads_, so the thread limit stops counting it,
            // and waits in retired_ to be joined.
            const auto it = std::find_if(threads_.begin(), threads_.end(),
                                         [&thread](const auto& t) { return t.get() == &thread; });
            if (it != threads_.end()) {
                std::lock_guard retired(retired_mutex_);
                retired_.push_back(*it);
                threads_.erase(it);
            }
            thread.attached_ = false;
            thread.terminated_ = true;
            queue_waiting = !queue_.empty();
        }
    }
    // Workers that have ended are joined here too, not only when the next poll queues a job: a
    // long poll would otherwise keep every finished worker's stack until it is over.
    ReapEnded();
    if (!closing_) {
        Post(kJobFinishedMessage);
        if (queue_waiting) {
            StartNextQueued();
        }
    }
    return next;
}

void TJobList::RemoveQueuedFor(const TComputer& pc) {
    std::lock_guard lock(mutex_);
    // QueueJob never queues a PC twice, so removing the first match removes its job.
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [&pc](const QueueEntry& e) { return e.pc == &pc; });
    if (it != queue_.end()) {
        it->pc->SetConnectState(TComputer::kDisconnected);
        queue_.erase(it);
    }
}

void TJobList::StopAll() {
    std::vector<std::shared_ptr<TNetGetServerInfoThread>> stopping;
    {
        std::lock_guard lock(mutex_);
        // Taking threads_ whole and clearing attached_ keeps stopped workers out of JobDone, so
        // they never touch the counts reset below.
        stopping.swap(threads_);
        for (const auto& thread : stopping) {
            thread->attached_ = false;
            thread->terminated_ = true;
            if (thread->info_) {
                thread->info_->RequestStop();
            }
        }
        running_ = 0;
        per_kind_ = {0, 0, 0};
        for (const auto& entry : queue_) {
            entry.pc->SetConnectState(TComputer::kDisconnected);
        }
        queue_.clear();
    }
    // Waits without mutex_, up to 250 ms per worker: four workers that do not end take up to a
    // second.
    for (const auto& thread : stopping) {
        std::unique_lock lock(thread->mutex_);
        thread->ended_cv_.wait_for(lock, std::chrono::milliseconds(250),
                                   [&thread] { return thread->ended_; });
    }
    std::lock_guard retired(retired_mutex_);
    // Ended or not, all go to retired_; ReapEnded joins those that have ended, WaitForWorkers the
    // rest.
    retired_.insert(retired_.end(), stopping.begin(), stopping.end());
}

void TJobList::ReapEnded() {
    std::list<std::shared_ptr<TNetGetServerInfoThread>> ended;
    {
        std::lock_guard retired(retired_mutex_);
        // Each worker's mutex is held only to read ended_; joining happens when the last reference
        // is dropped below.
        for (auto it = retired_.begin(); it != retired_.end();) {
            bool done = false;
            {
                std::lock_guard lock((*it)->mutex_);
                done = (*it)->ended_;
            }
            if (done) {
                ended.push_back(*it);
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    ended.clear(); // joins outside the lock
}

void TJobList::WaitForWorkers() {
    // One worker at a time, live ones first and then retired ones, each waited for with no time
    // limit.
    for (;;) {
        std::shared_ptr<TNetGetServerInfoThread> next;
        {
            std::lock_guard lock(mutex_);
            if (!threads_.empty()) {
                next = threads_.front();
            }
        }
        if (!next) {
            std::lock_guard retired(retired_mutex_);
            if (!retired_.empty()) {
                next = retired_.front();
            }
        }
        if (!next) {
            return;
        }
        {
            std::unique_lock lock(next->mutex_);
            next->ended_cv_.wait(lock, [&next] { return next->ended_; });
        }
        std::lock_guard retired(retired_mutex_);
        // Dropping it from retired_ and then releasing next at the end of the round may be the
        // last reference, which joins the thread.
        retired_.remove(next);
        // A worker that was still attached has removed itself through JobDone by now.
    }
}

int TJobList::Running() const {
    // Each getter takes mutex_, but its value may change as soon as the getter returns.
    std::lock_guard lock(mutex_);
    return running_;
}

int TJobList::RunningOfKind(TJobKind kind) const {
    std::lock_guard lock(mutex_);
    return per_kind_[static_cast<std::size_t>(kind)];
}

std::size_t TJobList::Queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t TJobList::LiveThreads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::vector<TComputer*> TJobList::QueuedComputers() const {
    std::lock_guard lock(mutex_);
    std::vector<TComputer*> pcs;
    for (const auto& entry : queue_) {
        pcs.push_back(entry.pc);
    }
    return pcs;
}

} // namespace glx
