/*
 * Runs the warning channel over Qt without ever blocking. WarningClient's poll timer sends a round
 * only once the greeting has arrived. Each readyRead is fed to TWarningConversation, and its
 * events become a Poll, the reset callback or Qt signals. Any loss of the connection, an error or
 * bad framing leads back to Connect, which restarts the conversation before reconnecting.
 * WarningWindow counts down to a UTC deadline once a second. InstanceGuard keeps one instance per
 * name on a local socket, which a later start can ask to end.
 */
#include "tools/glxvsw/warning_client.h"

#include <QApplication>
#include <QLabel>
#include <QLocalSocket>
#include <QPushButton>
#include <QVBoxLayout>

namespace glx {

WarningClient::WarningClient(quint16 port, std::function<std::optional<int>()> idle_seconds,
                             std::function<void()> reset, QObject* parent)
    : QObject(parent), port_(port), idle_seconds_(std::move(idle_seconds)),
      reset_(std::move(reset)) {
    connect(&socket_, &QTcpSocket::readyRead, this, &WarningClient::OnReadyRead);
    // Restarting here keeps requests still pending on the lost connection from being paired with
    // lines from the next one.
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        conversation_.Restart();
        reconnect_timer_.start();
    });
    // A failed connection attempt arrives only as an error, so this retry loop keeps trying every
    // reconnect interval until one succeeds.
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (socket_.state() != QAbstractSocket::ConnectedState) {
            reconnect_timer_.start();
        }
    });
    connect(&poll_timer_, &QTimer::timeout, this, &WarningClient::Poll);
    reconnect_timer_.setSingleShot(true);
    reconnect_timer_.setInterval(3000);
    connect(&reconnect_timer_, &QTimer::timeout, this, &WarningClient::Connect);
}

WarningClient::~WarningClient() {
    // The socket's last signals must not reach the members that are already gone.
    socket_.disconnect(this);
    socket_.abort();
}

void WarningClient::SetReconnectDelay(int ms) {
    reconnect_timer_.setInterval(ms);
}

void WarningClient::Start(int interval_ms) {
    poll_timer_.start(interval_ms);
    Connect();
}

// Aborting first drops a live connection or a half-open attempt, so only one connection exists at
// a time.
void WarningClient::Connect() {
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.abort();
    }
    conversation_.Restart();
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
}

bool WarningClient::IsConnected() const {
    // Requires the greeting too, so Poll sends nothing on a socket that is connected but not yet
    // greeted.
    return socket_.state() == QAbstractSocket::ConnectedState && conversation_.Greeted();
}

void WarningClient::Poll() {
    if (!IsConnected()) {
        return;
    }
    // Example: with no answers, four unanswered rounds leave 16 lines due; a fifth round then
    // raises that to 20, and the next Poll reconnects.
    if (conversation_.Stalled()) {
        Connect(); // the service stopped answering: start over
        return;
    }
    const std::string round = conversation_.Round(idle_seconds_ ? idle_seconds_() : std::nullopt);
    // QTcpSocket buffers the write and sends it from the event loop, so Poll never waits here.
    socket_.write(round.data(), static_cast<qint64>(round.size()));
}

void WarningClient::OnReadyRead() {
    const QByteArray bytes = socket_.readAll();
    const auto events = conversation_.Receive(std::string_view(bytes.constData(), bytes.size()));
    // Events parsed from lines before the bad one are discarded together with the connection.
    if (conversation_.Broken()) {
        Connect(); // not the service's framing: start over
        return;
    }
    // Fields in struct order: greeted, reset_idle, status, warning_due. The greeting triggers a
    // round at once rather than on the next timer tick. No go_on is passed, so every event in the
    // batch is handled.
    DispatchWarningEvents(events, {[this] { Poll(); }, reset_,
                                   [this](const std::string& line) {
                                       // Latin-1 maps each byte to one character.
                                       emit StatusReceived(QString::fromLatin1(
                                           line.data(), static_cast<qsizetype>(line.size())));
                                   },
                                   [this](int seconds) { emit WarningDue(seconds); }});
}

WarningWindow::WarningWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), label_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Greenlatch"));
    // Combined with Qt::Tool, showing the warning does not take the input focus; OK only hides the
    // window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QWidget::hide);
    countdown_.setInterval(1000);
    connect(&countdown_, &QTimer::timeout, this, &WarningWindow::Tick);
}

void WarningWindow::ShowWarning(int seconds) {
    // A UTC deadline keeps local clock changes from moving the countdown, and a second call
    // replaces the deadline.
    shutdown_at_ = QDateTime::currentDateTimeUtc().addSecs(seconds);
    // Ticking once before show() means the window never appears with an empty or stale label.
    Tick();
    countdown_.start();
    show();
}

void WarningWindow::Tick() {
    // secsTo truncates, so 90 s left reads "2 minutes". At 0 the timer stops, but the window stays
    // up until OK is pressed.
    const qint64 left = std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(shutdown_at_));
    label_->setText(QString::fromStdString(WarningText(static_cast<int>(left))));
    if (left == 0) {
        countdown_.stop();
    }
}

QString WarningWindow::Text() const {
    return label_->text();
}

InstanceGuard::InstanceGuard(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Any read chunk that contains "TERMINATE" emits the signal; the peer is deleted
                // once it disconnects.
                if (peer->readAll().contains("TERMINATE")) {
                    emit TerminateRequested();
                }
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
}

bool InstanceGuard::Claim() {
    QLocalSocket probe;
    probe.connectToServer(name_);
    // A successful connection means another instance already listens under this name.
    if (probe.waitForConnected(500)) {
        return false; // another instance runs
    }
    QLocalServer::removeServer(name_); // left over from an instance that crashed
    // UserAccessOption restricts the socket to the same user. listen can still fail, and Claim
    // then returns false.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(name_);
}

bool InstanceGuard::SendTerminate(const QString& name, int wait_ms) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(wait_ms)) {
        return false;
    }
    // Returns true once connected, whether or not the other instance actually ends; the write's
    // result is not checked.
    socket.write("TERMINATE\n");
    socket.waitForBytesWritten(wait_ms);
    socket.disconnectFromServer();
    return true;
}

} // namespace glx
