#pragma once

#include <QDateTime>
#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace glx {

// One backup file of the backup folder.
struct TBackupFile {
    QString Name;
    qint64 Size = 0;
    QDateTime Modified;
};
// The backup files (".FDB", without regard to case) of the folder, newest first.
std::vector<TBackupFile> ListBackups(const QString& folder);
// Copies a backup into a new file; refuses to overwrite one. False with the reason on failure.
bool RestoreBackup(const QString& backup, const QString& target, QString* error);

// The backups window: makes a backup of the store now, lists the backups with size and date and
// restores one into a new file after a confirmation. The copies run on a worker thread with a
// progress bar; errors say why.
class TBackupsForm : public QDialog {
    Q_OBJECT
public:
    // The program folder holds the store's GLX.fdb; the backups go to the data folder's
    // FDB_BACKUP folder.
    TBackupsForm(const QString& program_folder, const QString& data_folder,
                 QWidget* parent = nullptr);
    ~TBackupsForm() override;

    void BackupNow();
    // Restores the selected backup into the file; asks first (Confirm) unless told not to.
    void RestoreSelected(const QString& target);
    void Reload();
    bool Busy() const { return watcher_.isRunning(); }

    QTreeWidget* List() const { return list_; }
    QPushButton* BackupButton() const { return backup_; }
    QPushButton* RestoreButton() const { return restore_; }
    QString LastMessage() const { return last_message_; }
    // The confirmation and message boxes; tests replace them.
    std::function<bool(const QString&)> Confirm;
    std::function<void(const QString&, bool error)> Inform;

signals:
    void WorkDone();

private:
    void Start(const QString& what, std::function<QString()> work);
    void Done();

    QString program_folder_;
    QString folder_;
    QTreeWidget* list_ = nullptr;
    QPushButton* backup_ = nullptr;
    QPushButton* restore_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QFutureWatcher<QString> watcher_;
    QString last_message_;
};

} // namespace glx
