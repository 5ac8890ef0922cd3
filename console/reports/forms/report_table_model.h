#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <functional>
#include <vector>

namespace glx {

// The rows of a report list: fixed texts per column, the saved days and a sort number (month),
// with the column texts that are computed when a cell is shown (cost, carbon, durations).
class TReportTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class SortKind { Text, Days, Number };
    struct Row {
        QStringList Texts;
        double Days = 0;
        double KgCO2 = -1; // the row's own carbon figure where factors differ by year; -1 none
        int Number = 0;
    };
    struct Column {
        QString Title;
        std::function<QString(const Row&)> Text;
        SortKind Sort = SortKind::Text;
    };
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit TReportTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void SetColumns(std::vector<Column> columns);
    void SetRows(std::vector<Row> rows);
    const std::vector<Row>& Rows() const { return rows_; }
    const std::vector<Column>& Columns() const { return columns_; }
    SortKind SortKindOf(int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Column> columns_;
    std::vector<Row> rows_;
};

// Sorts by the model's sort key: text without regard to case, saved days by their difference in
// whole days, numbers as numbers; rows with equal keys stay in the model's order.
class TReportSortProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace glx
