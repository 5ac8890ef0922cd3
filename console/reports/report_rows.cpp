/*
 * Reads the report rows from the store. Each reader connects a query object, adds a date filter
 * only for a dated period, runs the query, walks the records until Eof and copies each into a row
 * before sorting. ReadPCSchemes instead loads computers, groups and power schemes, throwing
 * StoreError as soon as one load fails, and joins them by ID. The sorts are stable, so rows that
 * compare equal keep the order the store returned them in.
 */
#include "console/reports/report_rows.h"

#include "console/data/computer_list.h"
#include "console/data/groups.h"
#include "console/data/report_queries.h"
#include "console/data/schemes_db.h"
#include "shared/model/clock.h"

#include <algorithm>

namespace glx {

namespace {

template <typename Row>
void SortByComputer(std::vector<Row>& rows) {
    // Names are compared without regard to case, and equal names fall back to ID: "pc1" with ID 7
    // and "PC1" with ID 3 put ID 3 first.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
        const int order = QString::compare(x.Computer, y.Computer, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : x.ID < y.ID;
    });
}

} // namespace

std::vector<TPCSavingsRow> ReadPCSavings(const TConnectionParams& params, TReportMode mode,
                                         const TReportPeriod& period) {
    TTimeQueryBrowser query;
    query.Connect(params);
    // An undated period (start and end both 0) adds no filter, so every stored event is read.
    if (period.Dated()) {
        query.AddDateFilter(period.Start, period.End);
    }
    // The mode's number (0 to 5) goes to the query as the report type unchanged.
    query.SetReportType(static_cast<int>(mode));
    query.Run();
    std::vector<TPCSavingsRow> rows;
    // RecordCount is used only to reserve space; the loop itself stops on Eof.
    rows.reserve(static_cast<std::size_t>(query.RecordCount()));
    for (; !query.Eof(); query.Next()) {
        rows.push_back({query.ID(), query.Computer(), query.IPAddress(), query.Dur()});
    }
    SortByComputer(rows);
    return rows;
}

std::vector<TPCListRow> ReadPowerTaskPCs(const TConnectionParams& params,
                                         const TReportPeriod& period) {
    TPCQueryBrowser query;
    query.Connect(params);
    if (period.Dated()) {
        query.AddDateFilter(period.Start, period.End);
    }
    query.Run();
    std::vector<TPCListRow> rows;
    rows.reserve(static_cast<std::size_t>(query.RecordCount()));
    for (; !query.Eof(); query.Next()) {
        rows.push_back({query.ID(), query.Computer(), query.IPAddress()});
    }
    SortByComputer(rows);
    return rows;
}

TMonthlySavings ReadMonthlySavings(const TConnectionParams& params, int year, bool power_tasks) {
    TYearlySummaryQuery query(year);
    query.Connect(params);
    // The yearly query takes report type 3 for power tasks and 2 otherwise.
    query.SetReportType(power_tasks ? 3 : 2);
    query.Run();
    // Value-initialised, so a month without records stays at 0.
    TMonthlySavings months{};
    for (; !query.Eof(); query.Next()) {
        const int month = query.MonthValue();
        // Months outside 1 to 12 are skipped; a month returned twice keeps the last total read.
        if (month >= 1 && month <= 12) {
            months[static_cast<std::size_t>(month - 1)] = query.DurTotal();
        }
    }
    return months;
}

std::vector<TPCSchemesRow> ReadPCSchemes(const TConnectionParams& params,
                                         const QString& data_folder) {
    const SystemClock clock;
    const TComputerSettings settings(clock);
    TFirebirdComputerList computers(settings, params);
    if (!computers.LoadAll()) {
        throw StoreError(computers.LastError());
    }
    TFirebirdGroupList groups(params);
    if (!groups.Load()) {
        throw StoreError(groups.LastError());
    }
    TPowerSchemesDB schemes(params, data_folder);
    if (!schemes.LoadAll()) {
        throw StoreError(schemes.LastError());
    }
    const QString none = QStringLiteral("None");
    std::vector<TPCSchemesRow> rows;
    rows.reserve(computers.Count());
    for (std::size_t i = 0; i < computers.Count(); ++i) {
        const TComputer& pc = *computers.Item(i);
        TPCSchemesRow row;
        row.Computer = pc.ComputerName();
        const TGroupInfo* group = groups.FindByID(pc.GroupID());
        row.Group = group != nullptr ? group->GroupName() : none;
        // Day 1 fills index 0. An ID of -1, or one the scheme store does not hold, gives "None".
        for (int day = 1; day <= 7; ++day) {
            const std::int32_t id = pc.DaySchemeID(day);
            const TPowerScheme* scheme = id != -1 ? schemes.FindByID(id) : nullptr;
            row.Schemes[static_cast<std::size_t>(day - 1)] =
                scheme != nullptr ? QString::fromStdString(scheme->Name()) : none;
        }
        rows.push_back(std::move(row));
    }
    // Orders by group name, then by computer name, both without regard to case.
    std::stable_sort(rows.begin(), rows.end(), [](const TPCSchemesRow& x, const TPCSchemesRow& y) {
        const int group = QString::compare(x.Group, y.Group, Qt::CaseInsensitive);
        return group != 0 ? group < 0
                          : QString::compare(x.Computer, y.Computer, Qt::CaseInsensitive) < 0;
    });
    return rows;
}

double TotalDays(const std::vector<TPCSavingsRow>& rows) {
    // An empty list sums to 0.
    double total = 0;
    for (const TPCSavingsRow& row : rows) {
        total += row.Days;
    }
    return total;
}

} // namespace glx
