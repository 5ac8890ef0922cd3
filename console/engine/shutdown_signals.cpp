#include "console/engine/shutdown_signals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ibase.h>
#include <unistd.h>

namespace glx {

namespace {

// The self-pipe: a signal handler may only write to a descriptor. Process-wide because signals
// are; -1 while no TShutdownSignals exists.
std::atomic<int> g_write_end{-1};

void OnSignal(int signal) {
    const int saved = errno;
    const int fd = g_write_end.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// The library's shutdown callback: a shutdown it starts because of a signal is the program's to
// make. Asked to confirm, the program takes the signal and says no; any other shutdown goes on.
int OnLibraryShutdown(const int reason, const int mask, void*) {
    const int fd = g_write_end.load();
    if (reason != fb_shutrsn_signal || fd < 0) {
        return 0;
    }
    const auto byte = static_cast<unsigned char>(SIGTERM);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    return mask == fb_shut_confirmation ? 1 : 0;
}

void RegisterLibraryCallback() {
    static const bool registered = [] {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, OnLibraryShutdown, fb_shut_confirmation, nullptr);
        return true;
    }();
    (void)registered;
}

} // namespace

TShutdownSignals::TShutdownSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    const int previous = g_write_end.exchange(ends[1]);
    if (previous >= 0) {
        ::close(previous);
    }
    Install();
}

TShutdownSignals::~TShutdownSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const int write_end = g_write_end.exchange(-1);
    if (notifier_) {
        const auto read_end = static_cast<int>(notifier_->socket());
        notifier_.reset();
        ::close(read_end);
    }
    if (write_end >= 0) {
        ::close(write_end);
    }
}

void TShutdownSignals::StoreOpened() {
    RegisterLibraryCallback();
    Install();
}

void TShutdownSignals::Install() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void TShutdownSignals::Drain() {
    if (!notifier_) {
        return;
    }
    unsigned char bytes[16];
    const ssize_t n = ::read(static_cast<int>(notifier_->socket()), bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) {
        last_signal_ = bytes[i];
        if (on_signal_) {
            on_signal_(bytes[i]);
        }
    }
}

} // namespace glx
