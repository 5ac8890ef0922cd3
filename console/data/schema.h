#pragma once

#include "console/data/connection.h"

#include <QString>
#include <QStringList>

namespace glx {

// The texts of the schema: the version-1 store delivered with the console and the statements of
// each upgrade step. Every text is fixed; no outside value is ever pasted into one.
namespace schema {

inline constexpr int kCurrentVersion = 25;
inline constexpr const char* kDefaultGroupName = "Ungrouped Computers";
// The lookup index of the newest event of a PC; it does not change the recorded version.
inline constexpr const char* kLastEventIndex = "IDX_PWREVENTS_LASTEVENT";

// COMPUTERS (with its primary key on ID) and SCHEMES, their generators and ID triggers, and the
// procedure DELETE_ALL, in the order they are created.
QStringList Version1Statements();

// The statements of the plain steps (one transaction each): from 3 to 4, 5 to 6, 6 to 7, 7 to 8,
// 8 to 9, 9 to 10, 10 to 11, 11 to 12, 20 to 21, 21 to 22, 22 to 23, 23 to 24 and 24 to 25; the
// steps with more than one transaction have their own lists below. Empty for a version without a
// plain step.
QStringList PlainStepStatements(int from_version);

QString CreateSysIntStatement();           // 0 or 1 to 2
QStringList AddWeekColumnsStatements();    // 2 to 3, first transaction
QStringList FillWeekColumnsStatements();   // 2 to 3, second transaction
QStringList CreateEventTablesStatements(); // 4 to 5
QStringList ComputerUpperStatements();     // 12 to 13, first transaction
QString FillComputerUpperStatement();      // 12 to 13, second transaction
QString CreateLastEventIndexStatement();

} // namespace schema

// Creates a new database file at the parameters' location and gives it the version-1 schema.
// Refuses an existing local file. On any failure nothing is left behind (the new file is dropped)
// and the message is in error.
bool CreateVersion1Database(const TConnectionParams& params, QString* error);

} // namespace glx
