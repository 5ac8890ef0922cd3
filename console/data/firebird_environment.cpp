/*
 * Prepares a per-user private folder from which the in-process Firebird engine takes its
 * configuration, then points the FIREBIRD and FIREBIRD_LOCK environment variables at it. PrepareAt
 * makes the base and lock folders private, builds the root when RootIsComplete finds no
 * SuperClassic setting, and only then sets the variables. The root links to entries of the system
 * installation and carries its own firebird.conf.
 */
#include "console/data/firebird_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace glx {

namespace {

constexpr const char* kRootConfig =
    "# Written by Greenlatch: the in-process engine runs in SuperClassic mode so that\n"
    "# several processes can open the same database file.\n"
    "ServerMode = SuperClassic\n";

// Entries of the system installation that the private root links to.
constexpr const char* kLinkedEntries[] = {
    "lib",          "plugins",      "intl",           "UDF",
    "firebird.msg", "plugins.conf", "databases.conf", "fbtrace.conf"};

// The ownership check comes after mkpath, so a folder that another user made beforehand is refused
// rather than used.
bool MakePrivateDir(const QString& path, QString* error) {
    if (!QDir().mkpath(path)) {
        if (error) {
            *error = QStringLiteral("Cannot create folder %1").arg(path);
        }
        return false;
    }
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        if (error) {
            *error = QStringLiteral("Folder %1 is not owned by this user").arg(path);
        }
        return false;
    }
    ::chmod(native.constData(), 0700);
    return true;
}

// Completeness rests only on the config line. BuildRoot writes that line after the links, inside a
// staging folder.
bool RootIsComplete(const QString& root) {
    QFile conf(root + QStringLiteral("/firebird.conf"));
    if (!conf.open(QIODevice::ReadOnly)) {
        return false;
    }
    return conf.readAll().contains("ServerMode = SuperClassic");
}

// Builds the root in a folder of its own and renames it into place, so a process never sees a
// half-made root and two processes making it at once do not disturb each other.
bool BuildRoot(const QString& base, const QString& root, QString* error) {
    const QString system = FirebirdEnvironment::SystemFolder();
    // The UUID gives each process its own staging name, so concurrent builds never share a folder.
    const QString staging =
        base + QStringLiteral("/root.") + QUuid::createUuid().toString(QUuid::Id128);
    if (!QDir().mkpath(staging)) {
        if (error) {
            *error = QStringLiteral("Cannot create folder %1").arg(staging);
        }
        return false;
    }
    bool ok = true;
    // Entries missing from the system installation are skipped. A failed link of an entry that
    // does exist fails the build.
    for (const char* entry : kLinkedEntries) {
        const QString target = system + QLatin1Char('/') + QLatin1String(entry);
        if (QFileInfo::exists(target) &&
            !QFile::link(target, staging + QLatin1Char('/') + QLatin1String(entry))) {
            ok = false;
        }
    }
    QFile conf(staging + QStringLiteral("/firebird.conf"));
    ok = ok && conf.open(QIODevice::WriteOnly) && conf.write(kRootConfig) > 0;
    conf.close();
    if (ok) {
        QDir().rmdir(root); // an empty leftover would block the rename
        const QByteArray from = QFile::encodeName(staging);
        const QByteArray to = QFile::encodeName(root);
        // A rename onto a root that is not empty fails. In that case the staging copy is discarded
        // and the root is checked again below.
        if (std::rename(from.constData(), to.constData()) == 0) {
            return true;
        }
    }
    QDir(staging).removeRecursively();
    if (RootIsComplete(root)) {
        return true; // another process was quicker
    }
    if (error) {
        *error = QStringLiteral("Cannot prepare the Firebird configuration in %1").arg(root);
    }
    return false;
}

} // namespace

// An environment setting wins when set. Otherwise the user's cache folder is used, or, when there
// is none, a temp folder named with the uid.
QString FirebirdEnvironment::DefaultBase() {
    const QString configured = qEnvironmentVariable("GLX_FIREBIRD_HOME");
    if (!configured.isEmpty()) {
        return QDir::cleanPath(QDir(configured).absolutePath());
    }
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) {
        cache = QDir::tempPath() + QStringLiteral("/greenlatch-") + QString::number(::geteuid());
    }
    return cache + QStringLiteral("/greenlatch/firebird");
}

QString FirebirdEnvironment::SystemFolder() {
    const QString configured = qEnvironmentVariable("GLX_FIREBIRD_SYSTEM_DIR");
    if (!configured.isEmpty()) {
        return configured;
    }
    return QStringLiteral(GLX_FIREBIRD_SYSTEM_DIR);
}

bool FirebirdEnvironment::Prepare(QString* error) {
    return PrepareAt(DefaultBase(), error);
}

bool FirebirdEnvironment::PrepareAt(const QString& base, QString* error) {
    const QString root = base + QStringLiteral("/root");
    const QString lock = base + QStringLiteral("/lock");
    // When both variables already name this base and the root is complete, nothing is touched.
    // This makes repeated calls in one process cheap.
    if (qEnvironmentVariable("FIREBIRD") == root && qEnvironmentVariable("FIREBIRD_LOCK") == lock &&
        RootIsComplete(root)) {
        return true;
    }
    if (!MakePrivateDir(base, error) || !MakePrivateDir(lock, error)) {
        return false;
    }
    if (!RootIsComplete(root) && !BuildRoot(base, root, error)) {
        return false;
    }
    // The variables are set only after the root is complete, so the engine never reads a half-made
    // configuration.
    qputenv("FIREBIRD", QFile::encodeName(root));
    qputenv("FIREBIRD_LOCK", QFile::encodeName(lock));
    return true;
}

} // namespace glx
