/*
 * Runs TCP listeners whose accepts execute on the pool threads of a shared NetworkContext, and
 * serves each accepted connection on a thread of its own. A server's State is held by shared
 * pointer, so pending accepts, timers and connection threads keep it alive after the TcpServer
 * goes. All listener work runs on one strand, while the slot list and open count are guarded by
 * slotsMutex. Admit applies the peer filter and both connection limits before starting a thread;
 * Serve runs the handler, marks its slot done and posts Reap so a pool thread joins it. Stop
 * closes the listener on the strand, closes every connection to wake blocked handlers, then joins
 * their threads.
 */
#include "shared/protocol/tcp_server.h"

#include "shared/protocol/asio_internal.h"
#include "shared/protocol/protocol_error.h"

#include <future>
#include <list>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace glx {

// Pause before accepting again after the listener reported an error (out of descriptors...).
constexpr std::chrono::milliseconds kAcceptRetry{100};

struct NetworkContext::Impl {
    // The work guard keeps acceptContext.run() from returning while no accept is pending, so pool
    // threads wait instead of exiting before any server starts.
    explicit Impl(NetworkContextOptions o) : options(o), work(acceptContext.get_executor()) {}

    NetworkContextOptions options;
    // Accepted sockets belong to this context. Nobody runs it: a connection's own thread waits
    // on its socket, so data arriving wakes no pool thread. Declared before acceptContext, whose
    // pending accepts hold sockets of this one.
    asio::io_context connectionContext;
    // Runs every listener's accepts on the pool threads.
    asio::io_context acceptContext;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
    // Shared by every server of this context and checked against its maxConnections in Admit; each
    // server changes it under its own slotsMutex only, so it must be atomic.
    std::atomic<std::size_t> openConnections{0};
};

NetworkContext::NetworkContext(NetworkContextOptions options)
    : impl_(std::make_unique<Impl>(options)) {
    // A thread count of zero still starts one pool thread, since accepts cannot complete without
    // one.
    const unsigned count = std::max(1u, options.threads);
    for (unsigned i = 0; i < count; ++i) {
        impl_->threads.emplace_back([impl = impl_.get()] { impl->acceptContext.run(); });
    }
}

NetworkContext::~NetworkContext() {
    // Releasing the guard and stopping the context makes run() return on each pool thread, so the
    // joins below finish.
    impl_->work.reset();
    impl_->acceptContext.stop();
    for (auto& thread : impl_->threads) {
        thread.join();
    }
}

std::size_t NetworkContext::OpenConnections() const {
    return impl_->openConnections.load();
}

namespace {

template <typename Hook, typename... Args>
void CallHook(const Hook& hook, const Args&... args) {
    if (!hook) {
        return;
    }
    try {
        hook(args...);
    } catch (...) {
        // A failing hook must not take the server or the connection thread down.
    }
}

bool IsLoopback(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

} // namespace

struct TcpServer::State : std::enable_shared_from_this<State> {
    State(NetworkContext::Impl& n, ServerOptions o, ConnectionHandler h, ServerHooks k)
        : net(n), options(std::move(o)), handler(std::move(h)), hooks(std::move(k)),
          strand(asio::make_strand(n.acceptContext)), retryTimer(strand) {}

    // One accepted connection and the thread that serves it.
    struct Slot {
        std::shared_ptr<TcpConnection> connection;
        std::thread thread;
        std::thread::id threadId;
        // Set by Serve under slotsMutex once the handler has ended; TakeFinished then removes the
        // slot.
        bool done = false;
    };

    NetworkContext::Impl& net;
    const ServerOptions options;
    const ConnectionHandler handler;
    const ServerHooks hooks;

    // The listener and everything about it is used on the strand only.
    asio::strand<asio::io_context::executor_type> strand;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    asio::steady_timer retryTimer;
    std::uint64_t generation = 0; // bumped by every start and stop; stale accepts see a change

    std::atomic<bool> listening{false};
    std::atomic<std::uint16_t> port{0};
    std::mutex startStopMutex; // serialises Start() and Stop()

    mutable std::mutex slotsMutex;
    std::list<Slot> slots;
    std::size_t open = 0; // slots whose handler has not ended

    // Runs fn on the strand and waits for it.
    template <typename Fn>
    void RunOnStrand(Fn fn) {
        // Running inline when already on the strand is required: posting and waiting would
        // deadlock, as the strand cannot start the posted job until the current one returns.
        if (strand.running_in_this_thread()) {
            fn();
            return;
        }
        // Capturing by reference holds because this frame blocks until set_value runs.
        std::promise<void> done;
        asio::post(strand, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    StartResult Listen() {
        StartResult result;
        asio::error_code ec;
        const auto address = asio::ip::make_address(options.address, ec);
        if (ec) {
            result.error = "invalid listen address \"" + options.address + "\"";
            return result;
        }
        const asio::ip::tcp::endpoint endpoint(address, options.port);
        acceptor.emplace(net.acceptContext);
        acceptor->open(endpoint.protocol(), ec);
#ifndef _WIN32
        // Lets a restarted server reuse its port while old connections linger in TIME_WAIT. (On
        // Windows the same option would let another program take over a port in use.)
        if (!ec) {
            acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        }
#endif
        if (!ec) {
            acceptor->bind(endpoint, ec);
        }
        if (!ec) {
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            acceptor.reset();
            result.error = ec.message();
            return result;
        }
        // With port 0 the system picks a free port; reading it back makes Port() report the real
        // number.
        port = acceptor->local_endpoint(ec).port();
        // Bumping generation before the first Accept makes callbacks of any earlier listener see a
        // different number and drop out.
        ++generation;
        listening = true;
        Accept(generation);
        result.ok = true;
        return result;
    }

    // Closing the acceptor completes its pending accept with operation_aborted; the generation
    // change makes OnAccept drop it even if that accept had already succeeded.
    void CloseListener() {
        ++generation;
        listening = false;
        port = 0;
        retryTimer.cancel();
        if (acceptor) {
            asio::error_code ignored;
            acceptor->close(ignored);
            acceptor.reset();
        }
    }

    void Accept(std::uint64_t gen) {
        // Sockets belong to connectionContext, while the completion handler is bound to the
        // strand, so OnAccept never overlaps Listen or CloseListener; self keeps State alive until
        // it runs.
        acceptor->async_accept(net.connectionContext,
                               asio::bind_executor(strand, [self = shared_from_this(),
                                                            gen](const asio::error_code& ec,
                                                                 asio::ip::tcp::socket socket) {
                                   self->OnAccept(gen, ec, std::move(socket));
                               }));
    }

    void OnAccept(std::uint64_t gen, const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (gen != generation || !acceptor) {
            return; // the listener was closed meanwhile; the socket closes here
        }
        // A listener error other than cancellation is reported and retried after kAcceptRetry
        // rather than at once, so a lasting error cannot spin a pool thread.
        if (ec) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            CallHook(hooks.onError, std::string(), "accept failed: " + ec.message());
            retryTimer.expires_after(kAcceptRetry);
            // The timer was built on the strand, so this handler runs there too; it re-checks
            // generation because Stop or Start may have run during the pause.
            retryTimer.async_wait([self = shared_from_this(), gen](const asio::error_code& e) {
                if (!e && gen == self->generation && self->acceptor) {
                    self->Accept(gen);
                }
            });
            return;
        }
        Admit(std::move(socket));
        // Accepting again right after admitting keeps one accept always pending on the listener.
        Accept(gen);
    }

    void Refuse(asio::ip::tcp::socket& socket, const std::string& peer, const std::string& why) {
        asio::error_code ignored;
        socket.close(ignored);
        CallHook(hooks.onRefused, peer, why);
    }

    void Admit(asio::ip::tcp::socket socket) {
        asio::error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        if (ec) {
            return; // the peer has gone already
        }
        const std::string peer = AddressText(remote.address());
        // Loopback peers skip acceptFilter only when alwaysAllowLoopback is set; an empty filter
        // admits every peer.
        const bool trusted = options.alwaysAllowLoopback && IsLoopback(remote.address());
        if (!trusted && options.acceptFilter && !options.acceptFilter(peer)) {
            Refuse(socket, peer, "peer not allowed");
            return;
        }
        std::vector<std::thread> finished;
        std::unique_lock lock(slotsMutex);
        // Ended slots are removed before the limit check so they no longer take room; their
        // threads are joined only after the lock is released, on every return path.
        TakeFinished(finished);
        // Per-server limit: with maxConnections 2 and two handlers running, a third peer is
        // refused.
        if (open >= options.maxConnections) {
            lock.unlock();
            JoinAll(finished);
            Refuse(socket, peer, "too many connections");
            return;
        }
        // fetch_add reserves a place first and gives it back on overflow: with a limit of 10 and
        // 10 open it returns 10, so the peer is refused and the count returns to 10.
        if (net.openConnections.fetch_add(1) >= net.options.maxConnections) {
            --net.openConnections;
            lock.unlock();
            JoinAll(finished);
            Refuse(socket, peer, "too many connections in this process");
            return;
        }
        auto connection = std::make_shared<TcpConnection>(
            ConnectionAccess::Make(nullptr, std::move(socket), options.connection));
        // The slot exists before its thread starts, so Serve gets a valid iterator; list iterators
        // stay valid while other slots are erased.
        auto slot = slots.insert(slots.end(), Slot{connection, {}, {}, false});
        ++open;
        try {
            // The lock is still held, so Serve cannot mark the slot done and Reap cannot erase it
            // before threadId is recorded.
            slot->thread = std::thread(
                [self = shared_from_this(), slot, connection] { self->Serve(slot, *connection); });
            slot->threadId = slot->thread.get_id();
        } catch (const std::system_error& e) {
            slots.erase(slot);
            --open;
            --net.openConnections;
            lock.unlock();
            JoinAll(finished);
            connection->Close();
            CallHook(hooks.onRefused, peer, std::string("cannot start a thread: ") + e.what());
            return;
        }
        lock.unlock();
        JoinAll(finished);
    }

    void Serve(std::list<Slot>::iterator slot, TcpConnection& connection) {
        const std::string peer = connection.PeerAddress();
        CallHook(hooks.onConnectionStart, peer);
        try {
            handler(connection);
        } catch (const std::exception& e) {
            CallHook(hooks.onError, peer, std::string(e.what()));
        } catch (...) {
            CallHook(hooks.onError, peer, std::string("unknown error"));
        }
        // Closed here in case the handler returned with the connection still open, before the
        // counts drop.
        connection.Close();
        {
            // No longer counted once its end is announced, so a peer told of the end can connect
            // again at once.
            std::lock_guard lock(slotsMutex);
            slot->done = true;
            --open;
            --net.openConnections;
        }
        CallHook(hooks.onConnectionEnd, peer);
        // Let a pool thread join this thread once it has ended.
        asio::post(strand, [self = shared_from_this()] { self->Reap(); });
    }

    // Moves the threads of ended connections out of the slot list; the caller joins them.
    void TakeFinished(std::vector<std::thread>& finished) {
        // The caller must hold slotsMutex.
        for (auto it = slots.begin(); it != slots.end();) {
            if (it->done) {
                if (it->thread.joinable()) {
                    finished.push_back(std::move(it->thread));
                }
                it = slots.erase(it);
            } else {
                ++it;
            }
        }
    }

    static void JoinAll(std::vector<std::thread>& threads) {
        for (auto& thread : threads) {
            thread.join();
        }
    }

    void Reap() {
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(slotsMutex);
            TakeFinished(finished);
        }
        JoinAll(finished);
    }

    void Stop() {
        std::lock_guard stopLock(startStopMutex);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(slotsMutex);
            for (const auto& slot : slots) {
                // Stop from a running handler's own thread would join that thread below, so it
                // throws instead.
                if (!slot.done && slot.threadId == std::this_thread::get_id()) {
                    throw std::logic_error("TcpServer::Stop called from its own connection");
                }
            }
        }
        // The listener closes first so no new slots appear while connections are closed and
        // joined.
        RunOnStrand([this] { CloseListener(); });
        {
            std::lock_guard lock(slotsMutex);
            for (auto& slot : slots) {
                slot.connection->Close(); // wakes a handler blocked in a call
                if (slot.thread.joinable()) {
                    threads.push_back(std::move(slot.thread));
                }
            }
        }
        // Joined outside slotsMutex because each Serve takes that mutex to mark its slot done.
        JoinAll(threads);
        std::lock_guard lock(slotsMutex);
        std::vector<std::thread> none;
        // Every thread was moved out above, so this only drops the now-ended slots.
        TakeFinished(none);
    }
};

TcpServer::TcpServer(NetworkContext& context, ServerOptions options, ConnectionHandler handler,
                     ServerHooks hooks)
    : state_(std::make_shared<State>(*context.impl_, std::move(options), std::move(handler),
                                     std::move(hooks))) {}

TcpServer::~TcpServer() {
    // Stopping joins every connection thread; State may still outlive the server while posted jobs
    // hold it.
    Stop();
}

StartResult TcpServer::Start() {
    std::lock_guard lock(state_->startStopMutex);
    // Starting a listening server again returns success without binding a second time.
    if (state_->listening) {
        return {true, {}};
    }
    StartResult result;
    // Listen runs on the strand because the acceptor and generation are only touched there.
    state_->RunOnStrand([&] { result = state_->Listen(); });
    return result;
}

void TcpServer::Stop() {
    state_->Stop();
}

bool TcpServer::IsListening() const {
    return state_->listening;
}

std::uint16_t TcpServer::Port() const {
    return state_->port;
}

const std::string& TcpServer::Address() const {
    return state_->options.address;
}

std::size_t TcpServer::OpenConnections() const {
    std::lock_guard lock(state_->slotsMutex);
    // Read under the same mutex Serve and Admit change it under.
    return state_->open;
}

bool IsLoopbackAddress(const std::string& address) {
    asio::error_code ec;
    const auto parsed = asio::ip::make_address(address, ec);
    // Text that does not parse counts as not loopback.
    return !ec && IsLoopback(parsed);
}

// Entries that do not parse are kept in invalid_; stored entries and queried addresses both go
// through AddressText, so they compare in the same form.
PeerAllowList::PeerAllowList(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        asio::error_code ec;
        const auto address = asio::ip::make_address(entry, ec);
        if (ec) {
            invalid_.push_back(entry);
        } else {
            addresses_.push_back(AddressText(address));
        }
    }
}

bool PeerAllowList::Allows(const std::string& address) const {
    asio::error_code ec;
    const auto parsed = asio::ip::make_address(address, ec);
    // An address that does not parse is never allowed.
    if (ec) {
        return false;
    }
    const auto text = AddressText(parsed);
    return std::find(addresses_.begin(), addresses_.end(), text) != addresses_.end();
}

std::function<bool(const std::string&)> PeerAllowList::Filter() const {
    // An empty list gives an empty function, which Admit treats as no filter, so every peer is
    // accepted rather than none.
    if (addresses_.empty()) {
        return {};
    }
    // The lambda holds its own copy of the list, so the filter stays valid after this object is
    // gone.
    return [list = *this](const std::string& address) { return list.Allows(address); };
}

} // namespace glx
