/*
 * Lists the database backups of the data folder in a dialog, makes a new backup and restores a
 * chosen one into a new file. Both jobs run on the work pool through Start, which disables the
 * buttons, shows an endless progress bar and hands a closure to a QFutureWatcher. The closure
 * returns its message, with a leading "!" when it is an error; Done removes that mark, shows the
 * message, reloads the list and passes it to Inform. Confirm and Inform are function members the
 * constructor sets to message boxes; RestoreSelected skips the question when Confirm is empty.
 * Start refuses a job while Busy() holds.
 */
#include "console/reports/forms/backups_form.h"

#include "console/data/backup.h"
#include "console/data/work_pool.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace glx {

std::vector<TBackupFile> ListBackups(const QString& folder) {
    std::vector<TBackupFile> files;
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral("*.fdb")}, QDir::Files, QDir::Time);
    for (const QFileInfo& info : entries) {
        files.push_back({info.fileName(), info.size(), info.lastModified()});
    }
    // Newest first; the stable sort keeps QDir's order among files with equal times.
    std::stable_sort(files.begin(), files.end(), [](const TBackupFile& a, const TBackupFile& b) {
        return a.Modified > b.Modified;
    });
    return files;
}

// The error text is written only when a pointer is given; the result alone tells success.
bool RestoreBackup(const QString& backup, const QString& target, QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    // An existing target is refused before copying, so a restore never replaces a file.
    if (QFileInfo::exists(target)) {
        return fail(QStringLiteral("%1 exists already; a backup is restored into a new file only")
                        .arg(QDir::toNativeSeparators(target)));
    }
    QFile source(backup);
    if (!source.exists()) {
        return fail(QStringLiteral("The backup %1 is no longer there")
                        .arg(QDir::toNativeSeparators(backup)));
    }
    if (!source.copy(target)) {
        return fail(QStringLiteral("Cannot copy %1 to %2: %3")
                        .arg(QDir::toNativeSeparators(backup), QDir::toNativeSeparators(target),
                             source.errorString()));
    }
    return true;
}

TBackupsForm::TBackupsForm(const QString& program_folder, const QString& data_folder,
                           QWidget* parent)
    : QDialog(parent), program_folder_(program_folder),
      folder_(TDatabaseBackup::BackupFolder(data_folder)) {
    setWindowTitle(QStringLiteral("Backups"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Backups in %1").arg(QDir::toNativeSeparators(folder_)), this));
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels(
        {QStringLiteral("Backup"), QStringLiteral("Size"), QStringLiteral("Date")});
    layout->addWidget(list_, 1);
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->hide();
    status_ = new QLabel(this);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    backup_ = new QPushButton(QStringLiteral("Backup now"), this);
    restore_ = new QPushButton(QStringLiteral("Restore ..."), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(backup_);
    buttons->addWidget(restore_);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(backup_, &QPushButton::clicked, this, &TBackupsForm::BackupNow);
    connect(restore_, &QPushButton::clicked, this, [this]() {
        if (list_->currentItem() == nullptr) {
            return;
        }
        // The dialog does not ask about an existing file; RestoreBackup refuses one with an error
        // instead.
        const QString target =
            QFileDialog::getSaveFileName(this, QStringLiteral("Restore into a new file"), QString(),
                                         QStringLiteral("Firebird databases (*.fdb *.FDB)"),
                                         nullptr, QFileDialog::DontConfirmOverwrite);
        if (!target.isEmpty()) {
            RestoreSelected(target);
        }
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Restore is possible only with a selected backup and no job running.
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this]() { restore_->setEnabled(!Busy() && list_->currentItem() != nullptr); });
    connect(&watcher_, &QFutureWatcher<QString>::finished, this, &TBackupsForm::Done);
    Confirm = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("Confirm"), question) == QMessageBox::Yes;
    };
    Inform = [this](const QString& text, bool error) {
        if (error) {
            QMessageBox::critical(this, QStringLiteral("Error"), text);
        } else {
            QMessageBox::information(this, QStringLiteral("Information"), text);
        }
    };
    resize(620, 380);
    Reload();
}

TBackupsForm::~TBackupsForm() {
    // Disconnecting first keeps Done from running on a form being destroyed; the wait then blocks
    // until a running backup or restore has ended.
    watcher_.disconnect(this);
    watcher_.waitForFinished();
}

void TBackupsForm::Reload() {
    // The selection is kept by file name, because clear() deletes every item; the same name is
    // selected again after the rebuild.
    const QString selected =
        list_->currentItem() != nullptr ? list_->currentItem()->text(0) : QString();
    list_->clear();
    // A default QLocale, so sizes and dates follow the application's default locale.
    const QLocale locale;
    for (const TBackupFile& file : ListBackups(folder_)) {
        auto* item =
            new QTreeWidgetItem(list_, {file.Name, locale.formattedDataSize(file.Size),
                                        locale.toString(file.Modified, QLocale::ShortFormat)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (file.Name == selected) {
            list_->setCurrentItem(item);
        }
    }
    for (int column = 0; column < 3; ++column) {
        list_->resizeColumnToContents(column);
    }
    restore_->setEnabled(!Busy() && list_->currentItem() != nullptr);
}

void TBackupsForm::BackupNow() {
    // Copies of the members, so the closure running on the pool reads nothing of the form.
    const QString program = program_folder_;
    const QString folder = folder_;
    const QString target =
        QDir(folder).filePath(TDatabaseBackup::FileNameAt(QDateTime::currentDateTime()));
    Start(QStringLiteral("Making a backup ..."), [program, folder, target]() -> QString {
        if (!TDatabaseBackup::EnsureBackupFolder(folder)) {
            return QStringLiteral("!Cannot create the backup folder %1")
                .arg(QDir::toNativeSeparators(folder));
        }
        // Failed leaves the switch and reaches the final error message, as would any other value.
        switch (TDatabaseBackup::Copy(program, target)) {
        case TDatabaseBackup::Result::Copied:
            return QStringLiteral("The backup %1 was made.").arg(QFileInfo(target).fileName());
        case TDatabaseBackup::Result::NothingToCopy:
            return QStringLiteral("!There is no database file GLX.fdb in %1 to back up.")
                .arg(QDir::toNativeSeparators(program));
        case TDatabaseBackup::Result::Failed:
            break;
        }
        return QStringLiteral("!The backup %1 could not be written.")
            .arg(QDir::toNativeSeparators(target));
    });
}

void TBackupsForm::RestoreSelected(const QString& target) {
    // Returns without a selection or while a job runs, so nothing is started twice.
    if (list_->currentItem() == nullptr || Busy()) {
        return;
    }
    // The backup's path is the folder joined with the name in the selected row's first column.
    const QString backup = QDir(folder_).filePath(list_->currentItem()->text(0));
    if (Confirm &&
        !Confirm(QStringLiteral("Restore the backup %1 into the new file %2?")
                     .arg(list_->currentItem()->text(0), QDir::toNativeSeparators(target)))) {
        return;
    }
    Start(QStringLiteral("Restoring ..."), [backup, target]() -> QString {
        QString error;
        if (!RestoreBackup(backup, target, &error)) {
            return QLatin1Char('!') + error;
        }
        return QStringLiteral("The backup was restored into %1.")
            .arg(QDir::toNativeSeparators(target));
    });
}

void TBackupsForm::Start(const QString& what, std::function<QString()> work) {
    if (Busy()) {
        return;
    }
    backup_->setEnabled(false);
    restore_->setEnabled(false);
    progress_->show();
    status_->setText(what);
    // QtConcurrent::run gives a QFuture<QString>; its finished signal reaches Done through the
    // connection made in the constructor.
    watcher_.setFuture(QtConcurrent::run(glx::WorkPool(), std::move(work)));
}

void TBackupsForm::Done() {
    progress_->hide();
    // Restore is not enabled here; Reload enables it when a backup is still selected.
    backup_->setEnabled(true);
    QString message = watcher_.result();
    const bool error = message.startsWith(QLatin1Char('!'));
    if (error) {
        message.remove(0, 1);
    }
    last_message_ = message;
    status_->setText(message);
    Reload();
    // The message boxes are modal, so WorkDone follows only after the user has closed the box.
    if (Inform) {
        Inform(message, error);
    }
    emit WorkDone();
}

} // namespace glx
