#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace glx {

// The database backups of the backup window: where they go, how each is named, and the copy.
class TDatabaseBackup {
public:
    enum class Result {
        NothingToCopy, // no database file in the program folder: nothing copied, nothing reported
        Copied,
        Failed,
    };

    // The data folder + "FDB_BACKUP/".
    static QString BackupFolder(const QString& data_folder);
    // Makes the folder when it is missing: readable by every user, writable by its owner.
    static bool EnsureBackupFolder(const QString& folder);

    // "GLX_Backup_" + date part + "_" + time part + ".FDB". The date part is made of characters 7
    // to 10, 4 and 5, and 1 and 2 of the short date text reduced to digits when that text is 10
    // characters long, otherwise "0"; the time part is the long time text reduced to digits.
    static QString FileName(const QString& short_date_text, const QString& long_time_text);
    // The same for a moment in the machine's formats.
    static QString FileNameAt(const QDateTime& now, const QLocale& locale = QLocale::system());

    // Copies the database file of the program folder (GLX.fdb, the name compared without case)
    // over target. A database file that can be opened is held in backup mode while it is copied
    // and the copy is then made whole again, so a store in use is copied consistently; one that
    // cannot be opened is copied as it lies on disk.
    static Result Copy(const QString& program_folder, const QString& target);
};

} // namespace glx
