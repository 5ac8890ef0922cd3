/*
 * Checks a group name against the engine's group store before adding or renaming a group, and
 * returns either a name problem or the store's error. The checks run in the order blank, taken,
 * bad characters, so a name that is both taken and invalid reports Exists.
 */
#include "console/engine/operations/groups.h"

#include "console/engine/manager_engine.h"

namespace glx::operations {

TGroupResult AddGroup(TManagerEngine& engine, const QString& name) {
    TGroupResult result;
    if (name.trimmed().isEmpty()) {
        result.problem = TGroupNameProblem::Empty;
    } else if (engine.Groups().FindByName(name)) {
        result.problem = TGroupNameProblem::Exists;
    } else if (!IsValidGroupName(name)) {
        result.problem = TGroupNameProblem::InvalidCharacter;
    } else if (!(result.group = engine.Groups().AddGroup(name))) {
        result.error = engine.Groups().LastError();
    }
    return result;
}

TGroupResult RenameGroup(TManagerEngine& engine, qint64 group_id, const QString& name) {
    TGroupResult result;
    TGroupInfo* group = engine.Groups().FindByID(group_id);
    // An unknown ID and the default group are both refused with an error text rather than a name
    // problem, so problem stays None.
    if (!group || group_id == engine.Groups().DefaultGroupID()) {
        result.error = QStringLiteral("no such group");
        return result;
    }
    const TGroupInfo* other = engine.Groups().FindByName(name);
    if (name.trimmed().isEmpty()) {
        result.problem = TGroupNameProblem::Empty;
    } else if (other && other != group &&
               name.compare(group->GroupName(), Qt::CaseInsensitive) != 0) {
        result.problem = TGroupNameProblem::Exists;
    } else if (!IsValidGroupName(name)) {
        result.problem = TGroupNameProblem::InvalidCharacter;
    } else {
        group->SetGroupName(name);
        if (engine.Groups().SaveChanged()) {
            result.group = group;
        } else {
            result.error = engine.Groups().LastError();
        }
    }
    return result;
}

} // namespace glx::operations
