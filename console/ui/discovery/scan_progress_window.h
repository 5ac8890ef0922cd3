#pragma once

#include "console/discovery/net_scan.h"
#include "console/ui/discovery/net_check_window.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace glx {
class TManagerEngine;
}

namespace glx::ui {

class BusyIndicator;

// Asks the user, on the window's thread, whether the password may go to a directory server over a
// connection that is not encrypted; callable from any thread (it waits for the answer). The
// answer is kept: one question per window. A window that is gone answers no.
std::function<bool(const std::string& uri, const std::string& user)>
ClearBindQuestion(QWidget* window,
                  std::function<bool(const QString& uri, const QString& user)> ask);

// The question's text.
QString ClearBindText(const QString& uri, const QString& user);

// "Scanning": runs one network scan with the engine's settings on a thread of its own and hands
// every PC found to the found-PC callback on this window's thread, in the order found. Closes
// itself when the scan ends; Cancel (or closing) stops the scan within about a second.
class ScanProgressWindow : public QDialog {
    Q_OBJECT
public:
    // Answers whether the scan goes on.
    using FoundCallback = std::function<bool(const QString& name, const QString& address)>;

    ScanProgressWindow(TManagerEngine& engine, FoundCallback found, QWidget* parent = nullptr);
    ~ScanProgressWindow() override;

    // Tests replace the system's name lookups, directory and walk.
    void SetServices(TScanServices services) { services_ = std::move(services); }
    // Tests change the settings the scan starts from (default: the engine's).
    void SetScanSettings(TScanSettings settings) { settings_ = std::move(settings); }

    // Whether the scan ended by itself (not cancelled).
    bool Done() const { return done_; }
    // What the scan wants the user to know beside the PCs (entries refused, a password sent in
    // clear, a scan stopped early after PCs were found); shown by `Report` when the scan ends.
    QStringList Notes() const { return notes_; }
    BusyIndicator* Animation() const { return animation_; }

    // Tests replace these: the question before a password goes out in clear (default: a warning
    // box with Yes and No) and the report of the notes (default: a warning box).
    std::function<bool(const QString& uri, const QString& user)> ConfirmClearBind;
    std::function<void(const QString& text)> Report;
    // Why the scan found nothing, when it said (no ICMP socket, a failed search).
    QString LastError() const { return last_error_; }
    QString CheckingText() const;
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    struct Relay;
    void Start();
    void Stop();

    TManagerEngine& engine_;
    FoundCallback found_;
    TScanSettings settings_;
    TScanServices services_;
    std::shared_ptr<Relay> relay_;
    std::shared_ptr<TNetEnumThread> thread_;
    bool started_ = false;
    bool done_ = false;
    QString last_error_;
    QStringList notes_;
    int found_count_ = 0;
    BusyIndicator* animation_ = nullptr;
    QLabel* checking_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace glx::ui
