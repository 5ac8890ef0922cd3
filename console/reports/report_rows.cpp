#include "console/reports/report_rows.h"

#include "console/data/report_queries.h"

#include <algorithm>

namespace glx {

namespace {

template <typename Row>
void SortByComputer(std::vector<Row>& rows) {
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
    if (period.Dated()) {
        query.AddDateFilter(period.Start, period.End);
    }
    query.SetReportType(static_cast<int>(mode));
    query.Run();
    std::vector<TPCSavingsRow> rows;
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
    query.SetReportType(power_tasks ? 3 : 2);
    query.Run();
    TMonthlySavings months{};
    for (; !query.Eof(); query.Next()) {
        const int month = query.MonthValue();
        if (month >= 1 && month <= 12) {
            months[static_cast<std::size_t>(month - 1)] = query.DurTotal();
        }
    }
    return months;
}

double TotalDays(const std::vector<TPCSavingsRow>& rows) {
    double total = 0;
    for (const TPCSavingsRow& row : rows) {
        total += row.Days;
    }
    return total;
}

} // namespace glx
