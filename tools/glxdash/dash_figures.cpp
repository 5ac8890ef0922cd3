/*
 * Reads the figures of the dashboard from the store in one transaction and turns saved days into
 * display strings. ReadDashFigures counts the PCs, sorts each PC's current down event into asleep
 * or off, sums saved days over today, this week, this year and the last 30 days, and throws
 * StoreError if any query fails. DashSaving is independent of the store: it takes saved days per
 * year from its caller and formats hours, and energy, cost and carbon only when the factors are
 * usable.
 */
#include "tools/glxdash/dash_figures.h"

#include "console/data/report_queries.h"
#include "console/reports/conversions.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cmath>

namespace glx {

namespace {

// Rebuilds the moment from its date and time parts as a local QDateTime; milliseconds are dropped,
// since QTime gets only hours, minutes and seconds.
QDateTime LocalDateTime(TDateTime value) {
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    return QDateTime(QDate(date.year, date.month, date.day),
                     QTime(time.hour, time.minute, time.second));
}

// The events' saved days that woke in [from, to).
bool SavedBetween(QSqlDatabase& db, const QDateTime& from, const QDateTime& to, double& days,
                  QString& error) {
    // The range is half-open, so an event that woke exactly at midnight belongs to the new day
    // only.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + SavedDaysSum() +
                  QStringLiteral(" FROM PWREVENTS WHERE Completed = 1 "
                                 "AND WakeDateTime >= ? AND WakeDateTime < ?"));
    query.addBindValue(from);
    query.addBindValue(to);
    if (!query.exec()) {
        error = query.lastError().text();
        return false;
    }
    // A missing row or a null sum gives 0 days, so a range without events is not an error.
    days = query.next() && !query.value(0).isNull() ? query.value(0).toDouble() : 0.0;
    return true;
}

} // namespace

TDashFigures ReadDashFigures(const TConnectionParams& params, TDateTime now) {
    TDashFigures figures;
    figures.Now = now;
    const QDateTime at = LocalDateTime(now);
    const QDate today = at.date();
    DbConnection connection(params);
    QString error;
    // Every query runs in this one transaction, and each failure goes through connection.Fail, so
    // LastError holds the first error when ok is false.
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery pcs(db);
        pcs.setForwardOnly(true);
        if (!pcs.exec(QStringLiteral("SELECT COUNT(*) FROM COMPUTERS")) || !pcs.next()) {
            return connection.Fail(pcs.lastError());
        }
        figures.PCs = pcs.value(0).toInt();
        // Each PC's newest event that went down by now and has not woken yet.
        QSqlQuery down(db);
        down.setForwardOnly(true);
        // A down event counts only if no later event of the same PC went down by now; at is bound
        // twice because the text has two placeholders.
        down.prepare(QStringLiteral(
            "SELECT e.ActionType FROM PWREVENTS e WHERE e.Completed = 0 AND e.SleepDateTime <= ? "
            "AND NOT EXISTS (SELECT 1 FROM PWREVENTS n WHERE n.ComputerID = e.ComputerID "
            "AND n.SleepDateTime > e.SleepDateTime AND n.SleepDateTime <= ?)"));
        down.addBindValue(at);
        down.addBindValue(at);
        if (!down.exec()) {
            return connection.Fail(down.lastError());
        }
        while (down.next()) {
            const int type = down.value(0).toInt();
            // Types 1 and 4 count as asleep, types 3 and 7 are counted as neither, and every other
            // type counts as off.
            if (type == 1 || type == 4) {
                ++figures.Asleep;
            } else if (type != 3 && type != 7) {
                ++figures.Off;
            }
        }
        const QDateTime midnight(today, QTime(0, 0));
        const QDateTime tomorrow = midnight.addDays(1);
        // dayOfWeek runs from 1 on Monday to 7 on Sunday, so on a Thursday addDays(-3) gives that
        // Monday.
        const QDateTime monday = midnight.addDays(1 - today.dayOfWeek());
        const QDateTime new_year(QDate(today.year(), 1, 1), QTime(0, 0));
        // All ranges end at tomorrow's midnight. If today is a Thursday and the year's second day,
        // monday falls in the old year, so the last clause also sums the Monday and Tuesday before
        // new_year into DaysWeekLastYear.
        if (!SavedBetween(db, midnight, tomorrow, figures.DaysToday, error) ||
            !SavedBetween(db, monday, tomorrow, figures.DaysWeek, error) ||
            !SavedBetween(db, new_year, tomorrow, figures.DaysYear, error) ||
            (monday < new_year &&
             !SavedBetween(db, monday, new_year, figures.DaysWeekLastYear, error))) {
            return connection.Fail(error);
        }
        // The chart covers today and the 29 days before it, 30 days in all: an event that woke
        // today lands at index 29.
        figures.FirstChartDay = today.addDays(-29);
        QSqlQuery chart(db);
        chart.setForwardOnly(true);
        chart.prepare(
            QStringLiteral("SELECT CAST(WakeDateTime AS DATE), ") + SavedDaysSum() +
            QStringLiteral(" FROM PWREVENTS "
                           "WHERE Completed = 1 AND WakeDateTime >= ? AND WakeDateTime < ? "
                           "GROUP BY CAST(WakeDateTime AS DATE)"));
        chart.addBindValue(QDateTime(figures.FirstChartDay, QTime(0, 0)));
        chart.addBindValue(tomorrow);
        if (!chart.exec()) {
            return connection.Fail(chart.lastError());
        }
        while (chart.next()) {
            const qint64 index = figures.FirstChartDay.daysTo(chart.value(0).toDate());
            // Dates outside the 30 slots are skipped, and += adds rows that fall on the same
            // index.
            if (index >= 0 && index < 30) {
                figures.Last30Days[static_cast<std::size_t>(index)] += chart.value(1).toDouble();
            }
        }
        return true;
    });
    // The query error is thrown only after InTransaction has returned.
    if (!ok) {
        throw StoreError(connection.LastError());
    }
    return figures;
}

TDashSaving DashSaving(const std::map<int, double>& days_by_year, const TSavingsFactors& factors,
                       const QLocale& locale) {
    double days = 0;
    // Each year's value passes through SavedDays before it is added, and the total feeds every
    // figure below.
    for (const auto& [year, part] : days_by_year) {
        days += SavedDays(part);
    }
    // The hours come from the days times 24, with one decimal: 1.5 days prints as "36.0 h" in the
    // given locale; the other three fields start as "-".
    TDashSaving saving{locale.toString(days * 24, 'f', 1) + QStringLiteral(" h"),
                       QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
    // Without usable factors only the hours are filled, and kWh, cost and kgCO2 stay "-".
    if (!factors.Usable()) {
        return saving;
    }
    const TSavedFigures saved = SavedFigures(factors.Conversions, days);
    saving.Kwh = locale.toString(static_cast<double>(saved.Kwh), 'f', 1) + QStringLiteral(" kWh");
    saving.Cost = CurrencyLocale(locale).toCurrencyString(static_cast<double>(saved.Cost));
    // Carbon is worked out year by year, so the per-year values are kept apart here rather than
    // reusing the total.
    std::map<int, double> counted;
    for (const auto& [year, part] : days_by_year) {
        counted[year] = SavedDays(part);
    }
    saving.KgCO2 =
        locale.toString(KgCO2ByYear(counted, factors.Conversions.WattagePerPC, factors.Carbon), 'f',
                        1) +
        QStringLiteral(" kgCO2");
    return saving;
}

} // namespace glx
