/*
 * Reads and writes the wake-up columns of COMPUTERS. Each method runs one transaction through
 * `connection_` and closes the connection afterwards, whether the transaction succeeded or not.
 * Statement errors go through Fail, so LastError holds the latest one. Reads return empty results
 * on failure, except FailedWakes, which returns nothing at all so a failure is not mistaken for
 * "no failed wakes".
 */
#include "console/data/wake_records.h"

#include <QSqlQuery>
#include <QVariant>

namespace glx {

namespace {

// The outcome codes of WOL_OUTCOME.
constexpr int kWoke = 1;
// FailedWakes selects rows by this code.
constexpr int kDidNotWake = 2;

} // namespace

// Only the first 20 characters of the mask are written.
bool TWakeRecords::SetSubnetMask(qint64 id, const QString& mask) {
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return ExecStatement(query, {QStringLiteral("UPDATE COMPUTERS SET SUBNETMASK=? WHERE ID=?"),
                                     {mask.left(20), id}}) ||
               connection_.Fail(query.lastError());
    });
    // Closed after every call, so the next call opens the attachment again.
    connection_.Close();
    return ok;
}

// Both a missing row and a failed query return an empty mask; only LastError tells the two apart.
QString TWakeRecords::SubnetMask(qint64 id) {
    QString mask;
    connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!ExecStatement(query,
                           {QStringLiteral("SELECT SUBNETMASK FROM COMPUTERS WHERE ID=?"), {id}})) {
            return connection_.Fail(query.lastError());
        }
        if (query.next()) {
            // Surrounding blanks are trimmed from the stored text.
            mask = query.value(0).toString().trimmed();
        }
        return true;
    });
    connection_.Close();
    return mask;
}

// On a failed query the result is empty, which looks the same as having no candidates.
std::vector<TRelayCandidate> TWakeRecords::RelayCandidates() {
    std::vector<TRelayCandidate> candidates;
    connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!ExecStatement(query, {QStringLiteral("SELECT ID, COMPUTER, IPADDRESS, SUBNETMASK, "
                                                  "CONNECTED FROM COMPUTERS WHERE ISINSTALLED=1 "
                                                  "AND CONNECTED IS NOT NULL AND IPADDRESS<>'' "
                                                  "ORDER BY CONNECTED DESC"),
                                   {}})) {
            return connection_.Fail(query.lastError());
        }
        while (query.next()) {
            TRelayCandidate candidate;
            candidate.id = query.value(0).toLongLong();
            candidate.name = query.value(1).toString().trimmed();
            candidate.ip = query.value(2).toString().trimmed();
            candidate.subnet_mask = query.value(3).toString().trimmed();
            // The last contact time is converted from the stored value by DateTimeFromValue.
            candidate.connected = DateTimeFromValue(query.value(4));
            candidates.push_back(candidate);
        }
        return true;
    });
    connection_.Close();
    return candidates;
}

// The wait in seconds is stored for both outcomes; the response time is set to `now` only when the
// PC woke, and to NULL otherwise.
bool TWakeRecords::RecordOutcome(qint64 id, bool woke, int seconds, TDateTime now) {
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return ExecStatement(query,
                             {QStringLiteral("UPDATE COMPUTERS SET WOL_OUTCOME=?, "
                                             "WOL_WAKESECONDS=?, WOL_RESPONSETIME=? WHERE ID=?"),
                              {woke ? kWoke : kDidNotWake, seconds,
                               woke ? TimestampValue(now) : QVariant(), id}}) ||
               connection_.Fail(query.lastError());
    });
    connection_.Close();
    return ok;
}

std::optional<std::vector<TFailedWake>> TWakeRecords::FailedWakes() {
    std::vector<TFailedWake> rows;
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        if (!ExecStatement(query, {QStringLiteral("SELECT COMPUTER, IPADDRESS, WOL_INVOKETIME, "
                                                  "WOL_WAKESECONDS FROM COMPUTERS WHERE "
                                                  "WOL_OUTCOME=? ORDER BY WOL_INVOKETIME DESC, "
                                                  "COMPUTER"),
                                   {kDidNotWake}})) {
            return connection_.Fail(query.lastError());
        }
        while (query.next()) {
            // Filled in field order: name, address, send time, seconds watched.
            rows.push_back({query.value(0).toString().trimmed(),
                            query.value(1).toString().trimmed(), DateTimeFromValue(query.value(2)),
                            query.value(3).toInt()});
        }
        return true;
    });
    connection_.Close();
    // A failed query gives nullopt rather than an empty list.
    if (!ok) {
        return std::nullopt;
    }
    return rows;
}

} // namespace glx
