// GLXVSW: the warning program in the user's session. It keeps one connection to the client
// service on 127.0.0.1, reports the user's idle time and shows the shutdown warnings the service
// asks for. "/TERMINATE" ends the running instance.
#include "tools/glxvsw/warning_client.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    const QString instance = QStringLiteral("glxvsw-") + user;
    if (args.contains(QStringLiteral("/TERMINATE"), Qt::CaseInsensitive)) {
        glx::InstanceGuard::SendTerminate(instance);
        return 0;
    }
    glx::InstanceGuard guard(instance);
    if (!guard.Claim()) {
        return 0; // already running for this user
    }
    QObject::connect(&guard, &glx::InstanceGuard::TerminateRequested, &app,
                     &QCoreApplication::quit);

    // The port: "--port N", else the client's settings file beside this program.
    int port = 0;
    const int at = args.indexOf(QStringLiteral("--port"));
    if (at > 0 && at + 1 < args.size()) {
        port = args.at(at + 1).toInt();
    }
    if (port <= 0 || port > 65535) {
        const QSettings ini(QDir(app.applicationDirPath()).filePath(QStringLiteral("GLXCli.INI")),
                            QSettings::IniFormat);
        port = ini.value(QStringLiteral("Settings/Comms2ndPort"), 6940).toInt();
    }

    glx::InputIdleTracker idle;
    app.installEventFilter(&idle);
    glx::WarningWindow window;
    glx::WarningClient client(
        static_cast<quint16>(port), [&idle] { return idle.IdleSeconds(); },
        [&idle] { idle.Reset(); });
    QObject::connect(&client, &glx::WarningClient::WarningDue, &window,
                     &glx::WarningWindow::ShowWarning);
    client.Start();
    return app.exec();
}
