#pragma once

#include "console/data/computer.h"
#include "console/data/connection.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace glx {

// The console's managed PCs; owns them. This class keeps the list; TFirebirdComputerList makes
// PCs of the store and loads them.
class TComputerList {
public:
    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    explicit TComputerList(const TComputerContext& context);
    virtual ~TComputerList() = default;
    TComputerList(const TComputerList&) = delete;
    TComputerList& operator=(const TComputerList&) = delete;

    // A PC of the list's kind, bound to the list's store.
    virtual std::unique_ptr<TComputer> NewComputer();
    // Inserts the PC into the store; false (ID stays -1, LastError set) on failure.
    virtual bool InsertComputer(TComputer& computer);
    // Replaces the list by the PCs of the store; false with LastError on failure (the PCs read so
    // far stay).
    virtual bool LoadAll() { return false; }

    // Makes a PC found now, appends it and inserts it into the store. The PC stays in the list when
    // the insert fails (ID -1; its next Save inserts it).
    TComputer* AddComputer(const QString& name, const QString& ip_address, qint64 group_id);
    // Refused (false) while the PC has an activity. Otherwise deletes its row (its events and jobs
    // go with it), removes and frees it and raises OnChange. When the row cannot be deleted the
    // PC stays, its activity back at 0 and the message in LastError.
    bool DeleteComputer(TComputer* computer);
    // The same in steps, so the store work can run on another thread: BeginDelete refuses a PC
    // with an activity and marks it as being deleted; DeleteRow deletes its row (any thread);
    // EndDelete then removes and frees it (raising OnChange), or, when its row was not deleted,
    // sets its activity back to 0 and its message in LastError.
    bool BeginDelete(TComputer* computer);
    // True when the PC's row is gone: deleted now, or never stored.
    static bool DeleteRow(TComputer& computer);
    void EndDelete(TComputer* computer, bool deleted);
    // First PC of that name, compared without case; none for an empty name.
    TComputer* FindByName(const QString& name) const;
    // Save on every PC in list order; false when any failed.
    bool SaveAll();
    // For each busy PC, waits up to 9 times 300 ms for its worker to let go.
    void WaitForRemovals(const SleepFunction& sleep = {});

    std::size_t Count() const { return items_.size(); }
    TComputer* Item(std::size_t index) const {
        return index < items_.size() ? items_[index].get() : nullptr;
    }
    const QString& LastError() const { return last_error_; }
    const TComputerContext& Context() const { return context_; }

    // Raised after a PC has been deleted.
    std::function<void()> OnChange;

protected:
    const TComputerContext& context_;
    std::vector<std::unique_ptr<TComputer>> items_;
    QString last_error_;
};

// The PCs of the Firebird store.
class TFirebirdComputerList : public TComputerList {
public:
    TFirebirdComputerList(const TComputerContext& context, TConnectionParams params);

    std::unique_ptr<TComputer> NewComputer() override;
    // Reads every COMPUTERS row and every PC's jobs (one query each, not one per PC).
    bool LoadAll() override;

    const TConnectionParams& Params() const { return params_; }

private:
    TConnectionParams params_;
};

} // namespace glx
