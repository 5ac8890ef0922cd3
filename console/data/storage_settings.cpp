/*
 * Reads and writes the connection settings kept in an INI section, filling defaults for missing
 * keys and keeping the file readable by its owner only. Read resolves the storage folder and
 * database file from the settings; Write saves the folder of the database file and swaps in the
 * new file through a temporary copy.
 */
#include "console/data/storage_settings.h"

#include "shared/model/ini_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>

namespace glx {

namespace {

std::filesystem::path NativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

bool StorageSettings::MakeOwnerOnly(const QString& file) {
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions current = QFile::permissions(file);
    // No group or other bits set means nothing to change. Example: mode 0644 becomes 0600, and
    // 0600 is left alone.
    if ((current & others) == 0) {
        return true;
    }
    // Owner execute is dropped too, since only owner read and write are set.
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TConnectionParams StorageSettings::Read(const QString& program_folder) {
    const QString file = QDir(program_folder).filePath(QLatin1String(kFileName));
    IniDocument ini;
    if (QFileInfo::exists(file)) {
        MakeOwnerOnly(file);
        ini.LoadFromFile(NativePath(file));
    }
    TConnectionParams params;
    const std::string folder = ini.ReadString(kSection, "Path", program_folder.toStdString());
    QString storage = QString::fromStdString(folder);
    // A Path made only of blanks also falls back to the program folder.
    if (storage.trimmed().isEmpty()) {
        storage = program_folder;
    }
    // A relative Path resolves against the current working directory, and cleanPath removes "."
    // and ".." parts.
    params.databaseFile =
        QDir::cleanPath(QDir(storage).absoluteFilePath(QLatin1String(kDatabaseFileName)));
    params.user = QString::fromStdString(ini.ReadString(kSection, "User", "Sysdba"));
    params.password = QString::fromStdString(ini.ReadString(kSection, "Password", "quilstone"));
    const int port = ini.ReadInteger(kSection, "Port", 3050);
    // Example: a Port of 0 or 70000 becomes 3050.
    params.port = port > 0 && port <= 65535 ? port : 3050;
    params.hostName = QString::fromStdString(ini.ReadString(kSection, "HostName", "")).trimmed();
    return params;
}

bool StorageSettings::Write(const QString& settings_file, const TConnectionParams& params) {
    IniDocument ini;
    // Other sections and keys of an existing file are loaded first so they are kept.
    if (QFileInfo::exists(settings_file)) {
        MakeOwnerOnly(settings_file);
        ini.LoadFromFile(NativePath(settings_file));
    }
    // Example: a database file "/data/GLX.fdb" is stored as Path "/data".
    ini.WriteString(kSection, "Path", QFileInfo(params.databaseFile).absolutePath().toStdString());
    ini.WriteString(kSection, "User", params.user.toStdString());
    ini.WriteString(kSection, "Password", params.password.toStdString());
    ini.WriteInteger(kSection, "Port", params.port);
    ini.WriteString(kSection, "HostName", params.hostName.toStdString());
    // A temporary file is created readable by its owner only before the password goes into it,
    // and then replaces the old file.
    QTemporaryFile temporary(settings_file + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        return false;
    }
    const QByteArray text = QByteArray::fromStdString(ini.ToText());
    // A short write or failed flush returns false; the temporary file then removes itself when it
    // goes out of scope.
    if (temporary.write(text) != text.size() || !temporary.flush()) {
        return false;
    }
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    temporary.close();
    // QFile::rename does not overwrite an existing file, so the old one is removed first.
    QFile::remove(settings_file);
    if (!temporary.rename(settings_file)) {
        return false;
    }
    // Without this the temporary object would delete the renamed file when it goes out of scope.
    temporary.setAutoRemove(false);
    return true;
}

} // namespace glx
