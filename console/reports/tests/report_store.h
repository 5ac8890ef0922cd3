#pragma once

#include "shared/model/datetime.h"

#include <QString>
#include <vector>

namespace glx::testing {

// Creates a current store at database_file, through the store's own API, holding four PCs and these
// power events (action types of the action log):
//   "alpha"            10.0.0.1  standby (2)         2024-03-04 18:00 - 2024-03-05 08:00  14 h
//                                automatic suspend (4) 2024-03-06 12:00 - 13:30          1.5 h
//   "Bravo"            10.0.0.3  automatic hibernate (5) 2023-12-31 12:00 - 2024-01-02 12:00  48 h
//   "Lab "A", room 1"  10.0.0.2  shutdown (0)        2024-03-08 18:00 - 2024-03-11 09:00  63 h
//                                hibernate (1)       2024-04-01 18:00, never woke
//   "charlie"          10.0.0.4  no events
// False with the reason on failure.
bool CreateReportStore(const QString& database_file, QString* error);

// One power event of a test PC: action type, sleep and wake time (0 = never woke).
struct TReportEvent {
    int Type = 0;
    TDateTime Sleep = 0;
    TDateTime Wake = 0;
};
// Adds a PC with its events to a store made by CreateReportStore.
bool AddReportPC(const QString& database_file, const QString& name, const QString& ip,
                 const std::vector<TReportEvent>& events, QString* error);

} // namespace glx::testing
