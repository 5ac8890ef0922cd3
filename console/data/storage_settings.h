#pragma once

#include "console/data/connection.h"

#include <QString>

namespace glx {

// The database location and account kept in section [Storage] of "Settings.ini" in the console's
// program folder. The console only reads it; tools that set up a store write it.
class StorageSettings {
public:
    static constexpr const char* kFileName = "Settings.ini";
    static constexpr const char* kSection = "Storage";
    static constexpr const char* kDatabaseFileName = "GLX.fdb";

    // Reads the section from the program folder's Settings.ini; missing keys (and a missing file)
    // take their defaults: "Path" the program folder, "User" "Sysdba", "Password" the default
    // password, "Port" 3050, "HostName" empty (the file is opened in-process). A file that others
    // may read is made readable by its owner only, since it holds the password.
    static TConnectionParams Read(const QString& program_folder);

    // Writes the section (creating the file readable and writable by its owner only). The storage
    // folder is the folder of the parameters' database file.
    static bool Write(const QString& settings_file, const TConnectionParams& params);

    // Restricts a file to its owner when others may read it. False when it had to and could not.
    static bool MakeOwnerOnly(const QString& file);
};

} // namespace glx
