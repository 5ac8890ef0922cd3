#pragma once

#include "console/data/connection.h"

#include <QString>
#include <memory>
#include <vector>

namespace glx {

// Group names hold blanks, double quotes, commas, hyphens, full stops, digits and ASCII letters.
bool IsValidGroupName(const QString& name);

// A group of PCs as the main window shows it.
class TGroupInfo {
public:
    TGroupInfo(qint64 group_id, QString name, int member_count)
        : group_id_(group_id), group_name_(std::move(name)), member_count_(member_count) {}

    qint64 GroupID() const { return group_id_; }
    void SetGroupID(qint64 value);
    const QString& GroupName() const { return group_name_; }
    void SetGroupName(const QString& value);
    bool Changed() const { return changed_; }
    void SetChanged(bool value) { changed_ = value; }
    int MemberCount() const { return member_count_; }

private:
    qint64 group_id_ = -1;
    QString group_name_;
    bool changed_ = false;
    int member_count_ = 0;
};

// The groups of the Firebird store; owns them. New PCs go into the default group,
// "Ungrouped Computers", which Load makes when it is missing.
class TFirebirdGroupList {
public:
    explicit TFirebirdGroupList(TConnectionParams params);

    // Replaces the list by the groups of the store with their member counts. False with
    // LastError "Cannot access groups table (%s)" on failure.
    bool Load();
    // Inserts a group and appends it; null on any error.
    TGroupInfo* AddGroup(const QString& name);
    // Deletes the group's row and removes it from the list (its PCs are not touched). False with
    // LastError when the row could not be deleted; the group then stays.
    bool DeleteGroup(qint64 group_id);
    TGroupInfo* FindByID(qint64 group_id) const;
    // Compared without case.
    TGroupInfo* FindByName(const QString& name) const;
    // Writes the name of every changed group; a failure sets LastError and the result false, and
    // the other groups are still written.
    bool SaveChanged();
    void Clear() { items_.clear(); }

    std::size_t Count() const { return items_.size(); }
    TGroupInfo* Item(std::size_t index) const {
        return index < items_.size() ? items_[index].get() : nullptr;
    }
    qint64 DefaultGroupID() const { return default_group_id_; }
    const QString& LastError() const { return last_error_; }

private:
    DbConnection connection_;
    std::vector<std::unique_ptr<TGroupInfo>> items_;
    qint64 default_group_id_ = -1;
    QString last_error_;
};

// Bulk operations on the store: a list of statements run as one.
class TConsoleUtils {
public:
    virtual ~TConsoleUtils() = default;
    // Deletes every PC; their events and jobs go with them through the foreign keys, while groups,
    // schemes and tasks stay.
    bool DeleteAllComputers();
    const QString& LastError() const { return last_error_; }

protected:
    virtual bool Execute() = 0;
    std::vector<QString> lines_;
    QString last_error_;
};

// TConsoleUtils on the Firebird store: the statements run in one transaction.
class TConsoleUtilsFirebird : public TConsoleUtils {
public:
    explicit TConsoleUtilsFirebird(TConnectionParams params) : params_(std::move(params)) {}

protected:
    bool Execute() override;

private:
    TConnectionParams params_;
};

} // namespace glx
