/*
 * Adds "store create" and "store upgrade", both with the same connection options, each held in its
 * own shared StoreOptions. MakeParams turns the options into TConnectionParams, reading the
 * password from a file when one is given. "create" writes a version-1 database. "upgrade"
 * connects, reports the version, runs UpgradeSchema when the version differs from
 * schema::kCurrentVersion, and then ensures the indexes. Exit codes are 2 for an unreadable
 * password file and 1 for a store error.
 */
#include "tools/glxctl/store_commands.h"

#include "console/data/data_module.h"
#include "console/data/schema.h"
#include "console/engine/secret_store.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <ostream>
#include <string>

namespace glx::glxctl {

namespace {

// Where the store is and how to reach it, as given on the command line.
struct StoreOptions {
    std::string file;
    std::string host;
    // 3050 is Firebird's standard server port.
    int port = 3050;
    std::string user = "Sysdba";
    std::string password_file;
};

void AddConnectionOptions(CLI::App& command, StoreOptions& options) {
    command.add_option("FILE", options.file, "database file (on the server when --host is given)")
        ->required();
    command.add_option("--host", options.host,
                       "Firebird server; without it the file is opened in-process");
    command.add_option("--port", options.port, "Firebird server port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    command.add_option("--user", options.user, "database account")->capture_default_str();
    command
        .add_option("--password-file", options.password_file,
                    "file whose first line is the database password (default: the console's "
                    "default password)")
        ->check(CLI::ExistingFile);
}

// The connection parameters; false (with a message) when the password file cannot be read.
bool MakeParams(const StoreOptions& options, TConnectionParams& params, CommandContext& context) {
    // The host is trimmed, so a blank --host counts as no host.
    params.hostName = QString::fromStdString(options.host).trimmed();
    params.port = options.port;
    params.user = QString::fromStdString(options.user);
    const QString file = QString::fromStdString(options.file);
    // IsEmbedded is decided from the params already set. An in-process file is made absolute so it
    // does not depend on the current directory, while a server path is passed as given because it
    // names a file on the server.
    params.databaseFile = params.IsEmbedded() ? QFileInfo(file).absoluteFilePath() : file;
    // Without --password-file, params.password keeps the value TConnectionParams starts with,
    // which the help text calls the console's default password.
    if (!options.password_file.empty()) {
        TSecret password;
        if (std::string why; !ReadSecretFile(options.password_file, password, why)) {
            context.err << "glxctl: " << why << '\n';
            return false;
        }
        // The text is decoded as UTF-8 and trimmed, so a trailing newline or spaces in the file do
        // not become part of the password.
        params.password =
            QString::fromUtf8(password.View().data(), static_cast<qsizetype>(password.size()))
                .trimmed();
    }
    return true;
}

int RunCreate(const StoreOptions& options, CommandContext& context) {
    TConnectionParams params;
    if (!MakeParams(options, params, context)) {
        return 2;
    }
    QString error;
    if (!CreateVersion1Database(params, &error)) {
        context.err << "glxctl: " << error.toStdString() << '\n';
        return 1;
    }
    context.out << "Created " << params.databaseFile.toStdString() << " at version 1\n";
    return 0;
}

// Connect, the version check and the upgrade, as the console does at start.
int RunUpgrade(const StoreOptions& options, CommandContext& context) {
    TConnectionParams params;
    if (!MakeParams(options, params, context)) {
        return 2;
    }
    TFirebirdDataModule module(params);
    if (!module.Connect()) {
        context.err << "glxctl: " << module.LastError().toStdString() << '\n';
        return 1;
    }
    const int start = module.GetVersion();
    context.out << "Store version " << start;
    // Version 0 comes with a reason in LastError. The reason is printed, but the upgrade is still
    // tried.
    if (start == 0) {
        context.out << " (" << module.LastError().toStdString() << ')';
    }
    context.out << '\n';
    // The hook is set before UpgradeSchema, so each version the upgrade records is printed as it
    // is reached.
    module.SetOnVersionRecorded(
        [&](int version) { context.out << "Upgraded to version " << version << '\n'; });
    // A store already at the current version skips UpgradeSchema, but still gets the index check
    // below.
    if (start != schema::kCurrentVersion && !module.UpgradeSchema()) {
        context.err << "glxctl: " << module.LastError().toStdString() << '\n';
        return 1;
    }
    // An index failure is only a warning: the exit code stays 0.
    if (!module.EnsureIndexes()) {
        context.err << "glxctl: warning: " << module.LastError().toStdString() << '\n';
    }
    context.out << "Store is at version " << schema::kCurrentVersion << '\n';
    return 0;
}

} // namespace

void AddStoreCommands(CLI::App& app, CommandContext& context) {
    CLI::App* store = app.add_subcommand("store", "create and upgrade the console's database");
    store->require_subcommand(1);

    auto create_options = std::make_shared<StoreOptions>();
    CLI::App* create = store->add_subcommand("create", "write a new store at schema version 1");
    AddConnectionOptions(*create, *create_options);
    create->callback(
        [create_options, &context] { context.exit_code = RunCreate(*create_options, context); });

    auto upgrade_options = std::make_shared<StoreOptions>();
    CLI::App* upgrade = store->add_subcommand(
        "upgrade", "bring a store to the current schema version, as the console does at start");
    AddConnectionOptions(*upgrade, *upgrade_options);
    upgrade->callback(
        [upgrade_options, &context] { context.exit_code = RunUpgrade(*upgrade_options, context); });
}

} // namespace glx::glxctl
