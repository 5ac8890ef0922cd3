#pragma once

#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace glx {

class TComputer;

namespace operations {

// A week's choice of day schemes, Monday first: a scheme's ID, -1 for none, or kKeepDay to leave
// each PC's day as it is.
inline constexpr std::int32_t kKeepDay = -2;
using TWeekChoice = std::array<std::int32_t, 7>;

// What assigning day schemes did.
struct TAssignResult {
    // PCs whose days changed and were written: each is marked for an update.
    std::vector<TComputer*> saved;
    // PCs that had those schemes already: nothing written or sent.
    std::vector<TComputer*> unchanged;
    // "<PC name>: <reason>" for each PC whose days changed but could not be written.
    QStringList failures;
    bool Ok() const { return failures.isEmpty(); }
};

// Gives the PCs the week's schemes and writes each PC whose days changed. Runs on any thread:
// the record takes the change under its own lock, and a worker that is sending the PC older
// schemes meanwhile leaves the PC marked for the next contact.
TAssignResult AssignDaySchemes(const std::vector<TComputer*>& pcs, const TWeekChoice& week);

} // namespace operations
} // namespace glx
