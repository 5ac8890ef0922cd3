/*
 * Implements on Windows the one-instance lock, the socket channel to the service and the countdown
 * warning window, all driven by the message queue of the thread that made them. The lock is a
 * named mutex taken at creation, plus a named auto-reset event that another start sets to ask for
 * an end. ChannelWindow owns a message-only window: WSAAsyncSelect turns socket events into
 * kSocketMessage, and two timers drive the rounds (Poll) and reconnection (Connect). Connect and
 * Drop both clear the connection state, the pending bytes and the conversation, so each connection
 * starts again from the greeting. Drop also arms the reconnect timer. WarningWindow is made on its
 * first warning and recomputes its text each second from a fixed deadline.
 */
#include "tools/glxvsw/win32/vsw_win32.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace glx::vsw {

namespace {

// WM_APP + 1 lies in the application's private message range, so it cannot clash with system
// messages. The timer ids only need to be distinct per window: poll and reconnect belong to the
// channel window, countdown to the warning window.
constexpr UINT kSocketMessage = WM_APP + 1;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kReconnectTimer = 2;
constexpr UINT_PTR kCountdownTimer = 3;
// Requests not yet taken by the service beyond this drop the connection (it stopped reading).
constexpr std::size_t kMaxUnsentBytes = 64 * 1024;

const wchar_t kChannelClass[] = L"GLXVSWChannel";
const wchar_t kWarningClass[] = L"GLXVSWWarning";

// The executable's module handle, used both to register the classes and to create the windows.
// Class lookup goes by name together with this instance, so both uses must agree.
HINSTANCE ThisModule() {
    return GetModuleHandleW(nullptr);
}

// An existing registration also counts as success, so a second ChannelWindow or WarningWindow, or
// a repeated Start or Create, reuses the class. GetLastError is read only when RegisterClassExW
// returned 0.
bool RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ThisModule();
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = background;
    window_class.lpszClassName = name;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The object a window belongs to: handed over at creation, kept in the window's user data.
template <typename T>
T* OwnerOf(HWND window, UINT message, LPARAM lparam) {
    // WM_NCCREATE is the first message that carries the CREATESTRUCTW, whose lpCreateParams is the
    // `this` given to CreateWindowExW. Any message before it finds the new window's user data
    // still zero, gets null and goes to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* owner = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        return owner;
    }
    // The destructors zero the user data before DestroyWindow, so messages sent during destruction
    // also get null here.
    return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

} // namespace

std::wstring InstanceName() {
    // Room for the longest user name the API returns (UNLEN, 256) plus the terminator.
    wchar_t user[257] = {};
    DWORD size = static_cast<DWORD>(std::size(user));
    std::wstring name = L"Local\\GLXVSW-";
    // If GetUserNameW fails, the name is just the prefix. The replacement then starts at offset 6,
    // just past "Local\", so the namespace separator stays and only later backslashes become
    // underscores.
    if (GetUserNameW(user, &size)) {
        name += user;
    }
    // A backslash would name a namespace, not the object.
    std::replace(name.begin() + 6, name.end(), L'\\', L'_');
    return name;
}

InstanceLock::InstanceLock(std::wstring name) : name_(std::move(name)) {}

// ReleaseMutex succeeds only on the thread that owns the mutex, which is why the destructor must
// run on the claiming thread.
InstanceLock::~InstanceLock() {
    if (mutex_) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    if (terminate_) {
        CloseHandle(terminate_);
    }
}

// A second Claim on the same object returns true without touching the handles.
bool InstanceLock::Claim() {
    if (mutex_) {
        return true;
    }
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name_.c_str());
    if (!mutex) {
        return false;
    }
    // When the mutex already existed, initial ownership is not granted. The handle is simply
    // closed, which is the path a second start takes.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex); // another instance owns it
        return false;
    }
    // Auto-reset: each request wakes the instance once.
    terminate_ = CreateEventW(nullptr, FALSE, FALSE, (name_ + L"-terminate").c_str());
    // If the event cannot be made, the mutex is released and closed so another start can try.
    // mutex_ stays null, so the destructor does nothing.
    if (!terminate_) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return false;
    }
    // mutex_ is set only after both objects exist, so a non-null mutex_ means a complete claim.
    mutex_ = mutex;
    return true;
}

bool InstanceLock::SendTerminate(const std::wstring& name, DWORD wait_ms) {
    // SYNCHRONIZE is the only right needed to wait on the mutex.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex) {
        return false; // none runs
    }
    bool ended = false;
    // EVENT_MODIFY_STATE is enough for SetEvent. If the event cannot be opened, `ended` stays
    // false.
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-terminate").c_str());
    if (event) {
        SetEvent(event);
        CloseHandle(event);
        // The instance lets the mutex go as it ends (or the system does when it dies).
        const DWORD result = WaitForSingleObject(mutex, wait_ms);
        // WAIT_ABANDONED means the owner ended without releasing the mutex, for example because it
        // died; that still counts as ended. Either way this thread now owns the mutex.
        ended = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (ended) {
            // Gives back the ownership just won, so the mutex is not left owned by this thread.
            ReleaseMutex(mutex);
        }
    }
    CloseHandle(mutex);
    return ended;
}

ChannelWindow::ChannelWindow(std::uint16_t port, Callbacks callbacks)
    : port_(port), callbacks_(std::move(callbacks)) {}

// Closes the socket first, then detaches the object from its window, and calls WSACleanup only
// when Start's WSAStartup succeeded.
ChannelWindow::~ChannelWindow() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
    }
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (winsock_) {
        WSACleanup();
    }
}

// Each setup step runs once per object. A later Start only replaces the poll timer, because
// SetTimer with the same id resets the timer, and then connects again.
bool ChannelWindow::Start(UINT interval_ms) {
    if (!winsock_) {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            return false;
        }
        winsock_ = true;
    }
    if (!window_) {
        if (!RegisterWindowClass(kChannelClass, &ChannelWindow::WindowProc, nullptr)) {
            return false;
        }
        // A message-only window: it is never shown and only receives the socket's and timers'
        // messages.
        window_ = CreateWindowExW(0, kChannelClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ThisModule(), this);
        if (!window_) {
            return false;
        }
    }
    // The tests pass an hour, so rounds then come only after the greeting and from explicit Poll
    // calls.
    SetTimer(window_, kPollTimer, interval_ms, nullptr);
    Connect();
    return true;
}

// Reached from Start, from the reconnect timer and from Poll when the conversation stalls. The
// reconnect timer is killed first so a direct connect is not followed by a second one.
void ChannelWindow::Connect() {
    KillTimer(window_, kReconnectTimer);
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    connected_ = false;
    unsent_.clear();
    conversation_.Restart();
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Every failure from here on goes through Drop, so it is retried after reconnect_ms_.
    if (socket_ == INVALID_SOCKET) {
        Drop();
        return;
    }
    // The socket becomes non-blocking; its events arrive as kSocketMessage.
    if (WSAAsyncSelect(socket_, window_, kSocketMessage,
                       FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        Drop();
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // the channel is local only
    // A non-blocking connect normally fails with WSAEWOULDBLOCK; the real outcome arrives later as
    // FD_CONNECT.
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        Drop();
    }
}

// Clears the same state as Connect but arms the reconnect timer instead of opening a socket. With
// the default 3000 ms, a refused connection is tried again every 3 s until the service listens.
void ChannelWindow::Drop() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    connected_ = false;
    unsent_.clear();
    conversation_.Restart();
    SetTimer(window_, kReconnectTimer, reconnect_ms_, nullptr);
}

// Runs on the poll timer, on explicit calls, and as the handler for the greeting event. Without an
// idle_seconds callback it reports nullopt, meaning the idle time cannot be measured.
void ChannelWindow::Poll() {
    if (!IsConnected()) {
        return;
    }
    if (conversation_.Stalled()) {
        Connect(); // the service stopped answering: start over
        return;
    }
    Write(conversation_.Round(callbacks_.idle_seconds ? callbacks_.idle_seconds() : std::nullopt));
}

// Pending bytes grow only while the service is not taking them. Once they pass 64 KiB the
// connection is dropped, which also discards them, and a reconnect is scheduled.
void ChannelWindow::Write(const std::string& bytes) {
    unsent_ += bytes;
    if (unsent_.size() > kMaxUnsentBytes) {
        Drop();
        return;
    }
    Flush();
}

// Sends at most 16384 bytes per call and erases only what send accepted. For example, 20000
// pending with 16384 accepted leaves 3616 for the next pass. The loop also ends when Drop closed
// the socket.
void ChannelWindow::Flush() {
    while (!unsent_.empty() && socket_ != INVALID_SOCKET) {
        const int chunk = static_cast<int>(std::min<std::size_t>(unsent_.size(), 16384));
        const int sent = send(socket_, unsent_.data(), chunk, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                Drop();
            }
            return; // the rest goes at FD_WRITE
        }
        unsent_.erase(0, static_cast<std::size_t>(sent));
    }
}

// Reads until recv reports WSAEWOULDBLOCK, so one FD_READ message drains everything that has
// arrived.
void ChannelWindow::ReadAll() {
    char buffer[4096];
    for (;;) {
        const int received = recv(socket_, buffer, sizeof(buffer), 0);
        if (received > 0) {
            const auto events =
                conversation_.Receive(std::string_view(buffer, static_cast<std::size_t>(received)));
            if (conversation_.Broken()) {
                Drop(); // not the service's framing
                return;
            }
            // The first handler runs a round, so the first requests follow the greeting. The last
            // argument reports whether the socket is still open.
            DispatchWarningEvents(
                events,
                {[this] { Poll(); }, callbacks_.reset_idle, callbacks_.status,
                 callbacks_.warning_due},
                [this] { return socket_ != INVALID_SOCKET; }); // a handler may drop it
            // A handler may have dropped the connection, so reading this socket stops.
            if (socket_ == INVALID_SOCKET) {
                return;
            }
            continue;
        }
        // Zero means the service closed in order. Any error other than WSAEWOULDBLOCK is treated
        // the same way.
        if (received == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            Drop(); // the service closed the connection
        }
        return;
    }
}

// A failed FD_CONNECT, such as a refused connection, goes through Drop and is retried after the
// delay.
void ChannelWindow::OnSocketEvent(WORD event, WORD error) {
    switch (event) {
    case FD_CONNECT:
        if (error != 0) {
            Drop();
        } else {
            connected_ = true; // the rounds start with the greeting
        }
        break;
    case FD_READ:
        ReadAll();
        break;
    case FD_WRITE:
        Flush();
        break;
    case FD_CLOSE:
        ReadAll(); // what the service said last
        // ReadAll may already have dropped the connection.
        if (socket_ != INVALID_SOCKET) {
            Drop();
        }
        break;
    default:
        break;
    }
}

// wparam carries the socket the event belongs to.
LRESULT CALLBACK ChannelWindow::WindowProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    ChannelWindow* self = OwnerOf<ChannelWindow>(window, message, lparam);
    if (self) {
        if (message == kSocketMessage) {
            // Late events of a socket already closed are ignored.
            if (static_cast<SOCKET>(wparam) == self->socket_) {
                self->OnSocketEvent(WSAGETSELECTEVENT(lparam), WSAGETSELECTERROR(lparam));
            }
            return 0;
        }
        // Timers are told apart by their id.
        if (message == WM_TIMER && wparam == kPollTimer) {
            self->Poll();
            return 0;
        }
        if (message == WM_TIMER && wparam == kReconnectTimer) {
            self->Connect();
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

WarningWindow::WarningWindow() = default;

// Zeroes the user data before DestroyWindow for the same reason as the channel window does.
WarningWindow::~WarningWindow() {
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

// The window is made lazily on the first warning and kept until destruction.
bool WarningWindow::Create() {
    if (window_) {
        return true;
    }
    if (!RegisterWindowClass(kWarningClass, &WarningWindow::WindowProc,
                             reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1))) {
        return false;
    }
    const int width = 380;
    const int height = 150;
    // The fallback rectangle is used only if SPI_GETWORKAREA fails.
    RECT work{0, 0, 800, 600};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Placed 16 px from the bottom-right of the work area: a 1920x1040 work area gives left 1524
    // and top 874. WS_EX_TOOLWINDOW keeps the window off the taskbar.
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kWarningClass, L"Greenlatch",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU, work.right - width - 16,
                              work.bottom - height - 16, width, height, nullptr, nullptr,
                              ThisModule(), this);
    if (!window_) {
        return false;
    }
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    label_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 12, 12, width - 36,
                             50, window_, nullptr, ThisModule(), nullptr);
    // The IDOK control id arrives as WM_COMMAND, which hides the window.
    HWND ok = CreateWindowExW(
        0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, (width - 90) / 2, 70, 80, 26,
        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), ThisModule(), nullptr);
    // Either child may have failed to be made, so a null child is skipped.
    for (HWND child : {label_, ok}) {
        if (child) {
            SendMessageW(child, WM_SETFONT, font, FALSE);
        }
    }
    return true;
}

void WarningWindow::ShowWarning(int seconds) {
    // The deadline is fixed now, and negative seconds count as 0. For example, 1500 gives now +
    // 1500000 ms. Each call restarts the countdown, because SetTimer replaces the timer with the
    // same id.
    shutdown_at_ = GetTickCount64() + static_cast<ULONGLONG>(std::max(seconds, 0)) * 1000u;
    if (!Create()) {
        text_ = WarningText(seconds); // nothing to show it in, but the text is known
        return;
    }
    Tick();
    SetTimer(window_, kCountdownTimer, 1000, nullptr);
    // The window is shown without taking the focus from the user's current window.
    ShowWindow(window_, SW_SHOWNOACTIVATE);
}

// Rounds up to whole seconds: 1500000 ms left gives 1500, and 1 ms left gives 1. The countdown
// timer stops only when 0 is shown.
void WarningWindow::Tick() {
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left_ms = shutdown_at_ > now ? shutdown_at_ - now : 0;
    text_ = WarningText(static_cast<int>((left_ms + 999) / 1000));
    SetWindowTextA(label_, text_.c_str());
    if (left_ms == 0) {
        KillTimer(window_, kCountdownTimer);
    }
}

std::string WarningWindow::Text() const {
    return text_;
}

bool WarningWindow::IsVisible() const {
    return window_ && IsWindowVisible(window_);
}

// OK and closing only hide the window; it is destroyed only by the destructor.
LRESULT CALLBACK WarningWindow::WindowProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    WarningWindow* self = OwnerOf<WarningWindow>(window, message, lparam);
    if (self) {
        switch (message) {
        case WM_TIMER:
            if (wparam == kCountdownTimer) {
                self->Tick();
                return 0;
            }
            break;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                ShowWindow(window, SW_HIDE);
                return 0;
            }
            break;
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE); // closing only hides it: the next warning reuses it
            return 0;
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// With a null `done` the loop just pumps until the timeout and returns false. For example, with a
// 15000 ms timeout and 14980 ms elapsed, the next wait is 20 ms.
bool PumpMessages(const std::function<bool()>& done, DWORD timeout_ms, HANDLE stop) {
    const ULONGLONG started = GetTickCount64();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Posts WM_QUIT again so the caller's own message loop also sees it.
                PostQuitMessage(static_cast<int>(message.wParam)); // for the outer loop
                return done && done();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done && done()) {
            return true;
        }
        DWORD wait = INFINITE;
        if (timeout_ms != INFINITE) {
            const ULONGLONG elapsed = GetTickCount64() - started;
            if (elapsed >= timeout_ms) {
                return false;
            }
            wait = static_cast<DWORD>(timeout_ms - elapsed);
        }
        // Tests ask `done` about state another thread may change: look again at least every
        // 50 ms even when no message arrives.
        if (done) {
            wait = std::min<DWORD>(wait, 50);
        }
        const DWORD count = stop ? 1 : 0;
        // Wakes on any queued input, on `stop` being set or when `wait` runs out.
        const DWORD result =
            MsgWaitForMultipleObjects(count, stop ? &stop : nullptr, FALSE, wait, QS_ALLINPUT);
        if (stop && result == WAIT_OBJECT_0) {
            return done && done();
        }
    }
}

} // namespace glx::vsw
