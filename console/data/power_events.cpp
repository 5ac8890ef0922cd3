/*
 * Marks one PC row as sent a wake-up, in one transaction on the object's own attachment. The
 * attachment is closed afterwards, and a failure is kept in LastError and logged.
 */
#include "console/data/power_events.h"

#include <QSqlQuery>

namespace glx {

bool TUpdatePC::MarkWakeSent() {
    if (target_ == -1) {
        return true;
    }
    // The response time, outcome and wake seconds of the previous watch are reset so they are not
    // read as results of this wake-up; the invoke time comes from the injected clock.
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return ExecStatement(query, {QStringLiteral("UPDATE COMPUTERS SET WOL_INVOKED=1, "
                                                    "WOL_RESPONSETIME=NULL, WOL_OUTCOME=0, "
                                                    "WOL_WAKESECONDS=NULL, WOL_INVOKETIME=?"
                                                    " WHERE ID=?"),
                                     {TimestampValue(clock_.Now()), target_}}) ||
               connection_.Fail(query.lastError());
    });
    connection_.Close();
    if (!ok) {
        last_error_ = connection_.LastError();
        Log(QStringLiteral("Failed updating the database: ") + last_error_);
    }
    return ok;
}

} // namespace glx
