/*
 * Keeps the console's PCs as owned records in items_, made through the virtual NewComputer so the
 * Firebird list gets store-backed PCs, and adds, finds, saves and deletes them. Deleting runs
 * BeginDelete, DeleteRow and EndDelete in that order: only an idle PC may go, it is marked as
 * deleting while its row is removed, and it leaves items_ (with OnChange called) only once the row
 * is gone. LoadAll rebuilds the list from COMPUTERS, PCJOBS and each PC's newest event in one
 * transaction. Failures leave their message in last_error_.
 */
#include "console/data/computer_list.h"

#include "console/data/translate.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <thread>
#include <unordered_map>

namespace glx {

TComputerList::TComputerList(const TComputerContext& context) : context_(context) {}

std::unique_ptr<TComputer> TComputerList::NewComputer() {
    return std::make_unique<TComputer>(context_);
}

bool TComputerList::InsertComputer(TComputer& computer) {
    if (computer.InsertIntoStore()) {
        return true;
    }
    last_error_ = computer.StatusText();
    return false;
}

TComputer* TComputerList::AddComputer(const QString& name, const QString& ip_address,
                                      qint64 group_id) {
    std::unique_ptr<TComputer> computer = NewComputer();
    computer->SetComputerName(name);
    computer->SetIPAddress(ip_address);
    computer->SetGroupID(group_id);
    computer->SetDiscovered(context_.GetClock().Now());
    computer->SetConnected(0);
    TComputer* added = computer.get();
    // The PC joins the list even when the insert fails; Dirty is then left as the setters made it,
    // and the ID stays as the store left it.
    items_.push_back(std::move(computer));
    if (InsertComputer(*added)) {
        added->SetDirty(false);
    }
    return added;
}

bool TComputerList::DeleteComputer(TComputer* computer) {
    if (!BeginDelete(computer)) {
        return false;
    }
    const bool deleted = DeleteRow(*computer);
    EndDelete(computer, deleted);
    return deleted;
}

bool TComputerList::DeleteRow(TComputer& computer) {
    // A PC never inserted (ID -1) has no row, so it counts as deleted without touching the store.
    return computer.ID() == -1 || computer.DeleteFromStore();
}

bool TComputerList::BeginDelete(TComputer* computer) {
    if (computer == nullptr || computer->Activity() != TComputer::kIdle) {
        return false;
    }
    computer->SetActivity(TComputer::kDeleting);
    return true;
}

void TComputerList::EndDelete(TComputer* computer, bool deleted) {
    if (!deleted) {
        last_error_ = computer->StatusText();
        computer->SetActivity(TComputer::kIdle);
        return;
    }
    // Erasing destroys the record, so computer must not be used after this call.
    std::erase_if(items_, [computer](const std::unique_ptr<TComputer>& item) {
        return item.get() == computer;
    });
    if (OnChange) {
        OnChange();
    }
}

TComputer* TComputerList::FindByName(const QString& name) const {
    if (name.isEmpty()) {
        return nullptr;
    }
    for (const auto& computer : items_) {
        if (computer->ComputerName().compare(name, Qt::CaseInsensitive) == 0) {
            return computer.get();
        }
    }
    return nullptr;
}

bool TComputerList::SaveAll() {
    bool all = true;
    for (const auto& computer : items_) {
        // Save comes first so every PC is saved even after an earlier one failed.
        all = computer->Save() && all;
    }
    return all;
}

void TComputerList::WaitForRemovals(const SleepFunction& sleep) {
    const SleepFunction wait =
        sleep ? sleep : [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
    for (const auto& computer : items_) {
        // Waits at most 9 rounds of 300 ms (2.7 s) for each busy PC; three busy PCs may take up to
        // 8.1 s.
        for (int round = 0; round < 9 && computer->ConnectState() == TComputer::kBusy; ++round) {
            wait(std::chrono::milliseconds(300));
        }
    }
}

TFirebirdComputerList::TFirebirdComputerList(const TComputerContext& context,
                                             TConnectionParams params)
    : TComputerList(context), params_(std::move(params)) {}

std::unique_ptr<TComputer> TFirebirdComputerList::NewComputer() {
    return std::make_unique<TFireBirdComputer>(context_, params_);
}

bool TFirebirdComputerList::LoadAll() {
    items_.clear();
    DbConnection connection(params_);
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        // Cleared again inside, so each run of the lambda starts from an empty list.
        items_.clear();
        std::unordered_map<qint64, TComputer*> by_id;
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("Select * FROM Computers"))) {
            return connection.Fail(query.lastError());
        }
        while (query.next()) {
            std::unique_ptr<TComputer> computer = NewComputer();
            computer->LoadFromRecord(query.record());
            for (TPCJobInfo& job : computer->Jobs()) {
                // Every job starts as never run and unmodified; only matching PCJOBS rows change
                // that.
                job.SetFrequency(kJobNever);
                job.SetModified(false);
            }
            by_id[computer->ID()] = computer.get();
            items_.push_back(std::move(computer));
        }
        // The jobs of every PC; a row whose type is 0 and frequency below 4 sets the job.
        if (!query.exec(QStringLiteral("SELECT COMPUTERID, JOBTYPE, JOBFREQ FROM PCJOBS"))) {
            return connection.Fail(query.lastError());
        }
        while (query.next()) {
            const auto found = by_id.find(query.value(0).toLongLong());
            const int type = query.value(1).toInt();
            const int frequency = query.value(2).toInt();
            // Rows naming a PC not loaded above are skipped as well; a frequency of 4 leaves the
            // job at kJobNever.
            if (found == by_id.end() || type != kJobDefrag || frequency < 0 || frequency >= 4) {
                continue;
            }
            for (TPCJobInfo& job : found->second->Jobs()) {
                if (job.JobType() == type) {
                    job.SetFrequency(static_cast<std::uint8_t>(frequency));
                    job.SetModified(false);
                }
            }
        }
        // The newest event of every PC, which each collection asks the client from: read here
        // once (one index lookup a PC) instead of once a poll for every PC.
        QSqlQuery newest(db);
        newest.setForwardOnly(true);
        // One prepared statement serves every PC, taken from the first one, with only the ID bound
        // at position 0 changing; with no PCs a trivial query keeps prepare meaningful.
        if (!newest.prepare(items_.empty() ? QStringLiteral("SELECT 1 FROM RDB$DATABASE")
                                           : items_.front()->LastEventStatement().text)) {
            return connection.Fail(newest.lastError());
        }
        for (const auto& computer : items_) {
            newest.bindValue(0, computer->ID());
            if (!newest.exec()) {
                return connection.Fail(newest.lastError());
            }
            // No row gives 0, the value LastEventTime uses when there is no stored event.
            computer->SetKnownLastEventTime(newest.next() ? DateTimeFromValue(newest.value(0)) : 0);
            // Releases the result before the statement runs for the next PC.
            newest.finish();
        }
        return true;
    });
    if (!ok) {
        last_error_ = Tr("Cannot access computers table (%1)").arg(connection.LastError());
    }
    return ok;
}

} // namespace glx
