#pragma once

// The Windows warning program's parts: the one-instance lock with its end request, the channel to
// the client service over a Winsock socket driven by window messages, and the warning window.
// Everything runs on the thread that made it, through that thread's message loop; nothing waits on
// the socket.

#include "tools/glxvsw/warning_channel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <windows.h>
#include <winsock2.h>

namespace glx::vsw {

// The name of the user's warning program instance: one per user in the session.
std::wstring InstanceName();

// One warning program per user: the first instance owns a named mutex and waits on a named event;
// a later start with "/TERMINATE" sets the event and waits until the mutex is let go.
class InstanceLock {
public:
    explicit InstanceLock(std::wstring name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this is the first instance (it now owns the lock); false when one runs already.
    // The destructor lets the lock go and must run on the thread that claimed it.
    bool Claim();
    // Set when a later start asks this instance to end; null before Claim().
    HANDLE TerminateEvent() const { return terminate_; }

    // Asks the running instance to end and waits at most `wait_ms` until it has. False when no
    // instance runs or it did not end in time.
    static bool SendTerminate(const std::wstring& name, DWORD wait_ms);

private:
    std::wstring name_;
    HANDLE mutex_ = nullptr;
    HANDLE terminate_ = nullptr;
};

// The channel to the client service on 127.0.0.1 (TWarningConversation over a non-blocking
// socket whose events arrive as messages of a hidden window): connects, sends a round of requests
// every interval and after the greeting, and connects again when the connection is lost.
class ChannelWindow {
public:
    struct Callbacks {
        std::function<std::optional<int>()> idle_seconds; // nothing: cannot be measured
        std::function<void()> reset_idle;
        std::function<void(int seconds)> warning_due;
        std::function<void(const std::string& line)> status;
    };

    ChannelWindow(std::uint16_t port, Callbacks callbacks);
    ~ChannelWindow();
    ChannelWindow(const ChannelWindow&) = delete;
    ChannelWindow& operator=(const ChannelWindow&) = delete;

    // Makes the hidden window, starts the rounds (every `interval_ms`) and connects. False when
    // the window or Winsock cannot be had.
    bool Start(UINT interval_ms = 5000);
    // How long to wait before connecting again after the connection was lost (default 3 s).
    void SetReconnectDelay(UINT ms) { reconnect_ms_ = ms; }
    // The launch token to present on every connection (see TWarningConversation::SetToken).
    void SetToken(std::string token) { conversation_.SetToken(std::move(token)); }
    // Sends one round of requests now (nothing while not connected).
    void Poll();
    bool IsConnected() const { return connected_ && conversation_.Greeted(); }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void Connect();
    void Drop();
    void OnSocketEvent(WORD event, WORD error);
    void ReadAll();
    void Write(const std::string& bytes);
    void Flush();

    std::uint16_t port_;
    Callbacks callbacks_;
    HWND window_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
    bool winsock_ = false;
    bool connected_ = false;
    UINT reconnect_ms_ = 3000;
    std::string unsent_;
    TWarningConversation conversation_;
};

// The shutdown warning: a small window on top that counts the minutes down, shown without taking
// the input focus; "OK" or closing it only hides it.
class WarningWindow {
public:
    WarningWindow();
    ~WarningWindow();
    WarningWindow(const WarningWindow&) = delete;
    WarningWindow& operator=(const WarningWindow&) = delete;

    void ShowWarning(int seconds);
    std::string Text() const;
    bool IsVisible() const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    bool Create();
    void Tick();

    HWND window_ = nullptr;
    HWND label_ = nullptr;
    ULONGLONG shutdown_at_ = 0;
    std::string text_;
};

// Runs the calling thread's messages until `done` holds, `stop` (when given) is set, WM_QUIT
// arrives or `timeout_ms` has passed (INFINITE: no limit). True when `done` held.
bool PumpMessages(const std::function<bool()>& done, DWORD timeout_ms, HANDLE stop = nullptr);

} // namespace glx::vsw
