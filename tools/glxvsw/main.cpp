// GLXVSW: the warning program in the user's session. It keeps one connection to the client
// service on 127.0.0.1, reports the user's idle time and shows the shutdown warnings the service
// asks for. "/TERMINATE" ends the running instance.
#include "tools/glxvsw/session_idle.h"
#include "tools/glxvsw/warning_channel.h"
#include "tools/glxvsw/warning_client.h"

#include <QApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    std::vector<std::string> arguments;
    for (const QString& argument : app.arguments().mid(1)) {
        arguments.push_back(argument.toStdString());
    }
    const glx::WarningProgramOptions options = glx::ParseWarningProgramArguments(arguments);
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    const QString instance = QStringLiteral("glxvsw-") + user;
    if (options.terminate) {
        glx::InstanceGuard::SendTerminate(instance);
        return 0;
    }
    // The client service's token for this start; nothing this program starts inherits it.
    const std::string token = qEnvironmentVariable(glx::kVswTokenVariable).trimmed().toStdString();
    qunsetenv(glx::kVswTokenVariable);
    glx::InstanceGuard guard(instance);
    if (!guard.Claim()) {
        if (token.empty()) {
            return 0; // already running for this user
        }
        // The service started this one with a fresh token, which the running one does not know:
        // this one takes over.
        glx::InstanceGuard::SendTerminate(instance);
        bool claimed = false;
        for (int attempt = 0; attempt < 50 && !claimed; ++attempt) {
            QThread::msleep(100); // the running one ends at its next turn of the event loop
            claimed = guard.Claim();
        }
        if (!claimed) {
            return 0;
        }
    }
    QObject::connect(&guard, &glx::InstanceGuard::TerminateRequested, &app,
                     &QCoreApplication::quit);
    const int port = glx::WarningChannelPort(options, app.applicationDirPath().toStdString());

    // The idle time of the whole desktop session. Where it cannot be measured the program says
    // so and reports no idle time at all, so the service never acts on a guess.
    glx::SessionIdleTime session_idle;
    if (!session_idle.IdleSeconds()) {
        std::fprintf(stderr,
                     "GLXVSW: the user's idle time cannot be measured: %s. It is reported as 0 "
                     "seconds, so power tasks that wait for an idle user will not run.\n",
                     session_idle.Unavailable().c_str());
    }
    glx::IdleReportCounter counter;
    glx::WarningWindow window;
    glx::WarningClient client(
        static_cast<quint16>(port),
        [&] {
            return counter.Report(session_idle.IdleSeconds(), std::chrono::steady_clock::now());
        },
        [&] { counter.Reset(std::chrono::steady_clock::now()); });
    QObject::connect(&client, &glx::WarningClient::WarningDue, &window,
                     &glx::WarningWindow::ShowWarning);
    client.SetToken(token);
    client.Start();
    return app.exec();
}
