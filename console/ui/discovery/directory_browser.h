#pragma once

#include "console/discovery/browser_rules.h"
#include "console/discovery/directory.h"

#include <QDialog>
#include <QIcon>
#include <QTreeWidget>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace glx {
class TConsoleSettings;
}

namespace glx::ui {

// How the console binds to the directory: its domain login and password.
TDirectoryOptions DirectoryOptionsOf(const TConsoleSettings& settings);

// One object of the directory as the browser holds it.
struct DirectoryNode {
    TDirectoryObject object;
    DirectoryNode* parent = nullptr;
    std::vector<std::unique_ptr<DirectoryNode>> children; // in the directory's order
    bool enumerated = false;                              // the children are complete
    bool enumerating = false;                             // a read of the children runs
};

// The image of a directory object by its class: 0 the directory's top, 1 organisational unit,
// 2 domain, 3 container (and anything else), 4 computer, 5 group, 6 user, 7 printer, 8 service.
int DirectoryImageIndex(std::string_view object_class, std::string_view display_name);

// A tree of the directory's containers, filled lazily: the top level when it is activated, every
// other level when the user expands it. Each read runs on a thread of its own and hands the
// children over one at a time; meanwhile the node shows a "Checking..." child and the busy image.
// Objects read once are never read again until the tree is deactivated.
class DirectoryTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit DirectoryTree(TDirectoryOptions options, QWidget* parent = nullptr);
    // Stops every read; the threads end on their own without touching the tree.
    ~DirectoryTree() override;

    TADBrowserSettings& BrowserSettings() { return settings_; }
    // Only while inactive (false otherwise).
    bool SetRootPath(const QString& path);
    QString RootPath() const { return root_path_; }
    // True: reads the top level; false: empties the tree and forgets what was read.
    void SetActive(bool active);
    bool Active() const { return active_; }

    DirectoryNode* NodeOf(const QTreeWidgetItem* item) const;
    // How many reads of the directory were started since activation.
    int ReadsStarted() const { return reads_started_; }
    // Whether a read runs.
    bool Busy() const { return !expanding_.empty(); }
    // Why the last read failed (the directory's error text); empty when none did.
    QString LastError() const { return last_error_; }

signals:
    void nodeAdded(QTreeWidgetItem* item, const QString& display_name, bool is_computer);
    void enumerationComplete(QTreeWidgetItem* item);
    void readFailed(const QString& error);

private:
    struct Shared;
    void OnExpanded(QTreeWidgetItem* item);
    // Starts reading the children of `node`, shown as `item` (the invisible root for the top).
    void StartRead(DirectoryNode* node, QTreeWidgetItem* item);
    void OnChildAdded(const QString& parent_path, const TDirectoryObject& child);
    void OnReadComplete(const QString& path, const QString& error);
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, DirectoryNode* node, bool top_level);
    QIcon ImageOf(const DirectoryNode& node, bool top_level) const;

    TDirectoryOptions options_;
    TADBrowserSettings settings_;
    QString root_path_ = QStringLiteral("LDAP:");
    bool active_ = false;
    std::unique_ptr<DirectoryNode> root_;
    std::shared_ptr<Shared> shared_;
    // The items whose children are being read, by the path of their object.
    std::map<QString, QTreeWidgetItem*> expanding_;
    std::vector<QIcon> images_;
    QIcon busy_;
    int reads_started_ = 0;
    QString last_error_;
};

// "Browse Active Directory": picks a container of the directory and returns its LDAP path.
class DirectoryBrowserWindow : public QDialog {
    Q_OBJECT
public:
    explicit DirectoryBrowserWindow(TDirectoryOptions options, QWidget* parent = nullptr);
    // The root the tree opens at; an empty text keeps "LDAP:".
    void SetRootPath(const QString& path);
    // The LDAP path of the object chosen with OK; empty until then.
    QString ChosenPath() const { return chosen_; }
    DirectoryTree* Tree() const { return tree_; }
    QPushButton* OkButton() const { return ok_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    const DirectoryNode* SelectedNode() const;
    void Choose();
    DirectoryTree* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
    QLabel* status_ = nullptr;
    QString preset_ = QStringLiteral("LDAP:");
    QString chosen_;
};

} // namespace glx::ui
