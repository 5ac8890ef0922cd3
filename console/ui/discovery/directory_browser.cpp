/*
 * Shows a directory tree that reads each container's children on demand on background threads, and
 * a dialog for picking one node's path. Each tree item stores a pointer to a DirectoryNode owned
 * through root_ and the children vectors, and expanding_ maps the path of each container being
 * read to its item. StartRead starts a detached thread that enumerates the container and posts
 * each accepted child, then a completion, back to the GUI thread through a Shared block. SetActive
 * sets that block's stop flag and clears its tree pointer, so late posts do nothing.
 * DirectoryBrowserWindow activates the tree when it is shown and returns the chosen node's path.
 */
#include "console/ui/discovery/directory_browser.h"

#include "console/discovery/net_scan.h"
#include "console/engine/console_settings.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>
#include <thread>

namespace glx::ui {

namespace {

// The marker child shown while a node's children are read.
constexpr int kMarkerRole = Qt::UserRole + 1;
// Holds the item's DirectoryNode pointer, stored as a quintptr.
constexpr int kNodeRole = Qt::UserRole + 2;

// The object images, drawn here: one colour and shape per kind.
QIcon DrawImage(int index) {
    // Index 3 has no case of its own and draws the default folder, as unknown indexes do.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    auto folder = [&p](const QColor& colour) {
        QPainterPath path;
        path.moveTo(3, 9);
        path.lineTo(12, 9);
        path.lineTo(15, 12);
        path.lineTo(29, 12);
        path.lineTo(29, 27);
        path.lineTo(3, 27);
        path.closeSubpath();
        p.setBrush(colour);
        p.drawPath(path);
    };
    // Draws a circular head at (x, y) with a rounded body below it.
    auto head = [&p](double x, double y, double size, const QColor& colour) {
        p.setBrush(colour);
        p.drawEllipse(QRectF(x - size / 2, y, size, size));
        p.drawRoundedRect(QRectF(x - size * 0.9, y + size + 1, size * 1.8, size * 1.1), 4, 4);
    };
    switch (index) {
    case 0: // the directory's top: a globe
        p.setBrush(QColor(120, 170, 230));
        p.drawEllipse(QRectF(4, 4, 24, 24));
        p.drawEllipse(QRectF(11, 4, 10, 24));
        p.drawLine(QPointF(4, 16), QPointF(28, 16));
        break;
    case 1: // organisational unit: a folder with a badge
        folder(QColor(240, 200, 90));
        p.setBrush(QColor(70, 130, 200));
        p.drawEllipse(QRectF(17, 16, 9, 9));
        break;
    case 2: // domain: three linked boxes
        p.setBrush(QColor(90, 160, 110));
        p.drawLine(QPointF(16, 10), QPointF(8, 22));
        p.drawLine(QPointF(16, 10), QPointF(24, 22));
        p.drawRect(QRectF(11, 3, 10, 8));
        p.drawRect(QRectF(3, 21, 10, 8));
        p.drawRect(QRectF(19, 21, 10, 8));
        break;
    case 4: // computer: a screen on a stand
        p.setBrush(QColor(200, 215, 235));
        p.drawRoundedRect(QRectF(3, 4, 26, 18), 2, 2);
        p.setBrush(QColor(110, 110, 110));
        p.drawRect(QRectF(12, 22, 8, 3));
        p.drawRect(QRectF(8, 25, 16, 3));
        break;
    case 5: // group: two people
        head(11, 5, 8, QColor(150, 120, 200));
        head(21, 9, 8, QColor(110, 160, 220));
        break;
    case 6: // user: one person
        head(16, 4, 10, QColor(110, 160, 220));
        break;
    case 7: // printer
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9, 3, 14, 10));
        p.setBrush(QColor(150, 150, 150));
        p.drawRoundedRect(QRectF(3, 12, 26, 11), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9, 20, 14, 9));
        break;
    case 8: // service: a cog
        p.setBrush(QColor(160, 160, 170));
        // Eight teeth at 45-degree steps around the centre (16, 16).
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(16, 16);
            p.rotate(45.0 * i);
            p.drawRect(QRectF(-2.5, -14, 5, 6));
            p.restore();
        }
        p.drawEllipse(QRectF(6, 6, 20, 20));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(12, 12, 8, 8));
        break;
    default: // container
        folder(QColor(240, 200, 90));
        break;
    }
    return QIcon(pixmap);
}

} // namespace

TDirectoryOptions DirectoryOptionsOf(const TConsoleSettings& settings) {
    return TScanSettings::From(settings).directory;
}

int DirectoryImageIndex(std::string_view object_class, std::string_view display_name) {
    // The class is compared in lower case. Namespaces get 0 only when the display name is exactly
    // "LDAP:", and unknown classes get 3. Every result lies in 0 to 8, matching the nine images
    // the tree makes.
    const std::string kind = AsciiLower(object_class);
    if (kind == "namespace") {
        return display_name == "LDAP:" ? 0 : 3;
    }
    if (kind == "organizationalunit") {
        return 1;
    }
    if (kind == "domaindns" || kind == "domain") {
        return 2;
    }
    if (kind == "computer") {
        return 4;
    }
    if (kind == "group") {
        return 5;
    }
    if (kind == "user") {
        return 6;
    }
    if (kind == "printer" || kind == "printqueue") {
        return 7;
    }
    if (kind == "service") {
        return 8;
    }
    return 3;
}

// --- DirectoryTree ----------------------------------------------------------------------------

// What the reading threads share with the tree: the tree while it is there (cleared under the
// lock when it goes or is reset) and the stop flag they look at before each child.
struct DirectoryTree::Shared {
    std::mutex mutex;
    // The QPointer also becomes null if the widget is destroyed.
    QPointer<DirectoryTree> tree;
    std::atomic<bool> stop{false};
};

DirectoryTree::DirectoryTree(TDirectoryOptions options, QWidget* parent)
    : QTreeWidget(parent), options_(std::move(options)) {
    setColumnCount(1);
    setHeaderLabels({tr("Active Directory")});
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(true);
    for (int i = 0; i < 9; ++i) {
        images_.push_back(DrawImage(i));
    }
    busy_ = QIcon(QStringLiteral(":/icons/busy.svg"));
    // Expanding an item is what starts reading its children.
    connect(this, &QTreeWidget::itemExpanded, this, &DirectoryTree::OnExpanded);
}

DirectoryTree::~DirectoryTree() {
    // Stops the reads and detaches them from this tree before the widget goes, so their queued
    // calls find a null tree.
    SetActive(false);
}

bool DirectoryTree::SetRootPath(const QString& path) {
    if (active_) {
        return false; // deactivate before setting the root path
    }
    // A blank path means "LDAP:". The new path takes effect at the next activation.
    root_path_ = path.trimmed().isEmpty() ? QStringLiteral("LDAP:") : path.trimmed();
    return true;
}

// Any change, in either direction, tears everything down first. Activating then makes a fresh
// Shared, so older threads, which hold the old block, can never reach the new tree.
void DirectoryTree::SetActive(bool active) {
    if (active == active_) {
        return;
    }
    active_ = active;
    // Every running read is stopped and forgotten; its thread ends by itself.
    if (shared_) {
        shared_->stop = true;
        // Setting the tree to null under the lock means a post either finished queuing before this
        // point or sees null. Calls already queued check the pointer again when they run and find
        // it null.
        std::lock_guard lock(shared_->mutex);
        shared_->tree = nullptr;
    }
    shared_.reset();
    expanding_.clear();
    // The items are deleted before the nodes they point into.
    clear();
    root_.reset();
    reads_started_ = 0;
    last_error_.clear();
    if (!active) {
        return;
    }
    shared_ = std::make_shared<Shared>();
    shared_->tree = this;
    root_ = std::make_unique<DirectoryNode>();
    root_->object.path = root_path_.toStdString();
    root_->object.name = root_->object.path;
    // The root's children are added under the invisible root item, so they appear at the top
    // level.
    StartRead(root_.get(), invisibleRootItem());
}

DirectoryNode* DirectoryTree::NodeOf(const QTreeWidgetItem* item) const {
    // Null items and "Checking..." markers give null.
    if (!item || item->data(0, kMarkerRole).toBool()) {
        return nullptr;
    }
    return reinterpret_cast<DirectoryNode*>(item->data(0, kNodeRole).value<quintptr>());
}

QIcon DirectoryTree::ImageOf(const DirectoryNode& node, bool top_level) const {
    const std::string name = DisplayName(node.object.name, node.object.path, top_level);
    return images_[static_cast<std::size_t>(DirectoryImageIndex(node.object.object_class, name))];
}

QTreeWidgetItem* DirectoryTree::AddItem(QTreeWidgetItem* parent, DirectoryNode* node,
                                        bool top_level) {
    auto* item = new QTreeWidgetItem(parent);
    const std::string name = DisplayName(node->object.name, node->object.path, top_level);
    item->setText(0, QString::fromStdString(name));
    item->setToolTip(0, QString::fromStdString(node->object.path));
    item->setIcon(0, ImageOf(*node, top_level));
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    // Before any read, only the object class decides whether the expand button shows.
    const bool expandable = HasChildren(settings_, node->object.object_class, false, 0);
    item->setChildIndicatorPolicy(expandable ? QTreeWidgetItem::ShowIndicator
                                             : QTreeWidgetItem::DontShowIndicator);
    return item;
}

void DirectoryTree::OnExpanded(QTreeWidgetItem* item) {
    DirectoryNode* node = NodeOf(item);
    // A node that was read before keeps its children, even if the read failed.
    if (!node || node->enumerated) {
        return; // read before: its children are there
    }
    if (node->enumerating) {
        return; // the read runs: the marker shows it
    }
    // A class that cannot have children is collapsed again at once.
    if (!HasChildren(settings_, node->object.object_class, false, 0)) {
        collapseItem(item);
        return;
    }
    StartRead(node, item);
}

void DirectoryTree::StartRead(DirectoryNode* node, QTreeWidgetItem* item) {
    // The guard stops a second read of the same node, and a null shared_ means the tree is
    // inactive.
    if (node->enumerated || node->enumerating || !shared_) {
        return;
    }
    node->enumerating = true;
    ++reads_started_;
    const QString path = QString::fromStdString(node->object.path);
    expanding_[path] = item;
    // The marker child gives the item something to show while it is read; OnReadComplete removes
    // it.
    auto* marker = new QTreeWidgetItem(item);
    marker->setText(0, tr("Checking..."));
    marker->setData(0, kMarkerRole, true);
    if (item != invisibleRootItem()) {
        item->setIcon(0, busy_);
    }
    // The read runs on a thread of its own with a copy of everything it needs; it hands each
    // accepted child to this thread and never waits for it.
    std::thread([shared = shared_, options = options_, settings = settings_,
                 path = node->object.path] {
        // The directory object is built inside the thread from the copied options, so it touches
        // nothing on the GUI side.
        TDirectory directory(options);
        const auto post = [&shared](auto&& call) {
            // The lock is held while queuing, so SetActive cannot clear the tree between the check
            // and the queue. The queued call checks again because the tree may be cleared before
            // it runs.
            std::lock_guard lock(shared->mutex);
            if (DirectoryTree* tree = shared->tree) {
                QMetaObject::invokeMethod(tree, std::move(call), Qt::QueuedConnection);
            }
        };
        const QString parent_path = QString::fromStdString(path);
        const bool ok = directory.EnumerateContainer(path, [&](const TDirectoryObject& child) {
            // Returning false ends the enumeration, so a stopped read quits before the next child.
            if (shared->stop) {
                return false;
            }
            // Children are filtered on the thread, so rejected ones never reach the GUI.
            if (AcceptChild(settings, child)) {
                post([shared, parent_path, child] {
                    if (DirectoryTree* tree = shared->tree) {
                        tree->OnChildAdded(parent_path, child);
                    }
                });
            }
            return true;
        });
        // The error text is empty on success.
        const QString error = ok ? QString() : QString::fromStdString(directory.LastErrorText());
        post([shared, parent_path, error] {
            if (DirectoryTree* tree = shared->tree) {
                tree->OnReadComplete(parent_path, error);
            }
        });
    }).detach();
}

void DirectoryTree::OnChildAdded(const QString& parent_path, const TDirectoryObject& child) {
    const auto it = expanding_.find(parent_path);
    // A path missing from expanding_ means its read was reset or already completed.
    if (it == expanding_.end()) {
        return; // forgotten meanwhile
    }
    QTreeWidgetItem* parent_item = it->second;
    const bool top_level = parent_item == invisibleRootItem();
    DirectoryNode* parent = top_level ? root_.get() : NodeOf(parent_item);
    if (!parent) {
        return;
    }
    auto node = std::make_unique<DirectoryNode>();
    node->object = child;
    node->parent = parent;
    DirectoryNode* added = node.get();
    // The node is owned by its parent's children vector through unique_ptr, so the raw pointer in
    // the item stays valid as the vector grows.
    parent->children.push_back(std::move(node));
    QTreeWidgetItem* item = AddItem(parent_item, added, top_level);
    emit nodeAdded(item, item->text(0), ObjectKind(child.object_class) == 2);
}

void DirectoryTree::OnReadComplete(const QString& path, const QString& error) {
    const auto it = expanding_.find(path);
    if (it == expanding_.end()) {
        return;
    }
    QTreeWidgetItem* item = it->second;
    expanding_.erase(it);
    // Runs backwards so that taking a child does not shift the indexes still to be checked.
    for (int i = item->childCount() - 1; i >= 0; --i) {
        if (item->child(i)->data(0, kMarkerRole).toBool()) {
            delete item->takeChild(i);
        }
    }
    const bool top_level = item == invisibleRootItem();
    DirectoryNode* node = top_level ? root_.get() : NodeOf(item);
    if (!node) {
        return;
    }
    node->enumerating = false;
    // Marked as read even after an error, so expanding it again does not start another read.
    node->enumerated = true;
    if (!error.isEmpty()) {
        last_error_ = error;
        emit readFailed(error);
    }
    if (!top_level) {
        // A top-level QTreeWidgetItem has a null parent, so its image is looked up with top_level
        // true.
        item->setIcon(0, ImageOf(*node, item->parent() == nullptr));
        // A container without visible children loses its expand button.
        item->setChildIndicatorPolicy(
            HasChildren(settings_, node->object.object_class, true, node->children.size())
                ? QTreeWidgetItem::ShowIndicator
                : QTreeWidgetItem::DontShowIndicator);
        if (item->childCount() > 0) {
            expandItem(item);
        }
    }
    // Emitted for the root and for failed reads too.
    emit enumerationComplete(item);
}

// --- DirectoryBrowserWindow -------------------------------------------------------------------

DirectoryBrowserWindow::DirectoryBrowserWindow(TDirectoryOptions options, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Browse Active Directory"));
    setObjectName(QStringLiteral("ADBrowserForm"));
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(tr("Active Directory"), this);
    auto* box_layout = new QVBoxLayout(box);
    tree_ = new DirectoryTree(std::move(options), box);
    tree_->setMinimumSize(380, 320);
    box_layout->addWidget(tree_);
    layout->addWidget(box, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton(tr("OK"), this);
    ok_->setEnabled(false);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    status_ = new QLabel(status);
    status_->setObjectName(QStringLiteral("browserStatus"));
    status->addWidget(status_, 1);
    layout->addWidget(status);

    // OK is enabled only for a real node, never for a marker.
    connect(tree_, &QTreeWidget::itemSelectionChanged, this,
            [this] { ok_->setEnabled(SelectedNode() != nullptr); });
    connect(tree_, &DirectoryTree::readFailed, this,
            [this](const QString& error) { status_->setText(error); });
    connect(tree_, &DirectoryTree::enumerationComplete, this, [this](QTreeWidgetItem*) {
        // Runs only while no error is recorded, so an error message stays in the status bar.
        if (tree_->LastError().isEmpty()) {
            status_->setText(tree_->Busy() ? tr("Reading the directory...") : QString());
        }
    });
    connect(ok_, &QPushButton::clicked, this, &DirectoryBrowserWindow::Choose);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DirectoryBrowserWindow::SetRootPath(const QString& path) {
    // A blank path is ignored and the earlier preset stays.
    if (!path.trimmed().isEmpty()) {
        preset_ = path.trimmed();
    }
}

void DirectoryBrowserWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show, or a show while the tree is inactive, sets the root and activates;
    // later shows keep the tree as it is.
    if (tree_->Active()) {
        return;
    }
    tree_->SetRootPath(preset_);
    // Replaces the view-object set with one holding voGroups before activation starts the first
    // read.
    tree_->BrowserSettings().ViewObjects = TViewObjects{}.Add(TViewObject::voGroups);
    status_->setText(tr("Reading the directory..."));
    tree_->SetActive(true);
}

const DirectoryNode* DirectoryBrowserWindow::SelectedNode() const {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    return selected.isEmpty() ? nullptr : tree_->NodeOf(selected.first());
}

void DirectoryBrowserWindow::Choose() {
    const DirectoryNode* node = SelectedNode();
    if (!node) {
        return;
    }
    // chosen_ is set before accept, so the caller can read it once the dialog returns.
    chosen_ = QString::fromStdString(node->object.path);
    accept();
}

} // namespace glx::ui
