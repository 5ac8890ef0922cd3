#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace glx::ui {

// One console per user session: the first start holds a lock file and listens on a local socket;
// a later start finds the lock taken, tells the first one to come forward and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the session's lock and socket name ("Greenlatch-<user id>"); folder: where the lock
    // file lies (the runtime folder).
    SingleInstance(QString name, QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first and now holds the lock. False when another instance
    // holds it; that instance has then been asked to come forward (when it could be reached).
    bool Claim();
    // The name and folder this session uses.
    static QString SessionName();
    static QString SessionFolder();

signals:
    void activateRequested();

private:
    void OnConnection();

    QString name_;
    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace glx::ui
