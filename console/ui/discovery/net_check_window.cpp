/*
 * Shows a small tool dialog with an endless progress bar while a caller's function runs on the
 * work pool, then returns that function's string. showEvent clears ready_ and queues the call that
 * sets it again. Run therefore handles events until that call has run, waits in a local loop for
 * the future, waits out any remaining minimum time, and then hides.
 */
#include "console/ui/discovery/net_check_window.h"

#include "console/data/work_pool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace glx::ui {

NetCheckWindow::NetCheckWindow(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle(tr("Information"));
    setObjectName(QStringLiteral("NetCheckProgressForm"));
    // Modal to the window that shows it, so it stays in front of that window until it closes.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Checking for Network connectivity..."), this));
    auto* bar = new QProgressBar(this);
    // A range of 0 to 0 makes the bar move endlessly, because no amount of work is known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMinimumWidth(300);
    layout->addWidget(bar);
}

void NetCheckWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ready_ = false;
    raise();
    activateWindow();
    // Posted behind the paint events of the showing.
    QMetaObject::invokeMethod(
        this, [this] { ready_ = true; }, Qt::QueuedConnection);
}

std::string NetCheckWindow::Run(const std::function<std::string()>& work,
                                std::chrono::milliseconds minimum) {
    QElapsedTimer shown;
    shown.start();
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
    // Example: with a 500 ms minimum and work done after 320 ms, 180 ms are left to wait; a
    // negative value means no wait.
    const auto left = minimum.count() - shown.elapsed();
    if (left > 0) {
        QEventLoop wait;
        QTimer::singleShot(static_cast<int>(left), &wait, &QEventLoop::quit);
        wait.exec();
    }
    hide();
    return watcher.result();
}

} // namespace glx::ui
