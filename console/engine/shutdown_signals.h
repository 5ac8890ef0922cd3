#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace glx {

// Turns SIGINT and SIGTERM into a call on the thread of the Qt event loop, so a program ends as
// its own close or quit would (saves made, store closed, exit code 0) instead of being cut off.
// The Firebird client library catches these signals too, to shut its engine down under the
// program; its shutdown callback hands the signal to this object and cancels that shutdown, and
// StoreOpened puts the program's handlers back after the library has put its own in their place.
// Signals belong to the process, so one object at a time takes them.
class TShutdownSignals : public QObject {
public:
    // on_signal runs on the event loop's thread, once per signal received.
    explicit TShutdownSignals(std::function<void(int signal)> on_signal, QObject* parent = nullptr);
    ~TShutdownSignals() override;
    TShutdownSignals(const TShutdownSignals&) = delete;
    TShutdownSignals& operator=(const TShutdownSignals&) = delete;

    // (Re)installs the handlers of SIGINT and SIGTERM.
    void Install();
    // Takes part in the store library's shutdown and installs the handlers again over the
    // library's own. Called once the store is open: the library must not be started before the
    // store's environment is prepared.
    void StoreOpened();
    // The last signal handed on, 0 before any.
    int LastSignal() const { return last_signal_; }

private:
    void Drain();

    std::function<void(int)> on_signal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int last_signal_ = 0;
};

} // namespace glx
