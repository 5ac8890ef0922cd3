#pragma once

#include "console/discovery/net_scan.h"
#include "console/engine/manager_engine.h"
#include "console/ui/presenter.h"
#include "console/ui/wizard/wizard_options.h"

#include <QFuture>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace glx {
class TReportFormBase;
struct TReportFormContext;
} // namespace glx

namespace glx::ui {

class ComputersModel;
class ComputersSortProxy;
class EngineAdapter;

// Registers the windows' icons and help text (once; the main window does it too).
void InitUiResources();

// How the console is started: the engine's folders and store, and where wake-ups go.
struct ConsoleOptions {
    TManagerOptions engine;
    // Both wake-up packets go to this address when set (a test keeps them on loopback).
    QString wake_target;
    // The options to repeat in the "glxctl config" hint of an unconfigured console.
    QString glxctl_options;
    // The README shown by Help.
    QString readme;
    // The configuration wizard's services and system hooks.
    wizard::WizardOptions wizard;
};

// The groups tree: accepts PCs dragged from the computers list onto a group.
class GroupsTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
    QWidget* DragSource = nullptr;

signals:
    void pcsDropped(QTreeWidgetItem* target);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The console's main window: the groups and their PCs, every command on them, live state from
// the engine's workers.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ConsoleOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Makes and opens the engine (settings, store, lists) and fills the lists. False with
    // StartupError when the data cannot be opened.
    bool Open();
    QString StartupError() const { return startup_error_; }
    // The start-up after the window is shown: tips, the unconfigured check, the first PCs,
    // polling. False when the console is not configured (the window then closes).
    bool StartUp(bool show_tips = true);
    // Brings the window forward and flashes it.
    void Activate();

    // What the tests reach.
    TManagerEngine& Engine() { return *engine_; }
    GroupsTree* Groups() const { return groups_; }
    QTreeView* Computers() const { return computers_; }
    ComputersModel* Model() const { return model_; }
    QAction* Action(const QString& name) const;
    ActionStates CurrentStates() const;
    // Selects a group by name (false when there is none).
    bool SelectGroup(const QString& name);
    // Selects the rows of these PCs (by name); the others are deselected.
    void SelectPcs(const QStringList& names);
    QString StatusTextOf(const QString& pc_name) const;
    // The top-level PCs of the selected rows, in list order.
    std::vector<TComputer*> SelectedPcs() const;
    bool SingleMode() const { return single_mode_; }
    // Fills the groups tree again from the engine's groups and shows the first group.
    void FillGroups();

    // The commands.
    void FindPcs();
    // The network scan with the saved settings (the Find PCs window's choice); every PC found goes
    // through OnPcFound.
    void ScanNetwork();
    // The found-PC callback: adds a new PC to the default group and queues its first check; a PC
    // already known is only marked discovered. False once the scan is cancelled.
    bool OnPcFound(const QString& name, const QString& address);
    // Tests replace the system's name lookups and directory for the scans.
    void SetScanServices(TScanServices services) { scan_services_ = std::move(services); }
    void AddRange(const QString& from, const QString& to);
    void InstallClient();
    void RemoveClient();
    void DeletePcs();
    void ChangeScheme();
    void ChangeGroupScheme();
    // The scheme editor, and the week of the selected PCs or of the group's PCs.
    void EditSchemes();
    void ShowWeek();
    void ShowGroupWeek();
    void CheckNow();
    void CheckGroupNow();
    void NewGroup();
    void RenameGroup();
    void DeleteGroup();
    void MovePcsTo(qint64 group_id);
    void WakeNow();
    void ShowHistory();
    void ConversionRates();
    void Backup();
    void Dashboard();
    // Opens a report window of its own (closed with its window) and starts its refresh.
    void
    OpenReport(const std::function<TReportFormBase*(const TReportFormContext&, QWidget*)>& make);
    // The configuration wizard; true when it was finished (the settings are then read again).
    bool RunWizard();
    void ShowTips();
    void Help();
    void About();
    void FindComputer();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildOverview();
    void BuildSinglePc();
    QTreeWidgetItem* AddGroupItem(const TGroupInfo& group);
    void UpdateGroupCounts();
    qint64 SelectedGroupId() const;
    std::vector<qint64> SelectedGroupIds() const;
    void OnGroupSelected();
    void OnGroupRenamed(QTreeWidgetItem* item, int column);
    void OnEngineChanged();
    void UpdateActions();
    void UpdateStatusBar();
    void ShareColumns();
    void ApplyLayout();
    void RefreshSinglePc();
    TComputer* LocalPc();
    // Sets the days of these PCs from the day picker; the first PC presets it.
    void AssignSchemes(const std::vector<TComputer*>& pcs,
                       const std::array<std::int32_t, 7>& preset, bool group_message);
    std::vector<TComputer*> ListedPcs() const;
    // "Apply Now" for these PCs; says so when some were already being checked.
    void ApplyNowTo(const std::vector<TComputer*>& pcs);
    // Deletes the PCs, their store rows on a worker while the window paints and shows progress.
    // A PC at work is kept (busy set); one whose row the store refused is kept with the reason
    // in failures. The PCs kept.
    std::vector<TComputer*> DeletePcsFromStore(const std::vector<TComputer*>& pcs, bool& busy,
                                               QStringList& failures);
    void BeginProgress(const QString& label, int total);
    void StepProgress(int done);
    void EndProgress();
    std::filesystem::path ScreensFile() const;
    void Inform(const QString& text);
    void ShowError(const QString& text);

    ConsoleOptions options_;
    std::unique_ptr<TManagerEngine> engine_;
    EngineAdapter* adapter_ = nullptr;
    QString startup_error_;
    bool opened_ = false;
    bool started_ = false;
    bool single_mode_ = false;
    bool layout_applied_ = false;
    bool last_layout_single_ = false;
    TComputer* local_pc_ = nullptr;

    QStackedWidget* pages_ = nullptr;
    GroupsTree* groups_ = nullptr;
    QTreeView* computers_ = nullptr;
    ComputersModel* model_ = nullptr;
    ComputersSortProxy* proxy_ = nullptr;
    QLineEdit* find_box_ = nullptr;
    QPushButton* find_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QMenu* reports_menu_ = nullptr;
    QMenu* computers_menu_ = nullptr;
    QMenu* groups_menu_ = nullptr;
    std::map<QString, QAction*> actions_;
    // The single-PC page.
    QLabel* single_status_ = nullptr;
    QLabel* single_scheme_ = nullptr;
    QTreeWidget* single_stats_ = nullptr;
    // The poll's progress: the most jobs seen since the engine was last idle.
    std::size_t poll_peak_ = 0;
    QFuture<int> removal_;
    // The network scans.
    bool new_pcs_found_ = false;
    std::optional<TScanServices> scan_services_;
    QPointer<QProcess> dashboard_;
};

} // namespace glx::ui
