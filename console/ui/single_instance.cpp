/*
 * Keeps one console per user session. Claim takes a lock file in the session folder and, when it
 * gets the lock, listens on a local socket beside it. When another process holds the lock, Claim
 * instead connects to that socket, sends one activation line and returns false. On the holding
 * side, OnConnection reads each connection line by line and emits activateRequested for every
 * activation line; server_ exists only after a successful Claim.
 */
#include "console/ui/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

namespace glx::ui {

namespace {
// Ends in a newline because the receiver reads whole lines and compares each one, newline
// included, with this text.
constexpr char kActivateMessage[] = "Greenlatch-Activate\n";
}

SingleInstance::SingleInstance(QString name, QString folder, QObject* parent)
    : QObject(parent), name_(std::move(name)), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
    }
}

QString SingleInstance::SessionName() {
    // Keyed by the numeric user id, so different users on one machine get different lock and
    // socket names.
    return QStringLiteral("Greenlatch-%1").arg(::getuid());
}

QString SingleInstance::SessionFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Falls back to the temporary folder when no runtime folder is known.
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    return folder;
}

bool SingleInstance::Claim() {
    QDir().mkpath(folder_);
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(name_ + QStringLiteral(".lock")));
    lock_->setStaleLockTime(0); // a lock left by a process that is gone is taken over
    const QString socket_name = QDir(folder_).filePath(name_ + QStringLiteral(".socket"));
    // tryLock(0) does not wait, so a live holder makes this fail at once.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        QLocalSocket socket;
        socket.connectToServer(socket_name);
        // Each wait is bounded at 2 s; if the first instance cannot be reached, Claim still
        // returns false without having activated it.
        if (socket.waitForConnected(2000)) {
            socket.write(kActivateMessage);
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    // Limits access to the socket to the current user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socket_name); // left by a console that ended without cleaning up
    server_->listen(socket_name);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
    return true;
}

void SingleInstance::OnConnection() {
    // Takes every pending connection, not just one, since several can be queued behind a single
    // newConnection signal.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Each socket deletes itself once its peer disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine() == kActivateMessage) {
                    emit activateRequested();
                }
            }
            // More than 256 bytes left over without a newline cannot be the activation line, so
            // the connection is dropped.
            if (socket->bytesAvailable() > 256) {
                socket->abort(); // not one of ours
            }
        });
    }
}

} // namespace glx::ui
