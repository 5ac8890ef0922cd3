#include "console/ui/discovery/scan_progress_window.h"

#include "console/engine/manager_engine.h"
#include "console/ui/discovery/busy_indicator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace glx::ui {

QString ClearBindText(const QString& uri, const QString& user) {
    return QObject::tr("The connection to %1 is not encrypted (no LDAPS, no StartTLS).\n\n"
                       "The password of %2 would cross the network in clear text, where "
                       "others can read it.\n\nSend it all the same?")
        .arg(uri, user);
}

std::function<bool(const std::string& uri, const std::string& user)>
ClearBindQuestion(QWidget* window,
                  std::function<bool(const QString& uri, const QString& user)> ask) {
    struct Memory {
        std::mutex mutex; // one question at a time; later binds wait for its answer
        std::optional<bool> answer;
        QPointer<QWidget> window; // read on the window's thread only
        std::function<bool(const QString&, const QString&)> ask;
    };
    auto memory = std::make_shared<Memory>();
    memory->window = window;
    memory->ask = std::move(ask);
    return [memory](const std::string& uri, const std::string& user) {
        std::lock_guard lock(memory->mutex);
        if (memory->answer) {
            return *memory->answer;
        }
        bool answer = false;
        auto question = [memory, &answer, uri, user] {
            if (memory->window && memory->ask) {
                answer = memory->ask(QString::fromStdString(uri), QString::fromStdString(user));
            }
        };
        if (QThread::currentThread() == qApp->thread()) {
            question();
        } else {
            // The application object outlives every window; a call it never ran answers no.
            QMetaObject::invokeMethod(qApp, question, Qt::BlockingQueuedConnection);
        }
        memory->answer = answer;
        return answer;
    };
}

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
    animation_ = new BusyIndicator(this);
    auto* top = new QHBoxLayout;
    top->addWidget(animation_);
    top->addWidget(heading, 1);
    layout->addLayout(top);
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
    ConfirmClearBind = [this](const QString& uri, const QString& user) {
        return QMessageBox::warning(this, tr("Unencrypted connection"), ClearBindText(uri, user),
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };
    Report = [this](const QString& text) { QMessageBox::warning(this, tr("Scanning"), text); };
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
    animation_->Start();
    TScanSettings settings = settings_;
    settings.directory.confirm_clear_bind =
        ClearBindQuestion(this, [this](const QString& uri, const QString& user) {
            return ConfirmClearBind && ConfirmClearBind(uri, user);
        });
    thread_ = std::make_shared<TNetEnumThread>(settings, services_, relay_->cancelled);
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
                ++window->found_count_;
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
        QStringList notes;
        for (const std::string& note : scan->Notes()) {
            notes << QString::fromStdString(note);
        }
        std::lock_guard lock(relay->mutex);
        if (ScanProgressWindow* window = relay->window) {
            // Queued after every PC found: the window closes once they were all handed on.
            QMetaObject::invokeMethod(
                window,
                [window, error, notes] {
                    window->done_ = true;
                    window->last_error_ = error;
                    window->notes_ = notes;
                    // With no PC found the caller says why; with some, a scan that stopped early
                    // must not look complete.
                    if (window->found_count_ > 0 && !error.isEmpty()) {
                        window->notes_ << tr("The scan stopped early: %1").arg(error);
                    }
                    if (!window->notes_.isEmpty() && window->Report) {
                        window->Report(window->notes_.join(QLatin1Char('\n')));
                    }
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
    animation_->Stop();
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

} // namespace glx::ui
