#include "console/ui/discovery/scan_progress_window.h"

#include "console/data/work_pool.h"
#include "console/engine/manager_engine.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <mutex>
#include <thread>

namespace glx::ui {

// What the scan thread shares with the window: the window while it is there (cleared under the
// lock when it closes, so the thread never posts to a window that is gone), the cancel flag the
// scan reads, and the latest progress text (one repaint for many texts).
struct ScanProgressWindow::Relay {
    std::mutex mutex;
    QPointer<ScanProgressWindow> window;
    std::atomic<bool> cancelled{false};
    std::mutex text_mutex;
    QString text;
    bool text_posted = false;
};

ScanProgressWindow::ScanProgressWindow(TManagerEngine& engine, FoundCallback found, QWidget* parent)
    : QDialog(parent), engine_(engine), found_(std::move(found)),
      settings_(TScanSettings::From(engine.Settings())) {
    setWindowTitle(tr("Scanning"));
    setObjectName(QStringLiteral("NetScanProgressForm"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Scanning for Networked PCs"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0); // a marquee while the scan runs
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    checking_ = new QLabel(tr("Checking: "), this);
    checking_->setObjectName(QStringLiteral("checkingLabel"));
    checking_->setMinimumWidth(360);
    layout->addWidget(checking_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(tr("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
}

ScanProgressWindow::~ScanProgressWindow() {
    Stop();
}

QString ScanProgressWindow::CheckingText() const {
    return checking_->text();
}

void ScanProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        Start();
    }
}

void ScanProgressWindow::Start() {
    relay_ = std::make_shared<Relay>();
    relay_->window = this;
    thread_ = std::make_shared<TNetEnumThread>(settings_, services_, relay_->cancelled);
    // The handlers run on the scan thread: they post to this window and never wait for it.
    std::weak_ptr<Relay> weak = relay_;
    TNetEnumThread* scan = thread_.get();
    thread_->OnProgress = [weak](const std::string& text) {
        const auto relay = weak.lock();
        if (!relay) {
            return;
        }
        {
            std::lock_guard text_lock(relay->text_mutex);
            relay->text = QString::fromStdString(text);
            if (relay->text_posted) {
                return;
            }
            relay->text_posted = true;
        }
        std::lock_guard lock(relay->mutex);
        if (ScanProgressWindow* window = relay->window) {
            QMetaObject::invokeMethod(
                window,
                [window, relay] {
                    QString latest;
                    {
                        std::lock_guard text_lock(relay->text_mutex);
                        latest = relay->text;
                        relay->text_posted = false;
                    }
                    window->checking_->setText(tr("Checking: ") + latest);
                },
                Qt::QueuedConnection);
        }
    };
    thread_->OnFound = [weak](const std::string& name, const std::string& address) {
        const auto relay = weak.lock();
        if (!relay) {
            return false;
        }
        std::lock_guard lock(relay->mutex);
        ScanProgressWindow* window = relay->window;
        if (!window) {
            return false;
        }
        QMetaObject::invokeMethod(
            window,
            [window, relay, name = QString::fromStdString(name),
             address = QString::fromStdString(address)] {
                if (relay->cancelled || !window->found_) {
                    return;
                }
                if (!window->found_(name, address)) {
                    relay->cancelled = true;
                }
            },
            Qt::QueuedConnection);
        return !relay->cancelled;
    };
    thread_->OnDone = [weak, scan] {
        const auto relay = weak.lock();
        if (!relay) {
            return;
        }
        const QString error = QString::fromStdString(scan->LastError());
        std::lock_guard lock(relay->mutex);
        if (ScanProgressWindow* window = relay->window) {
            // Queued after every PC found: the window closes once they were all handed on.
            QMetaObject::invokeMethod(
                window,
                [window, error] {
                    window->done_ = true;
                    window->last_error_ = error;
                    window->accept();
                },
                Qt::QueuedConnection);
        }
    };
    thread_->Start();
}

void ScanProgressWindow::done(int result) {
    Stop();
    QDialog::done(result);
}

void ScanProgressWindow::Stop() {
    bar_->setRange(0, 1);
    if (!relay_) {
        return;
    }
    if (!done_) {
        engine_.ScanCancelled = true;
        relay_->cancelled = true;
    }
    {
        std::lock_guard lock(relay_->mutex);
        relay_->window = nullptr;
    }
    if (thread_) {
        thread_->Terminate();
        // The thread notices within about a tenth of a second while pinging, later in a slow
        // directory call: it is joined on a thread of its own so that this one never waits.
        std::thread([thread = std::move(thread_), relay = relay_]() mutable {
            thread.reset();
        }).detach();
    }
    relay_.reset();
}

// --- NetCheckWindow ---------------------------------------------------------------------------

NetCheckWindow::NetCheckWindow(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle(tr("Information"));
    setObjectName(QStringLiteral("NetCheckProgressForm"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Checking for Network connectivity..."), this));
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMinimumWidth(300);
    layout->addWidget(bar);
}

void NetCheckWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ready_ = false;
    // Posted behind the paint events of the showing.
    QMetaObject::invokeMethod(
        this, [this] { ready_ = true; }, Qt::QueuedConnection);
}

std::string NetCheckWindow::Run(const std::function<std::string()>& work) {
    show();
    while (!ready_ && isVisible()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QFutureWatcher<std::string> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<std::string>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(glx::WorkPool(), work));
    if (!watcher.isFinished()) {
        loop.exec();
    }
    hide();
    return watcher.result();
}

} // namespace glx::ui
