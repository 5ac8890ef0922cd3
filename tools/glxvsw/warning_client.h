#pragma once

#include "tools/glxvsw/warning_channel.h"

#include <QDateTime>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace glx {

// The warning program's side of the local warning channel over a Qt socket: connects to the
// client service on 127.0.0.1, says it is here, reports the user's idle time and asks for the next
// shutdown, all without ever waiting on the socket, so the user's session is never held up. The
// conversation itself is TWarningConversation's.
class WarningClient : public QObject {
    Q_OBJECT
public:
    // idle_seconds: the user's idle time now, nothing when it cannot be measured; reset: the
    // service asked to start the count again.
    WarningClient(quint16 port, std::function<std::optional<int>()> idle_seconds,
                  std::function<void()> reset, QObject* parent = nullptr);
    ~WarningClient() override;

    // Starts connecting and the periodic requests (every `interval`).
    void Start(int interval_ms = 5000);
    // The launch token to present on every connection (see TWarningConversation::SetToken).
    void SetToken(std::string token) { conversation_.SetToken(std::move(token)); }
    // How long to wait before connecting again after the connection was lost (default 3 s).
    void SetReconnectDelay(int ms);
    // Sends one round of requests now: "IAMHERE", "IDLETIME:", "SHUTDOWN-STATUS".
    void Poll();
    bool IsConnected() const;

signals:
    // The service says a shutdown warning is to be shown: this many seconds are left.
    void WarningDue(int seconds);
    // The status line of the next task, as the service sent it.
    void StatusReceived(const QString& line);

private:
    void Connect();
    void OnReadyRead();

    quint16 port_;
    std::function<std::optional<int>()> idle_seconds_;
    std::function<void()> reset_;
    QTcpSocket socket_;
    QTimer poll_timer_;
    QTimer reconnect_timer_;
    TWarningConversation conversation_;
};

// The shutdown warning: a small window on top that counts down; it never takes the input focus
// away for good and never waits for an answer.
class WarningWindow : public QWidget {
    Q_OBJECT
public:
    explicit WarningWindow(QWidget* parent = nullptr);
    void ShowWarning(int seconds);
    QString Text() const;

private:
    void Tick();

    QLabel* label_;
    QTimer countdown_;
    QDateTime shutdown_at_;
};

// One warning program per user: the first instance listens on a local socket; a later start with
// "/TERMINATE" tells it to end, any other later start just leaves.
class InstanceGuard : public QObject {
    Q_OBJECT
public:
    explicit InstanceGuard(QString name, QObject* parent = nullptr);
    // True when this is the first instance (it now listens).
    bool Claim();
    // Tells the running instance to end; false when none answered.
    static bool SendTerminate(const QString& name, int wait_ms = 2000);

signals:
    void TerminateRequested();

private:
    QString name_;
    QLocalServer server_;
};

} // namespace glx
