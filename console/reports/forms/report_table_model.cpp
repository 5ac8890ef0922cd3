/*
 * Holds a report list's rows and columns for Qt views and sorts them through a proxy. Each column
 * has a title, a function that turns a row into the cell's text, and a sort kind. data answers
 * DisplayRole with that text, and SortRole with the row's Days or Number or the same text,
 * depending on the kind. TReportSortProxy reads SortRole from its source and compares according to
 * the column's kind. SetColumns and SetRows reset the whole model, so attached views re-read
 * everything.
 */
#include "console/reports/forms/report_table_model.h"

#include "console/reports/forms/report_rules.h"

namespace glx {

bool TReportSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The proxy relies on its source model being a TReportTableModel.
    auto* model = static_cast<const TReportTableModel*>(sourceModel());
    const QVariant a = model->data(left, TReportTableModel::SortRole);
    const QVariant b = model->data(right, TReportTableModel::SortRole);
    int order = 0;
    // Both indices belong to the sorted column, so the kind is taken from the left one.
    switch (model->SortKindOf(left.column())) {
    case TReportTableModel::SortKind::Days:
        order = CompareSavedDays(a.toDouble(), b.toDouble());
        break;
    case TReportTableModel::SortKind::Number:
        // Compared as ints, matching the type of Row::Number.
        order = a.toInt() < b.toInt() ? -1 : a.toInt() > b.toInt() ? 1 : 0;
        break;
    case TReportTableModel::SortKind::Text:
        order = a.toString().compare(b.toString(), Qt::CaseInsensitive);
        break;
    }
    // Equal keys keep the order the rows were read in (by PC name within a group), whatever the
    // list was sorted by before.
    return order != 0 ? order < 0 : left.row() < right.row();
}

void TReportTableModel::SetColumns(std::vector<Column> columns) {
    // A full reset, rather than row inserts, makes the views and the proxy drop their state and
    // sort again.
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void TReportTableModel::SetRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

TReportTableModel::SortKind TReportTableModel::SortKindOf(int column) const {
    // A column outside the list falls back to Text instead of indexing past the vector.
    return column >= 0 && column < static_cast<int>(columns_.size())
               ? columns_[static_cast<std::size_t>(column)].Sort
               : SortKind::Text;
}

int TReportTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TReportTableModel::data(const QModelIndex& index, int role) const {
    // isValid already rules out negative rows and columns, so only the upper bounds are checked.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
        index.column() >= static_cast<int>(columns_.size())) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const Column& column = columns_[static_cast<std::size_t>(index.column())];
    if (role == Qt::DisplayRole) {
        return column.Text(row);
    }
    if (role == SortRole) {
        switch (column.Sort) {
        case SortKind::Days:
            return row.Days;
        case SortKind::Number:
            return row.Number;
        case SortKind::Text:
            // Text columns sort by the shown text, which is computed again for each comparison.
            return column.Text(row);
        }
    }
    return {};
}

QVariant TReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal titles are given; vertical headers and other roles get an empty value.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(columns_.size())) {
        return columns_[static_cast<std::size_t>(section)].Title;
    }
    return {};
}

} // namespace glx
