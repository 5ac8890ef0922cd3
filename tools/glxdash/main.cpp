// GLXDash: the Greenlatch Dashboard. One instance per user: a second start (as the console does
// when the dashboard is asked for again) brings the running window forward and ends.
#include "console/engine/secret_store.h"
#include "console/engine/shutdown_signals.h"
#include "tools/glxdash/dash_window.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <iostream>

namespace {

// The name of the instance's local socket: per user, so that users of one machine do not meet.
QString InstanceName() {
    QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return QStringLiteral("GLXDash-") + (user.isEmpty() ? QStringLiteral("default") : user);
}

// True when an instance is running and was asked to come forward.
bool AskRunningInstance(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write("forward\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The store's password passes through this process: no core file may hold it.
    glx::DisableCoreDumps();
    QApplication application(argc, argv);
    // Ctrl-C or SIGTERM closes the dashboard as its window's close does (exit code 0).
    glx::TShutdownSignals stop_signals([](int) {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    application.setApplicationName(QStringLiteral("GLXDash"));

    CLI::App app{"GLXDash: the Greenlatch Dashboard, live savings figures of the fleet"};
    std::string store;
    std::string host;
    int port = 3050;
    std::string data;
    app.add_option("--store", store, "database file (on the server with --host)")->required();
    app.add_option("--host", host, "Firebird server; without it the file is opened in-process");
    app.add_option("--port", port, "Firebird server port")->check(CLI::Range(1, 65535));
    app.add_option("--data", data,
                   "the console's data folder (defaults.ini; default: <common app "
                   "data>/Ombrix/Greenlatch)");
    CLI11_PARSE(app, argc, argv);

    const QString name = InstanceName();
    if (AskRunningInstance(name)) {
        return 0;
    }
    QLocalServer::removeServer(name); // a socket left by an instance that died
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name)) {
        std::cerr << "GLXDash: cannot register the instance: " << server.errorString().toStdString()
                  << '\n';
    }

    glx::TDashSettings settings;
    settings.Params.hostName = QString::fromStdString(host);
    settings.Params.port = port;
    const QString file = QString::fromStdString(store);
    settings.Params.databaseFile =
        settings.Params.IsEmbedded() ? QFileInfo(file).absoluteFilePath() : file;
    if (data.empty()) {
        std::string why;
        const auto folder = glx::TConsoleFolders::DefaultDataFolder(&why);
        if (!folder) {
            std::cerr << "GLXDash: " << why << ": name the console's data folder with --data\n";
            return 2;
        }
        data = folder->string();
    }
    settings.DataFolder = QString::fromStdString(data);
    glx::TDashWindow window(settings);
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&server, &window]() {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            window.BringForward();
        }
    });
    window.show();
    window.Refresh();
    stop_signals.StoreOpened();
    return application.exec();
}
