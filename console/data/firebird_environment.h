#pragma once

#include <QString>

namespace glx {

// Prepares the process for the Firebird client library before its first call: a private
// configuration root that runs the in-process engine in SuperClassic mode, so the console, the
// headless console and a backup can open the same database file at once, and a lock folder shared
// by all of them. Both live in a per-user folder; the environment variables FIREBIRD and
// FIREBIRD_LOCK point there.
class FirebirdEnvironment {
public:
    // The per-user folder that holds "root" and "lock": $GLX_FIREBIRD_HOME when set, otherwise the
    // user's cache folder + "greenlatch/firebird".
    static QString DefaultBase();

    // Makes the root and the lock folder under DefaultBase() when missing and points the
    // environment at them. Safe to call again and from several processes at once. False (and a
    // message) when the folders cannot be made.
    static bool Prepare(QString* error = nullptr);
    static bool PrepareAt(const QString& base, QString* error = nullptr);

    // The folder of the system's Firebird installation whose engine, messages and plugins the root
    // links to.
    static QString SystemFolder();
};

} // namespace glx
