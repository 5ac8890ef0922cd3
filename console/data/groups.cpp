/*
 * Keeps the console's list of PC groups in step with the Firebird store and runs bulk statements
 * against it. Load reads every group with its member count in one transaction, notes the group
 * that carries the translated default name, and inserts that group when no row has it. AddGroup,
 * DeleteGroup and SaveChanged write in their own transactions and change the list in memory only
 * after the write succeeds. The TGroupInfo setters mark a group changed only when the value
 * differs, and SaveChanged clears the mark once the row is written. TConsoleUtilsFirebird joins
 * the statement list that TConsoleUtils fills and runs it as one query.
 */
#include "console/data/groups.h"

#include "console/data/schema.h"
#include "console/data/translate.h"

#include <QSqlQuery>

namespace glx {

// An empty name passes because the loop never runs; any non-ASCII letter, underscore or apostrophe
// fails.
bool IsValidGroupName(const QString& name) {
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = u == ' ' || u == '"' || u == ',' || u == '-' || u == '.' ||
                        (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!ok) {
            return false;
        }
    }
    return true;
}

void TGroupInfo::SetGroupID(qint64 value) {
    if (group_id_ != value) {
        group_id_ = value;
        changed_ = true;
    }
}

void TGroupInfo::SetGroupName(const QString& value) {
    if (group_name_ != value) {
        group_name_ = value;
        changed_ = true;
    }
}

TFirebirdGroupList::TFirebirdGroupList(TConnectionParams params) : connection_(std::move(params)) {}

bool TFirebirdGroupList::Load() {
    items_.clear();
    default_group_id_ = -1;
    const QString default_name = Tr(schema::kDefaultGroupName);
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        // Reset at the start of the body as well, so the list never keeps rows from an earlier run
        // of this lambda.
        items_.clear();
        default_group_id_ = -1;
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // The LEFT JOIN keeps groups without PCs. COUNT over Computers.GroupID skips the nulls
        // those groups produce, so an empty group reports 0. Computers.GroupID is either equal to
        // the group's ID or null, so grouping by it still yields one row per group.
        if (!query.exec(QStringLiteral(
                "SELECT Groups.GroupID, Groups.GroupName, COUNT(Computers.GroupID) AS MemberCount "
                "FROM Groups\n"
                "LEFT JOIN Computers on Groups.GroupID=Computers.GroupID\n"
                "GROUP BY Groups.GroupID, Groups.GroupName, Computers.GroupID\n"
                "ORDER BY Groups.GroupID, Groups.GroupName, Computers.GroupID"))) {
            return connection_.Fail(query.lastError());
        }
        while (query.next()) {
            auto group = std::make_unique<TGroupInfo>(query.value(0).toLongLong(),
                                                      query.value(1).toString().trimmed(),
                                                      query.value(2).toInt());
            // The comparison is exact and made after trimming. If several rows carry the default
            // name, the last one read, which is the highest ID, wins.
            if (group->GroupName() == default_name) {
                default_group_id_ = group->GroupID();
            }
            items_.push_back(std::move(group));
        }
        return true;
    });
    if (!ok) {
        last_error_ = Tr("Cannot access groups table (%1)").arg(connection_.LastError());
        return false;
    }
    if (default_group_id_ == -1) {
        // AddGroup appends the new group with a member count of 0, so the list stays complete
        // without a reload.
        const TGroupInfo* added = AddGroup(default_name);
        if (added == nullptr) {
            last_error_ = Tr("Cannot access groups table (%1)").arg(connection_.LastError());
            return false;
        }
        default_group_id_ = added->GroupID();
    }
    return true;
}

TGroupInfo* TFirebirdGroupList::AddGroup(const QString& name) {
    qint64 group_id = -1;
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        // RETURNING hands back the ID the store generated. A missing result row counts as a
        // failure, just like a failed execute.
        if (!ExecStatement(query, {QStringLiteral("INSERT INTO Groups (GroupName) VALUES (?) "
                                                  "RETURNING GroupID"),
                                   {name}}) ||
            !query.next()) {
            return connection_.Fail(query.lastError());
        }
        group_id = query.value(0).toLongLong();
        return true;
    });
    if (!ok) {
        return nullptr;
    }
    // The name is stored as given, untrimmed, whereas Load trims names read from the store.
    items_.push_back(std::make_unique<TGroupInfo>(group_id, name, 0));
    return items_.back().get();
}

bool TFirebirdGroupList::DeleteGroup(qint64 group_id) {
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return ExecStatement(query,
                             {QStringLiteral("Delete FROM Groups WHERE GroupID=?"), {group_id}}) ||
               connection_.Fail(query.lastError());
    });
    if (!ok) {
        last_error_ = connection_.LastError();
        return false;
    }
    // Removes every list entry with this ID, and only after the transaction succeeds.
    std::erase_if(items_, [group_id](const std::unique_ptr<TGroupInfo>& group) {
        return group->GroupID() == group_id;
    });
    return true;
}

TGroupInfo* TFirebirdGroupList::FindByID(qint64 group_id) const {
    for (const auto& group : items_) {
        if (group->GroupID() == group_id) {
            return group.get();
        }
    }
    return nullptr;
}

TGroupInfo* TFirebirdGroupList::FindByName(const QString& name) const {
    for (const auto& group : items_) {
        // With names differing only in case, the first one in list order is returned.
        if (group->GroupName().compare(name, Qt::CaseInsensitive) == 0) {
            return group.get();
        }
    }
    return nullptr;
}

bool TFirebirdGroupList::SaveChanged() {
    bool all = true;
    for (const auto& group : items_) {
        if (!group->Changed()) {
            continue;
        }
        // Each group gets its own transaction, so one failure rolls back only that group.
        // last_error_ keeps the message of the last failure.
        const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            return ExecStatement(query,
                                 {QStringLiteral("UPDATE GROUPS SET GROUPNAME=? WHERE GROUPID=?"),
                                  {group->GroupName(), group->GroupID()}}) ||
                   connection_.Fail(query.lastError());
        });
        if (ok) {
            group->SetChanged(false);
        } else {
            last_error_ = connection_.LastError();
            all = false;
        }
    }
    return all;
}

bool TConsoleUtils::DeleteAllComputers() {
    lines_ = {QStringLiteral("DELETE FROM Computers")};
    return Execute();
}

bool TConsoleUtilsFirebird::Execute() {
    // A fresh connection is made from params_ on every call.
    DbConnection connection(params_);
    QString text;
    for (const QString& line : lines_) {
        // Lines are separated by a line break with none at the end: {"A", "B"} becomes "A\nB".
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + line;
    }
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return query.exec(text) || connection.Fail(query.lastError());
    });
    if (!ok) {
        last_error_ = connection.LastError();
    }
    return ok;
}

} // namespace glx
