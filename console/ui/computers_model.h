#pragma once

#include "console/ui/presenter.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <array>
#include <unordered_map>
#include <vector>

namespace glx {
class TComputer;
class TManagerEngine;
} // namespace glx

namespace glx::ui {

// The PCs of one group as the computers list shows them: a top-level row per PC and, when its
// weekdays do not all have the same scheme, a child row per weekday. Texts are made when a cell is
// painted, from the engine's records.
class ComputersModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr char kMimeType[] = "application/x-greenlatch-pcs";

    explicit ComputersModel(TManagerEngine& engine, QObject* parent = nullptr);

    // Lists the PCs of the group (none for -1).
    void ShowGroup(qint64 group_id);
    qint64 Group() const { return group_; }
    // The PC of a row (a child row gives its PC).
    TComputer* ComputerAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const TComputer* pc) const;
    int PcCount() const { return static_cast<int>(rows_.size()); }
    TComputer* PcAt(int row) const { return rows_[static_cast<std::size_t>(row)].pc; }
    // Repaints the rows whose PC changed since the last look (and adds or drops their child rows).
    void RefreshChanged();
    // Repaints one PC's row at once, child rows included.
    void RefreshPc(const TComputer* pc);
    void AddPc(TComputer* pc);
    void RemovePcs(const std::vector<const TComputer*>& pcs);
    // Today's scheme name of a PC ("None" for none).
    QString TodaysSchemeName(const TComputer& pc) const;
    QString SchemeName(std::int32_t id, bool* found = nullptr) const;
    QString SchemeDescription(std::int32_t id) const;
    SortKey KeyAt(int row) const;
    StatusResult StatusOf(const TComputer& pc) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    // What decides a row's look; a row is repainted when it differs from the last look.
    struct Look {
        int connect_state = 0;
        int activity = 0;
        bool update_reqd = false;
        bool is_installed = false;
        QString status_text;
        QString ip;
        double connected = 0;
        double discovered = 0;
        std::array<std::int32_t, 7> days{};
        int client_status = 0;
        bool older = false;
        int admin_share = 255;
        int responding = 255;
        bool operator==(const Look&) const = default;
    };
    struct Row {
        TComputer* pc = nullptr;
        Look look;
        bool children = false;
    };
    Look LookOf(TComputer& pc) const;
    void ReindexFrom(std::size_t first);
    void UpdateRow(int row, bool force);

    TManagerEngine& engine_;
    qint64 group_ = -1;
    std::vector<Row> rows_;
    std::unordered_map<const TComputer*, int> row_of_;
    QIcon pc_icon_;
    QIcon busy_icon_;
    QIcon warning_icon_;
};

// The computers list's sort rules: top-level rows by the sorted column, child rows by weekday.
class ComputersSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace glx::ui
