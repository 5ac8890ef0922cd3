#pragma once

#include "console/discovery/net_scan.h"

#include <QDialog>
#include <QString>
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
    QLabel* checking_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// "Checking for Network connectivity...": a small window that callers show before slow directory
// calls; Ready() turns true once it has been painted.
class NetCheckWindow : public QDialog {
    Q_OBJECT
public:
    explicit NetCheckWindow(QWidget* parent = nullptr);
    bool Ready() const { return ready_; }
    // Shows the window, waits (handling events) until it is painted, runs `work` on a thread of
    // its own and returns its result once it ended; the window stays responsive meanwhile.
    std::string Run(const std::function<std::string()>& work);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool ready_ = false;
};

} // namespace glx::ui
