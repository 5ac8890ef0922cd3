// A PC's power events: collecting them from its client, storing them, and keeping those that
// cannot be stored yet in the console's folder of kept events.
#include "console/data/computer.h"
#include "console/data/event_spool.h"
#include "console/data/translate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace glx {

std::filesystem::path TComputer::EventSpoolFile() const {
    const std::filesystem::path folder = context_.EventSpoolFolder();
    if (folder.empty() || id_ == -1) {
        return {};
    }
    return folder / TEventSpool::FileName(id_);
}

TKeptEventsOwner TComputer::KeptEventsOwner() const {
    return {id_, computer_name_};
}

std::unique_ptr<TEventSpool> TComputer::OpenEventSpool(QString& why) {
    const std::filesystem::path folder = context_.EventSpoolFolder();
    if (folder.empty() || id_ == -1) {
        why = Tr("there is no folder to keep them in");
        return nullptr;
    }
    auto spool = std::make_unique<TEventSpool>(folder);
    std::string problem;
    if (!spool->Open(true, &problem)) {
        why = QString::fromStdString(problem);
        // Told once in the PC's history, not at every collection.
        if (why != spool_refusal_) {
            spool_refusal_ = why;
            AddHistory(why);
        }
        return nullptr;
    }
    spool_refusal_.clear();
    return spool;
}

bool TComputer::StoreOrKeep(TEventSpool* spool, const QString& no_spool_reason,
                            const std::vector<TPOAction>& actions, bool once) {
    std::size_t stored = 0;
    const bool all = once ? StoreEventsOnce(actions, &stored) : StoreEvents(actions, &stored);
    stored = all ? actions.size() : std::min(stored, actions.size());
    NoteStored(actions, stored);
    if (all) {
        return true;
    }
    const std::vector<TPOAction> rest(actions.begin() + static_cast<std::ptrdiff_t>(stored),
                                      actions.end());
    const QString reason = StatusText();
    spool_absent_ = false;
    const QString kept = spool == nullptr
                             ? no_spool_reason
                             : QString::fromStdString(spool->Write(KeptEventsOwner(), rest));
    if (kept.isEmpty()) {
        events_error_ = Tr("%1 of %2 kept to be stored at the next poll (%3)")
                            .arg(rest.size())
                            .arg(actions.size())
                            .arg(reason);
    } else {
        events_error_ = Tr("%1 of %2 lost, they could not be kept either: %3 (%4)")
                            .arg(rest.size())
                            .arg(actions.size())
                            .arg(kept, reason);
    }
    return false;
}

void TComputer::NoteStored(const std::vector<TPOAction>& actions, std::size_t stored) {
    if (!last_event_time_) {
        return; // read from the store when it is first needed
    }
    for (std::size_t i = 0; i < stored && i < actions.size(); ++i) {
        // As the store keeps it (whole seconds), so the next question is the one a fresh read of
        // the store would ask.
        const TDateTime sleep = DateTimeFromValue(TimestampValue(actions[i].StartTime));
        last_event_time_ = std::max(*last_event_time_, sleep);
    }
}

bool TComputer::StoreKeptEvents(TEventSpool* spool) {
    if (spool_absent_ || spool == nullptr) {
        return true;
    }
    std::vector<TPOAction> actions;
    std::string problem;
    switch (spool->Read(KeptEventsOwner(), Now(), actions, problem)) {
    case TEventSpool::ReadResult::Absent:
        spool_absent_ = true;
        return true;
    case TEventSpool::ReadResult::Refused: {
        // Nothing is stored from it; it is set aside for the administrator, not lost.
        const std::filesystem::path aside = spool->SetAside(id_);
        AddHistory(Tr("The kept Power Events are not stored (%1); %2")
                       .arg(QString::fromStdString(problem),
                            aside.empty()
                                ? Tr("the file is left where it is")
                                : Tr("the file is now %1").arg(QString::fromStdString(aside))));
        return true;
    }
    case TEventSpool::ReadResult::Good:
        break;
    }
    if (!StoreOrKeep(spool, QString(), actions, true)) {
        return false;
    }
    const std::string removed = spool->Remove(id_);
    spool_absent_ = removed.empty();
    if (!removed.empty()) {
        events_error_ = Tr("the kept Power Events were stored, but %1 cannot be removed: %2")
                            .arg(QString::fromStdString(EventSpoolFile().string()),
                                 QString::fromStdString(removed));
        return false;
    }
    AddHistory(Tr("Stored %1 kept Power Event(s)").arg(actions.size()));
    return true;
}

bool TComputer::ImportKeptEvents(const TEventSpool& from, QString& message) {
    std::vector<TPOAction> actions;
    std::string problem;
    switch (from.Read(KeptEventsOwner(), Now(), actions, problem)) {
    case TEventSpool::ReadResult::Absent:
        message = Tr("no kept Power Events");
        return true;
    case TEventSpool::ReadResult::Refused:
        message = QString::fromStdString(problem);
        return false;
    case TEventSpool::ReadResult::Good:
        break;
    }
    BeginBatch();
    std::size_t stored = 0;
    const bool all = StoreEventsOnce(actions, &stored);
    EndBatch();
    if (!all) {
        message = Tr("%1 of %2 stored, the file stays: %3")
                      .arg(stored)
                      .arg(actions.size())
                      .arg(StatusText());
        return false;
    }
    ForgetLastEventTime();
    if (const std::string removed = from.Remove(id_); !removed.empty()) {
        message = Tr("stored, but the file stays: %1").arg(QString::fromStdString(removed));
        return false;
    }
    message = Tr("Stored %1 kept Power Event(s)").arg(actions.size());
    AddHistory(message);
    return true;
}

// The batch opens first, so the lookup of the newest event and the inserts share one attachment.
// Kept events go first: they are older than anything the client still holds.
//
// The client forgets the actions it hands over, so they are written (and synced) to the PC's
// kept file before they are stored and the file goes once they are: a console stopped anywhere
// after the handover finds them there at its next collection, and stores those not stored yet.
// A folder of kept events that others could change is not used: the poll goes on without it.
bool TComputer::CollectEvents(IEventsSource& source) {
    events_error_.clear();
    QString no_spool;
    const std::unique_ptr<TEventSpool> spool = OpenEventSpool(no_spool);
    BeginBatch();
    bool result = StoreKeptEvents(spool.get());
    if (result) {
        const TDateTime since = LastEventTime();
        StoreHoldPoint("asking");
        std::string reply;
        std::string block;
        const bool answered = source.GetEvents(reply, block, since);
        result = answered;
        if (answered && reply == "OK") {
            TActionLogReader reader;
            reader.LoadFromStream(block);
            if (reader.IsValid()) {
                const std::vector<TPOAction> actions = reader.Actions();
                // A block without actions has nothing to keep or store.
                if (!actions.empty()) {
                    spool_absent_ = false;
                    const bool kept =
                        spool != nullptr && spool->Write(KeptEventsOwner(), actions).empty();
                    if (kept) {
                        StoreHoldPoint("kept");
                    }
                    result = StoreOrKeep(spool.get(), no_spool, actions);
                    if (result && kept) {
                        StoreHoldPoint("stored");
                        // Should the file stay, the next collection finds its rows stored already.
                        spool_absent_ = spool->Remove(id_).empty();
                    }
                }
            } else {
                SetStatusText(Tr("Invalid power action file received"));
                result = false;
            }
        }
    }
    EndBatch();
    return result;
}

namespace {

// GLX_TEST_STORE_HOLD, read once.
struct StoreHold {
    std::string point;
    long count = 0;
    std::atomic<long> arrivals{0};
    std::atomic<bool> holding{false};

    StoreHold() {
        const char* value = std::getenv("GLX_TEST_STORE_HOLD");
        const std::string text = value ? value : "";
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            point = text.substr(0, colon);
            count = std::strtol(text.c_str() + colon + 1, nullptr, 10);
        }
    }
};

} // namespace

void StoreHoldPoint(const char* point) {
    static StoreHold hold;
    if (hold.count <= 0) {
        return;
    }
    if (!hold.holding && hold.point == point && ++hold.arrivals >= hold.count) {
        hold.holding = true;
    }
    if (!hold.holding) {
        return;
    }
    std::fprintf(stderr, "store hold %s\n", point);
    std::fflush(stderr);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // until the test kills the process
    }
}

} // namespace glx
