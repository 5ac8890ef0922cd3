/*
 * Provides helpers for testing the console's windows. ModalQueue, reached through OnNextModal and
 * AnswerNextMessage, answers modal windows by polling for the active modal widget on a 30 ms
 * timer. WaitFor spins the event loop until a condition holds, and Console builds a throwaway
 * store and main window in a temporary folder. A handler must be queued before the call that opens
 * its modal window, since that call blocks until the window closes. Console must be opened with
 * Open before Window, AddScheme or AddPcs are used, and SetReplyDeadline counts only before Open.
 */
#pragma once

#include "console/data/schema.h"
#include "console/engine/tests/sim_fleet.h"
#include "console/ui/main_window.h"
#include "shared/model/clock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

namespace glx::ui::testing {

// Handlers for the modal windows a command opens, run in order: each handler gets the next modal
// window that appears (bounded: one that does not appear within 20 s is dropped).
class ModalQueue : public QObject {
public:
    // One queue per process, created on first use, so every handler shares the same timer.
    static ModalQueue& Instance() {
        static ModalQueue queue;
        return queue;
    }
    void Push(std::function<void(QWidget*)> handler) {
        handlers_.push_back(std::move(handler));
        // Starting the timer also restarts the 20 s clock; a Push while polling already runs
        // leaves the current handler's clock going.
        if (!timer_.isActive()) {
            waiting_.start();
            timer_.start(30);
        }
    }

private:
    ModalQueue() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    }
    void Poll() {
        // Polling stops once nothing is queued; the next Push starts it again.
        if (handlers_.empty()) {
            timer_.stop();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        // A modal window already handed to a handler is skipped, so no window is answered twice;
        // the QPointer turns null once that window is deleted.
        if (!modal || modal == last_) {
            // After 20 s with no new modal window, the front handler is dropped and the next one
            // gets a fresh 20 s.
            if (waiting_.elapsed() > 20000) {
                handlers_.pop_front();
                waiting_.restart();
            }
            return;
        }
        last_ = modal;
        // The handler leaves the queue before it runs, so it may push more handlers or open a
        // nested modal window without disturbing the deque.
        auto handler = std::move(handlers_.front());
        handlers_.pop_front();
        waiting_.restart();
        handler(modal);
    }
    std::deque<std::function<void(QWidget*)>> handlers_;
    QPointer<QWidget> last_;
    QTimer timer_;
    QElapsedTimer waiting_;
};

inline void OnNextModal(std::function<void(QWidget*)> handler) {
    ModalQueue::Instance().Push(std::move(handler));
}

// Closes the next message box and keeps its text.
inline void AnswerNextMessage(QString* text, QMessageBox::StandardButton button = QMessageBox::Ok) {
    OnNextModal([text, button](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (text) {
                *text = box->text();
            }
            // The text is recorded even when the box lacks the requested button; such a box then
            // falls through to be rejected like any other dialog.
            if (QAbstractButton* b = box->button(button)) {
                b->click();
                return;
            }
        }
        // Any other modal dialog is rejected, so the test is never left blocked behind it.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
}

// Waits (bounded) until the condition holds, letting the event loop run.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before each wait, so one already true returns at once; each round
    // adds about 40 ms of processEvents and qWait, about 500 rounds at the default 20000 ms.
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
    return true;
}

// A console on a fresh embedded store in a temporary folder, optionally with simulated PCs
// running real clients on loopback.
class Console {
public:
    explicit Console(const Clock& clock, int pcs = 0) : clock_(clock) {
        program_ = std::filesystem::path(dir_.path().toStdString()) / "program";
        data_ = std::filesystem::path(dir_.path().toStdString()) / "data";
        std::filesystem::create_directories(program_);
        std::filesystem::create_directories(data_);
        params_.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        QString error;
        // A failed store is only logged here; Open then returns false.
        created_ = CreateVersion1Database(params_, &error);
        if (!created_) {
            qWarning("store: %s", qPrintable(error));
        }
        if (pcs > 0) {
            // The simulated PCs start with the fixture; Open points the console's comms port at
            // them.
            fleet_ = std::make_unique<glx::testing::SimFleet>(clock_, pcs);
        }
    }

    bool Open() {
        ConsoleOptions options;
        options.engine.program_folder = program_;
        options.engine.data_folder = data_;
        options.engine.clock = &clock_;
        options.engine.connection = params_;
        options.engine.delivered_version = "3.2.0.1";
        options.engine.deadlines.greeting = std::chrono::seconds(5);
        options.engine.deadlines.reply = reply_deadline_;
        options.wake_target = QStringLiteral("127.0.0.1");
        // The window is built even when the store failed, so Window() stays usable after a false
        // Open.
        window_ = std::make_unique<MainWindow>(std::move(options));
        if (!created_ || !window_->Open()) {
            return false;
        }
        TConsoleSettings& settings = window_->Engine().Settings();
        // Marks the settings loaded and turns the startup tips off, then saves, so the engine and
        // Config.ini agree from here on.
        settings.Loaded = true;
        settings.ShowTipsAtStartup = false;
        if (fleet_) {
            settings.CommsPort = fleet_->Port();
        }
        window_->Engine().SaveSettings();
        return true;
    }

    // A stored scheme with one evening task; its ID.
    std::int32_t AddScheme(const std::string& name) {
        TManagerEngine& engine = window_->Engine();
        // Exclusive lock, since the scheme list is added to and saved.
        std::unique_lock lock(engine.SchemesLock());
        auto scheme = engine.Schemes().NewScheme();
        scheme->SetName(name);
        scheme->SetDescription(name + " hours");
        TSchemeTask* task = scheme->Tasks().Add();
        task->SetTaskType(2);
        // The offset is 18 * 60 + 30 = 1110; type, offset and idle are fixed, so every scheme made
        // here has the same single task.
        task->SetOffset(18 * 60 + 30);
        task->SetIdle(15);
        TPowerScheme* added = engine.Schemes().Add(std::move(scheme));
        engine.Schemes().SaveAll();
        return added->ID();
    }

    // Adds PCs named after the fleet's addresses (or given names) to the default group and
    // shows that group again.
    std::vector<TComputer*> AddPcs(const QStringList& names) {
        std::vector<TComputer*> pcs;
        for (const QString& name : names) {
            // The same string is passed as both arguments of FindOrAddComputer.
            pcs.push_back(window_->Engine().FindOrAddComputer(name, name));
        }
        // Reselecting the default group and showing it again makes the model list the new PCs.
        window_->SelectGroup(QStringLiteral("Ungrouped Computers"));
        window_->Model()->ShowGroup(window_->Engine().Groups().DefaultGroupID());
        return pcs;
    }
    QStringList FleetAddresses() const {
        QStringList list;
        // Without a fleet the list is empty.
        for (int i = 0; fleet_ && i < fleet_->Count(); ++i) {
            list << QString::fromStdString(fleet_->Address(i));
        }
        return list;
    }

    // How long the console waits for a PC's reply (before Open); 5 s unless a test holds a
    // conversation open.
    void SetReplyDeadline(std::chrono::seconds deadline) { reply_deadline_ = deadline; }

    MainWindow& Window() { return *window_; }
    glx::testing::SimFleet* Fleet() { return fleet_.get(); }
    const std::filesystem::path& DataFolder() const { return data_; }
    // Destroys the main window but keeps the store folder, so a later Open works on the same data.
    void Close() { window_.reset(); }

private:
    const Clock& clock_;
    QTemporaryDir dir_;
    std::filesystem::path program_;
    std::filesystem::path data_;
    TConnectionParams params_;
    bool created_ = false;
    std::chrono::seconds reply_deadline_{5};
    std::unique_ptr<glx::testing::SimFleet> fleet_;
    // Declared last so it is destroyed first, before the fleet and before dir_ removes the folder
    // that holds the store.
    std::unique_ptr<MainWindow> window_;
};

} // namespace glx::ui::testing
