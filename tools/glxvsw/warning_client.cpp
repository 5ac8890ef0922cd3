#include "tools/glxvsw/warning_client.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLocalSocket>
#include <QPushButton>
#include <QVBoxLayout>

namespace glx {

namespace {

constexpr int kMaxPendingReplies = 16; // a service that stops answering is not queued for ever

} // namespace

WarningClient::WarningClient(quint16 port, std::function<int()> idle_seconds,
                             std::function<void()> reset, QObject* parent)
    : QObject(parent), port_(port), idle_seconds_(std::move(idle_seconds)),
      reset_(std::move(reset)) {
    connect(&socket_, &QTcpSocket::readyRead, this, &WarningClient::OnReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        greeted_ = false;
        pending_.clear();
        reconnect_timer_.start();
    });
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

void WarningClient::Connect() {
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.abort();
    }
    greeted_ = false;
    pending_.clear();
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
}

bool WarningClient::IsConnected() const {
    return socket_.state() == QAbstractSocket::ConnectedState && greeted_;
}

void WarningClient::Poll() {
    if (!IsConnected()) {
        return;
    }
    if (pending_.size() > kMaxPendingReplies) {
        Connect(); // the service stopped answering: start over
        return;
    }
    Send("IAMHERE", 1);
    Send("IDLETIME:" + QByteArray::number(idle_seconds_ ? idle_seconds_() : 0), 1);
    Send("SHUTDOWN-STATUS", 2);
}

void WarningClient::Send(const QByteArray& request, int replies) {
    socket_.write(request + "\r\n");
    pending_.push_back(request);
    for (int i = 1; i < replies; ++i) {
        pending_.push_back(request + "#" + QByteArray::number(i)); // the further reply lines
    }
}

void WarningClient::OnReadyRead() {
    while (socket_.canReadLine()) {
        QString line = QString::fromLatin1(socket_.readLine()).trimmed();
        if (!greeted_) {
            greeted_ = true; // the service's greeting
            Poll();
            continue;
        }
        if (pending_.empty()) {
            continue;
        }
        const QByteArray request = pending_.front();
        pending_.pop_front();
        HandleReply(request, line);
    }
}

void WarningClient::HandleReply(const QByteArray& request, const QString& reply) {
    if (request.startsWith("IDLETIME:")) {
        if (reply == QLatin1String("OK: RESET") && reset_) {
            reset_();
        }
    } else if (request == "SHUTDOWN-STATUS") {
        emit StatusReceived(reply);
    } else if (request == "SHUTDOWN-STATUS#1") {
        // The warning line "a,s": a is the seconds left when a warning is to be shown, else -1.
        const QStringList parts = reply.split(QLatin1Char(','));
        bool ok = false;
        const int shown = parts.value(0).toInt(&ok);
        if (parts.size() == 2 && ok && shown >= 0) {
            emit WarningDue(shown);
        }
    }
}

WarningWindow::WarningWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), label_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Greenlatch"));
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
    shutdown_at_ = QDateTime::currentDateTimeUtc().addSecs(seconds);
    Tick();
    countdown_.start();
    show();
}

void WarningWindow::Tick() {
    const qint64 left = std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(shutdown_at_));
    const qint64 minutes = (left + 59) / 60;
    label_->setText(
        QStringLiteral("This computer will be powered down in %1 %2 unless it is in use.")
            .arg(minutes)
            .arg(minutes == 1 ? QStringLiteral("minute") : QStringLiteral("minutes")));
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
    if (probe.waitForConnected(500)) {
        return false; // another instance runs
    }
    QLocalServer::removeServer(name_); // left over from an instance that crashed
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(name_);
}

bool InstanceGuard::SendTerminate(const QString& name, int wait_ms) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(wait_ms)) {
        return false;
    }
    socket.write("TERMINATE\n");
    socket.waitForBytesWritten(wait_ms);
    socket.disconnectFromServer();
    return true;
}

InputIdleTracker::InputIdleTracker(QObject* parent) : QObject(parent) {
    since_input_.start();
}

int InputIdleTracker::IdleSeconds() const {
    return static_cast<int>(since_input_.elapsed() / 1000);
}

void InputIdleTracker::Reset() {
    since_input_.restart();
}

bool InputIdleTracker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        since_input_.restart();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace glx
