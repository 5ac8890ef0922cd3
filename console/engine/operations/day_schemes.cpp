/*
 * Applies a week's choice of day schemes to each PC and writes only the PCs whose days actually
 * changed. Each PC lands in saved or unchanged, or becomes a failure line built from its name and
 * status text.
 */
#include "console/engine/operations/day_schemes.h"

#include "console/data/computer.h"

namespace glx::operations {

TAssignResult AssignDaySchemes(const std::vector<TComputer*>& pcs, const TWeekChoice& week) {
    TAssignResult result;
    for (TComputer* pc : pcs) {
        bool changed = false;
        // Days run 1 to 7 while the week array is indexed 0 to 6, so Monday's choice is week[0].
        for (int day = 1; day <= 7; ++day) {
            const std::int32_t id = week[static_cast<std::size_t>(day - 1)];
            if (id != kKeepDay && id != pc->DaySchemeID(day)) {
                pc->SetDaySchemeID(day, id); // marks the PC for an update
                changed = true;
            }
        }
        if (!changed) {
            result.unchanged.push_back(pc);
        } else if (pc->Save()) {
            result.saved.push_back(pc);
        } else {
            result.failures << QStringLiteral("%1: %2").arg(pc->ComputerName(), pc->StatusText());
        }
    }
    return result;
}

} // namespace glx::operations
