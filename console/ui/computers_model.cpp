/*
 * Lists one group's PCs as a two-level Qt item model read from the engine's computer list. Each
 * top-level row holds a PC pointer and a cached Look snapshot, and a PC whose weekdays use
 * different schemes gets seven child rows, one per weekday. rows_ keeps the row order and row_of_
 * maps each PC back to its row; ShowGroup, AddPc and RemovePcs change both together inside the
 * matching begin/end model calls. Child indexes carry their PC in the internal pointer and
 * top-level indexes carry null, which is how index, parent, data and flags tell the two levels
 * apart. RefreshChanged compares fresh looks with the cached ones and signals only the columns
 * that changed, and ComputersSortProxy sorts top-level rows by KeyAt.
 */
#include "console/ui/computers_model.h"

#include "console/engine/manager_engine.h"

#include <QMimeData>
#include <algorithm>
#include <mutex>
#include <set>

namespace glx::ui {

ComputersModel::ComputersModel(TManagerEngine& engine, QObject* parent)
    : QAbstractItemModel(parent), engine_(engine), pc_icon_(QStringLiteral(":/icons/pc.svg")),
      busy_icon_(QStringLiteral(":/icons/busy.svg")),
      warning_icon_(QStringLiteral(":/icons/warning.svg")) {}

// Gathers every value that can change how a row is painted, the engine's remote-info flags
// included, so that comparing two looks with == decides whether a repaint is needed. days[0] holds
// day 1, and day n goes to index n - 1.
ComputersModel::Look ComputersModel::LookOf(TComputer& pc) const {
    Look look;
    look.connect_state = pc.ConnectState();
    look.activity = pc.Activity();
    look.update_reqd = pc.UpdateReqd();
    look.is_installed = pc.IsInstalled();
    look.status_text = pc.StatusText();
    look.ip = pc.IPAddress();
    look.connected = pc.Connected();
    look.discovered = pc.Discovered();
    for (int day = 1; day <= 7; ++day) {
        look.days[static_cast<std::size_t>(day - 1)] = pc.DaySchemeID(day);
    }
    look.client_status = pc.ClientFacts().ServiceStatus;
    look.older = pc.ClientFacts().OlderClient;
    // RemoteInfo takes a non-const TComputer, which is why LookOf takes a non-const reference.
    const TRemotePCInfo& info = engine_.RemoteInfo(pc);
    look.admin_share = info.AdminShareOpen;
    look.responding = info.Responding;
    return look;
}

// Resets the whole model. The PC pointers are taken from the engine's list and kept across calls.
void ComputersModel::ShowGroup(qint64 group_id) {
    beginResetModel();
    group_ = group_id;
    rows_.clear();
    row_of_.clear();
    // A group id of -1 leaves the model empty.
    if (group_id != -1) {
        TFirebirdComputerList& computers = engine_.Computers();
        for (std::size_t i = 0; i < computers.Count(); ++i) {
            TComputer* pc = computers.Item(i);
            // The children flag is set when the row is created, so rowCount reports the seven
            // weekday rows as soon as the reset ends.
            if (pc->GroupID() == group_id) {
                rows_.push_back({pc, LookOf(*pc), !pc->SameSchemeAllWeek()});
            }
        }
    }
    // Rebuilds row_of_ for every row, since it was cleared above.
    ReindexFrom(0);
    endResetModel();
}

// After an erase, only rows at or after first have moved, so only their row_of_ entries are
// rewritten. The entries of erased PCs must already be gone.
void ComputersModel::ReindexFrom(std::size_t first) {
    for (std::size_t i = first; i < rows_.size(); ++i) {
        row_of_[rows_[i].pc] = static_cast<int>(i);
    }
}

// For a child index the internal pointer is the PC itself. A top-level index is looked up in rows_
// by its row, and a row past the end gives null.
TComputer* ComputersModel::ComputerAt(const QModelIndex& index) const {
    if (!index.isValid()) {
        return nullptr;
    }
    if (index.internalPointer()) {
        return static_cast<TComputer*>(index.internalPointer());
    }
    return index.row() < PcCount() ? rows_[static_cast<std::size_t>(index.row())].pc : nullptr;
}

// Returns the column-0 top-level index of a listed PC, or an invalid index for a PC that is not
// shown.
QModelIndex ComputersModel::IndexOf(const TComputer* pc) const {
    const auto it = row_of_.find(pc);
    return it == row_of_.end() ? QModelIndex() : index(it->second, 0);
}

// When force is set, the equality check is skipped and every column is signalled, from kComputer
// to the last.
void ComputersModel::UpdateRow(int row, bool force) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    const Look look = LookOf(*r.pc);
    if (!force && look == r.look) {
        return;
    }
    // Only the columns that changed are told: a sorted list re-sorts a row only when its sort
    // column is among them, and the Computer column shows nothing a look holds.
    int first = kComputer;
    int last = kColumnCount - 1;
    if (!force) {
        const Look& old = r.look;
        // Positions in this array are column numbers, read as changed[column] by the loop below. A
        // change of days marks both the scheme column and the status column.
        const bool changed[kColumnCount] = {
            false, look.ip != old.ip, look.days != old.days,
            look.connected != old.connected || look.discovered != old.discovered ||
                look.is_installed != old.is_installed,
            look.connect_state != old.connect_state || look.activity != old.activity ||
                look.update_reqd != old.update_reqd || look.is_installed != old.is_installed ||
                look.status_text != old.status_text || look.client_status != old.client_status ||
                look.older != old.older || look.admin_share != old.admin_share ||
                look.responding != old.responding || look.days != old.days};
        // Starts with an empty span so that the loop widens it. For example, if only ip and
        // status_text changed, first becomes 1 and last becomes 4, and the unchanged columns
        // between them are signalled too.
        first = kColumnCount;
        last = -1;
        for (int column = 0; column < kColumnCount; ++column) {
            if (changed[column]) {
                first = std::min(first, column);
                last = std::max(last, column);
            }
        }
    }
    // Stored before any signal so that the next RefreshChanged compares against what is shown now.
    r.look = look;
    const QModelIndex top = index(row, 0);
    const bool children = !r.pc->SameSchemeAllWeek();
    // The child rows appear or vanish when the week switches between one scheme and several.
    // r.children is flipped between begin and end because rowCount reads it.
    if (children != r.children) {
        if (r.children) {
            beginRemoveRows(top, 0, 6);
            r.children = false;
            endRemoveRows();
        } else {
            beginInsertRows(top, 0, 6);
            r.children = true;
            endInsertRows();
        }
    } else if (r.children) {
        // When the child rows stay, all seven of their cells are signalled, since any day's scheme
        // text may have changed.
        emit dataChanged(index(0, 0, top), index(6, kColumnCount - 1, top));
    }
    if (first <= last) {
        emit dataChanged(index(row, first), index(row, last));
    }
}

// Polls every row. A row whose look is unchanged costs one LookOf call and emits nothing.
void ComputersModel::RefreshChanged() {
    for (int row = 0; row < PcCount(); ++row) {
        UpdateRow(row, false);
    }
}

// PCs that are not listed are ignored. Forcing signals every column and all child rows even when
// the look matches.
void ComputersModel::RefreshPc(const TComputer* pc) {
    const auto it = row_of_.find(pc);
    if (it != row_of_.end()) {
        UpdateRow(it->second, true);
    }
}

// A PC that is already listed or belongs to another group is ignored. The PC is appended at the
// end, so the row_of_ entries of existing rows stay valid.
void ComputersModel::AddPc(TComputer* pc) {
    if (row_of_.count(pc) || pc->GroupID() != group_) {
        return;
    }
    const int row = PcCount();
    beginInsertRows({}, row, row);
    rows_.push_back({pc, LookOf(*pc), !pc->SameSchemeAllWeek()});
    row_of_[pc] = row;
    endInsertRows();
}

// Unknown PCs are skipped, and duplicates collapse in the set. The set runs in descending order,
// so removing a higher run never shifts the row numbers still waiting in it.
void ComputersModel::RemovePcs(const std::vector<const TComputer*>& pcs) {
    std::set<int, std::greater<>> doomed;
    for (const TComputer* pc : pcs) {
        const auto it = row_of_.find(pc);
        if (it != row_of_.end()) {
            doomed.insert(it->second);
        }
    }
    if (doomed.empty()) {
        return;
    }
    // Whole runs of neighbouring rows go in one step.
    auto it = doomed.begin();
    while (it != doomed.end()) {
        const int last = *it;
        int first = last;
        ++it;
        while (it != doomed.end() && *it == first - 1) {
            first = *it;
            ++it;
        }
        beginRemoveRows({}, first, last);
        for (int row = first; row <= last; ++row) {
            row_of_.erase(rows_[static_cast<std::size_t>(row)].pc);
        }
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        // Rows after the run moved down by its length, so their indexes are rewritten before
        // endRemoveRows lets the views read again.
        ReindexFrom(static_cast<std::size_t>(first));
        endRemoveRows();
    }
}

// An id of -1 and an unknown id both give "None"; found tells them apart. The schemes are searched
// under the shared schemes lock.
QString ComputersModel::SchemeName(std::int32_t id, bool* found) const {
    if (found) {
        *found = false;
    }
    if (id == -1) {
        return tr("None");
    }
    std::shared_lock lock(engine_.SchemesLock());
    const TPowerSchemesDB& schemes = engine_.Schemes();
    for (std::size_t i = 0; i < schemes.Count(); ++i) {
        if (schemes.Items(i)->ID() == id) {
            if (found) {
                *found = true;
            }
            return QString::fromStdString(schemes.Items(i)->Name());
        }
    }
    return tr("None");
}

QString ComputersModel::SchemeDescription(std::int32_t id) const {
    std::shared_lock lock(engine_.SchemesLock());
    const TPowerSchemesDB& schemes = engine_.Schemes();
    // An id of -1 ends the loop before any comparison, so it gives an empty description, as an
    // unknown id does.
    for (std::size_t i = 0; id != -1 && i < schemes.Count(); ++i) {
        if (schemes.Items(i)->ID() == id) {
            return QString::fromStdString(schemes.Items(i)->Description());
        }
    }
    return {};
}

QString ComputersModel::TodaysSchemeName(const TComputer& pc) const {
    return SchemeName(pc.TodaysScheme());
}

StatusResult ComputersModel::StatusOf(const TComputer& pc) const {
    // RemoteInfo needs a non-const PC.
    auto& mutable_pc = const_cast<TComputer&>(pc);
    return PcStatus(FactsOf(pc, &engine_.RemoteInfo(mutable_pc)));
}

// The key is built from the PC's live values, not from the cached look. The row must be a
// top-level row within range; no bounds check is made.
SortKey ComputersModel::KeyAt(int row) const {
    const TComputer& pc = *rows_[static_cast<std::size_t>(row)].pc;
    return {pc.ComputerName(), pc.IPAddress(), TodaysSchemeName(pc), pc.Connected(),
            StatusOf(pc).text};
}

// Top-level indexes get a null internal pointer and child indexes get their PC. Child rows exist
// only under a top-level parent, for rows 0 to 6, and a child index never has children of its own.
QModelIndex ComputersModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= kColumnCount || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        return row < PcCount() ? createIndex(row, column, nullptr) : QModelIndex();
    }
    if (parent.internalPointer() || row >= 7) {
        return {};
    }
    TComputer* pc = ComputerAt(parent);
    return pc ? createIndex(row, column, pc) : QModelIndex();
}

QModelIndex ComputersModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !child.internalPointer()) {
        return {};
    }
    // The PC in the child's pointer is looked up in row_of_, so the parent index stays right after
    // rows above it are added or removed.
    return IndexOf(static_cast<const TComputer*>(child.internalPointer()));
}

int ComputersModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return PcCount();
    }
    // Only a top-level item in column 0 can have children, and it has seven when its weekdays
    // differ.
    if (parent.internalPointer() || parent.column() != 0 || parent.row() >= PcCount()) {
        return 0;
    }
    return rows_[static_cast<std::size_t>(parent.row())].children ? 7 : 0;
}

int ComputersModel::columnCount(const QModelIndex&) const {
    return kColumnCount;
}

QVariant ComputersModel::data(const QModelIndex& index, int role) const {
    TComputer* pc = ComputerAt(index);
    if (!pc) {
        return {};
    }
    // A child row shows only the scheme column: child row r is day r + 1, and it shows that day's
    // scheme name and, as its tooltip, the scheme description.
    const bool child = index.internalPointer() != nullptr;
    if (child) {
        if (index.column() == kScheme && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) {
            const int day = index.row() + 1;
            return role == Qt::DisplayRole ? DaySchemeText(day, SchemeName(pc->DaySchemeID(day)))
                                           : SchemeDescription(pc->DaySchemeID(day));
        }
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case kComputer:
            return pc->ComputerName();
        case kIPAddress:
            return pc->IPAddress();
        case kScheme:
            return TodaysSchemeName(*pc);
        case kLastConnection:
            return LastConnectedText(pc->IsInstalled(), pc->Connected(), pc->Discovered());
        case kStatus:
            return StatusOf(*pc).text;
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (index.column() == kComputer) {
            return pc_icon_;
        }
        if (index.column() == kStatus) {
            switch (StatusOf(*pc).image) {
            case StatusImage::Busy:
                return busy_icon_;
            case StatusImage::Warning:
                return warning_icon_;
            case StatusImage::None:
                return {};
            }
        }
        return {};
    case Qt::ToolTipRole:
        if (index.column() == kComputer) {
            return pc->ComputerName();
        }
        if (index.column() == kScheme) {
            bool found = false;
            // found separates a known scheme from none or an unknown id. Both of those get the
            // note that the power settings are left alone.
            SchemeName(pc->TodaysScheme(), &found);
            return found ? SchemeDescription(pc->TodaysScheme())
                         : tr("The power settings on this PC will\nnot be changed");
        }
        if (index.column() == kStatus) {
            return StatusOf(*pc).text;
        }
        return {};
    default:
        return {};
    }
}

QVariant ComputersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case kComputer:
        return tr("Computer");
    case kIPAddress:
        return tr("IP Address");
    case kScheme:
        return tr("Today's Scheme");
    case kLastConnection:
        return tr("Last Connected");
    case kStatus:
        return tr("Status");
    default:
        return {};
    }
}

// Only top-level rows can be dragged; weekday rows can only be selected.
Qt::ItemFlags ComputersModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!index.internalPointer()) {
        flags |= Qt::ItemIsDragEnabled;
    }
    return flags;
}

QStringList ComputersModel::mimeTypes() const {
    return {QString::fromLatin1(kMimeType)};
}

// Only column-0 top-level indexes are counted, so a PC whose whole row is selected appears once.
// The payload is the PCs' IDs joined by commas in Latin-1, and an empty selection gives an empty
// payload.
QMimeData* ComputersModel::mimeData(const QModelIndexList& indexes) const {
    QStringList ids;
    for (const QModelIndex& index : indexes) {
        if (index.column() == 0 && !index.internalPointer()) {
            if (const TComputer* pc = ComputerAt(index)) {
                ids << QString::number(pc->ID());
            }
        }
    }
    // Returned to the caller, which takes ownership as usual for QAbstractItemModel::mimeData.
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kMimeType), ids.join(QLatin1Char(',')).toLatin1());
    return mime;
}

bool ComputersSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (left.parent().isValid()) {
        return left.row() < right.row(); // weekdays stay Monday to Sunday
    }
    // The source model is assumed to be a ComputersModel. Each comparison builds two keys, so
    // every comparison computes StatusOf and the scheme names afresh.
    const auto* model = static_cast<const ComputersModel*>(sourceModel());
    return CompareRows(left.column(), model->KeyAt(left.row()), model->KeyAt(right.row())) < 0;
}

} // namespace glx::ui
