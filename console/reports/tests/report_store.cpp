/*
 * Builds test stores through the console's own data classes. The schema is created and the store
 * opened, then PCs and their power events are added through a computer list whose settings run on
 * a fake clock. AddPc is the single path for both the fixed fixture and extra PCs, and it turns
 * each failure into a message in *error.
 */
#include "console/reports/tests/report_store.h"

#include "console/data/computer_list.h"
#include "console/data/data_module.h"
#include "console/data/schema.h"
#include "shared/model/testing/fake_clock.h"

#include <vector>

namespace glx::testing {

namespace {

// An ID of -1 means the list could not store the PC. Events go in as one batch, and EndBatch runs
// even when storing fails, so the batch is closed before the result is returned.
bool AddPc(TFirebirdComputerList& list, const QString& name, const QString& ip,
           const std::vector<TPOAction>& actions, QString* error) {
    TComputer* pc = list.AddComputer(name, ip, -1);
    if (pc == nullptr || pc->ID() == -1) {
        *error = QStringLiteral("Cannot add %1: %2").arg(name, list.LastError());
        return false;
    }
    if (actions.empty()) {
        return true;
    }
    pc->BeginBatch();
    const bool stored = pc->StoreEvents(actions);
    pc->EndBatch();
    if (!stored) {
        *error = QStringLiteral("Cannot store the events of %1: %2").arg(name, pc->StatusText());
    }
    return stored;
}

// Narrows the action code to the std::uint8_t the action record holds.
TPOAction Action(int code, TDateTime start, TDateTime end) {
    return {static_cast<std::uint8_t>(code), start, end};
}

} // namespace

// The && chain stops at the first PC that fails, leaving that PC's reason in *error. A wake of 0
// records an event that never woke.
bool CreateReportStore(const QString& database_file, QString* error) {
    TConnectionParams params;
    params.databaseFile = database_file;
    if (!CreateVersion1Database(params, error)) {
        return false;
    }
    TFirebirdDataModule module(params);
    if (!module.OpenStore()) {
        *error = module.LastError();
        return false;
    }
    // The fake clock keeps the computer settings independent of real time.
    const FakeClock clock;
    const TComputerSettings settings(clock);
    TFirebirdComputerList list(settings, params);
    return AddPc(list, QStringLiteral("alpha"), QStringLiteral("10.0.0.1"),
                 {Action(2, EncodeDateTime(2024, 3, 4, 18, 0, 0),
                         EncodeDateTime(2024, 3, 5, 8, 0, 0)),
                  Action(4, EncodeDateTime(2024, 3, 6, 12, 0, 0),
                         EncodeDateTime(2024, 3, 6, 13, 30, 0))},
                 error) &&
           AddPc(list, QStringLiteral("Bravo"), QStringLiteral("10.0.0.3"),
                 {Action(5, EncodeDateTime(2023, 12, 31, 12, 0, 0),
                         EncodeDateTime(2024, 1, 2, 12, 0, 0))},
                 error) &&
           AddPc(list, QStringLiteral("Lab \"A\", room 1"), QStringLiteral("10.0.0.2"),
                 {Action(0, EncodeDateTime(2024, 3, 8, 18, 0, 0),
                         EncodeDateTime(2024, 3, 11, 9, 0, 0)),
                  Action(1, EncodeDateTime(2024, 4, 1, 18, 0, 0), 0)},
                 error) &&
           AddPc(list, QStringLiteral("charlie"), QStringLiteral("10.0.0.4"), {}, error);
}

// No schema is created here, so the file must already hold a store made by CreateReportStore.
bool AddReportPC(const QString& database_file, const QString& name, const QString& ip,
                 const std::vector<TReportEvent>& events, QString* error) {
    TConnectionParams params;
    params.databaseFile = database_file;
    const FakeClock clock;
    const TComputerSettings settings(clock);
    TFirebirdComputerList list(settings, params);
    std::vector<TPOAction> actions;
    for (const TReportEvent& event : events) {
        actions.push_back(Action(event.Type, event.Sleep, event.Wake));
    }
    return AddPc(list, name, ip, actions, error);
}

} // namespace glx::testing
