/*
 * Copies the console's database file into a named backup file and makes the folder that holds such
 * backups. When the nbackup program is found, the file is copied while the database is held in
 * backup mode with BEGIN BACKUP and END BACKUP, and nbackup -F then makes the copy a database of
 * its own. Without nbackup the file is copied as it lies.
 */
#include "console/data/backup.h"

#include "console/data/connection.h"
#include "console/data/storage_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>

namespace glx {

namespace {

// Keeps only the ASCII digits, so "14:05:09" gives "140509".
QString Digits(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        }
    }
    return digits;
}

// Looks for the database file name among the folder's plain files, ignoring case; empty when there
// is none.
QString FindDatabaseFile(const QString& program_folder) {
    const QDir folder(program_folder);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files)) {
        if (entry.fileName().compare(QLatin1String(StorageSettings::kDatabaseFileName),
                                     Qt::CaseInsensitive) == 0) {
            return entry.absoluteFilePath();
        }
    }
    return QString();
}

// Runs one statement in its own transaction; when exec fails, the error goes to Fail and Fail's
// result becomes the result.
bool RunStatement(DbConnection& connection, const QString& text) {
    return connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        return query.exec(text) || connection.Fail(query.lastError());
    });
}

// Makes a file copied in backup mode a database of its own again.
bool FixUpCopy(const QString& nbackup, const QString& target) {
    QProcess fixup;
    fixup.start(nbackup, {QStringLiteral("-F"), target});
    // Waits up to two minutes; a timeout, a crash or a nonzero exit code all count as failure.
    return fixup.waitForFinished(120000) && fixup.exitStatus() == QProcess::NormalExit &&
           fixup.exitCode() == 0;
}

} // namespace

QString TDatabaseBackup::BackupFolder(const QString& data_folder) {
    QString folder = data_folder;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + QStringLiteral("FDB_BACKUP/");
}

bool TDatabaseBackup::EnsureBackupFolder(const QString& folder) {
    if (QFileInfo(folder).isDir()) {
        return true;
    }
    if (!QDir().mkpath(folder)) {
        return false;
    }
    // Read, write and search for the owner; read and search for group and others (0755).
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
}

QString TDatabaseBackup::FileName(const QString& short_date_text, const QString& long_time_text) {
    QString date_part = QStringLiteral("0");
    // Only a ten-character date is taken apart, as dd.mm.yyyy with positions 6-9, 3-4 and 0-1
    // joined as year, month and day; any other length gives "0".
    if (short_date_text.size() == 10) {
        date_part = Digits(short_date_text.mid(6, 4) + short_date_text.mid(3, 2) +
                           short_date_text.mid(0, 2));
    }
    return QStringLiteral("GLX_Backup_") + date_part + QLatin1Char('_') + Digits(long_time_text) +
           QStringLiteral(".FDB");
}

QString TDatabaseBackup::FileNameAt(const QDateTime& now, const QLocale& locale) {
    // The long time format without its time-zone name, as the machine shows a time of day.
    QString time_format = locale.timeFormat(QLocale::LongFormat);
    // Drops every 't', the time-zone specifier; the later trimmed() removes a blank it leaves at
    // either end.
    time_format.remove(QLatin1Char('t'));
    return FileName(locale.toString(now.date(), QLocale::ShortFormat),
                    locale.toString(now.time(), time_format.trimmed()));
}

TDatabaseBackup::Result TDatabaseBackup::Copy(const QString& program_folder,
                                              const QString& target) {
    const QString source = FindDatabaseFile(program_folder);
    if (source.isEmpty()) {
        return Result::NothingToCopy;
    }
    const QString nbackup = QStandardPaths::findExecutable(QStringLiteral("nbackup"));
    TConnectionParams params;
    params.databaseFile = source;
    DbConnection connection(params);
    // The database is put in backup mode only when nbackup exists and BEGIN BACKUP succeeds.
    const bool locked = !nbackup.isEmpty() &&
                        RunStatement(connection, QStringLiteral("ALTER DATABASE BEGIN BACKUP"));

    // An old file at the target is removed first, because QFile::copy does not overwrite.
    QFile::remove(target);
    bool copied = QFile::copy(source, target);
    if (locked) {
        // END BACKUP runs even after a failed copy, so the database leaves backup mode; the fix-up
        // runs only after a good copy.
        copied = RunStatement(connection, QStringLiteral("ALTER DATABASE END BACKUP")) && copied;
        copied = copied && FixUpCopy(nbackup, target);
    }
    connection.Close();
    if (!copied) {
        // A copy that failed or was not fixed up is removed.
        QFile::remove(target);
        return Result::Failed;
    }
    return Result::Copied;
}

} // namespace glx
