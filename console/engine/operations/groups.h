#pragma once

#include <QString>

namespace glx {

class TGroupInfo;
class TManagerEngine;

namespace operations {

// Why a group name was refused.
enum class TGroupNameProblem {
    None,
    Empty,           // blank
    Exists,          // another group has it (compared without case)
    InvalidCharacter // see IsValidGroupName
};

// What adding or renaming a group did.
struct TGroupResult {
    // The group added or renamed; null when refused or not stored.
    TGroupInfo* group = nullptr;
    TGroupNameProblem problem = TGroupNameProblem::None;
    // Why the store did not take it, when the name was good.
    QString error;
    bool Ok() const { return group != nullptr; }
};

// Adds a group after the name rules (not blank, new, valid characters).
TGroupResult AddGroup(TManagerEngine& engine, const QString& name);
// Renames a group after the same rules; a name that differs only in case from the group's own is
// taken. The default group keeps its name.
TGroupResult RenameGroup(TManagerEngine& engine, qint64 group_id, const QString& name);

} // namespace operations
} // namespace glx
