/*
 * Implements a blocking TCP connection on top of a non-blocking asio socket. Each public read or
 * write builds an Operation, which first checks that the connection is still usable, then marks it
 * busy, and turns any failure into a closed connection plus a ProtocolError. Reads parse lines,
 * counted lists and counted blocks from an input buffer. Fill refills that buffer from the socket
 * or, once StartFrames has installed a FrameCipher, from frames opened out of the raw wire buffer;
 * writes are sealed through the same cipher. Close may run on another thread: it sets interrupted
 * under stateMutex and shuts the socket down so that a waiting call wakes, fails and closes it.
 * ConnectTcp resolves names on a detached thread and connects under one deadline.
 */
#include "shared/protocol/tcp_connection.h"

#include "shared/protocol/asio_internal.h"
#include "shared/protocol/protocol_error.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#endif

namespace glx {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes asked of the socket per read.
constexpr std::size_t kReadChunk = 16384;
// Longest single wait on the socket. A wait is also woken by Close() from another thread through
// a socket shutdown; the slice bounds the wake-up time where a platform does not wake on that.
constexpr milliseconds kWaitSlice{250};
// Consumed input is dropped from the front of the buffer once it grows beyond this.
constexpr std::size_t kCompactAt = 65536;
// The failure text for a connection closed through Close(); Fail also uses it in place of its own
// message whenever the connection was interrupted.
constexpr const char* kClosedLocally = "connection closed locally";

// The moment a time-out ends; a time-out too long to add to the clock never ends.
Clock::time_point DeadlineAfter(milliseconds timeout) {
    const auto now = Clock::now();
    // The span left before the clock's maximum is compared first so that now + timeout cannot
    // overflow; milliseconds::max(), for example, gives time_point::max(), which Resolve treats as
    // waiting without limit.
    if (timeout > std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now)) {
        return Clock::time_point::max();
    }
    return now + timeout;
}

// Formats a time-out for error messages: 5000 ms becomes "5000 ms".
std::string Milliseconds(milliseconds timeout) {
    return std::to_string(timeout.count()) + " ms";
}

// Waits until the socket is readable (or writable), the time-out passes or an error occurs.
// True when the socket is ready or has an error to report.
bool WaitReady(asio::ip::tcp::socket& socket, bool forWrite, milliseconds timeout) {
    // A negative time-out is clamped to zero, so poll returns at once; the only caller passes at
    // most kWaitSlice (250 ms), so the cast to int keeps the value.
    const int ms = static_cast<int>(std::max<milliseconds::rep>(0, timeout.count()));
#ifdef _WIN32
    WSAPOLLFD fd{};
    fd.fd = socket.native_handle();
    fd.events = forWrite ? POLLWRNORM : POLLRDNORM;
    const int result = ::WSAPoll(&fd, 1, ms);
    // Any nonzero result counts as ready, including the error value -1, so the read or write that
    // follows reports the error itself.
    return result != 0;
#else
    pollfd fd{};
    fd.fd = socket.native_handle();
    fd.events = static_cast<short>(forWrite ? POLLOUT : POLLIN);
    const int result = ::poll(&fd, 1, ms);
    // An interrupted poll is reported as not ready; Wait then loops, checks interruption and the
    // deadline again, and polls again.
    if (result < 0 && errno == EINTR) {
        return false;
    }
    return result != 0;
#endif
}

} // namespace

std::string AddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// Each socket option is set with an error code, and failures are ignored. Non-blocking mode is
// what lets every read and write return would_block and then wait in slices through WaitReady
// instead of blocking. The address fields stay unset when an endpoint cannot be queried.
TcpConnection::Impl::Impl(std::unique_ptr<asio::io_context> context, asio::ip::tcp::socket s,
                          ConnectionOptions connectionOptions)
    : ownContext(std::move(context)), socket(std::move(s)), options(std::move(connectionOptions)) {
    asio::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);
    const auto remote = socket.remote_endpoint(ec);
    if (!ec) {
        peerAddress = AddressText(remote.address());
        peerPort = remote.port();
    }
    const auto local = socket.local_endpoint(ec);
    if (!ec) {
        localAddress = AddressText(local.address());
    }
}

namespace {

// Runs one call on a connection: checks that it is usable, marks it busy, and turns every
// failure into a closed, unusable connection.
class Operation {
public:
    // The deadline is fixed once, here, so it covers the whole call, including every Fill and Wait
    // inside it. A connection that has failed throws Interrupted when Close caused the failure and
    // Unusable otherwise; it never becomes usable again.
    Operation(TcpConnection::Impl& impl, milliseconds timeout, const char* what)
        : impl_(impl), timeout_(timeout), deadline_(DeadlineAfter(timeout)), what_(what) {
        std::lock_guard lock(impl_.stateMutex);
        if (impl_.failed) {
            throw ProtocolError(impl_.interrupted ? ProtocolErrc::Interrupted
                                                  : ProtocolErrc::Unusable,
                                "connection is no longer usable: " + impl_.failure);
        }
        impl_.busy = true;
    }

    // Also runs when Fail throws; clearing busy lets a later Close close the socket directly
    // instead of only shutting it down.
    ~Operation() {
        std::lock_guard lock(impl_.stateMutex);
        impl_.busy = false;
    }

    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Only the first failure's message is kept as the connection's failure text; each later
    // failure still throws with its own code. After Close has set interrupted, every failure is
    // reported as Interrupted with kClosedLocally. Closing the socket here is what leaves the
    // connection permanently unusable.
    [[noreturn]] void Fail(ProtocolErrc code, std::string message) {
        std::lock_guard lock(impl_.stateMutex);
        if (impl_.interrupted) {
            code = ProtocolErrc::Interrupted;
            message = kClosedLocally;
        }
        if (!impl_.failed) {
            impl_.failed = true;
            impl_.failure = message;
        }
        asio::error_code ignored;
        impl_.socket.close(ignored);
        throw ProtocolError(code, message);
    }

    // Unconsumed input starts at inputStart; consuming moves only that index, so each read does
    // not shift the buffer.
    std::string_view Buffered() const {
        return std::string_view(impl_.input).substr(impl_.inputStart);
    }

    // When everything has been consumed the buffer is emptied. Otherwise the consumed prefix is
    // erased only once inputStart reaches kCompactAt: with 70000 bytes consumed and 100 pending,
    // for example, the buffer shrinks to those 100.
    void Consume(std::size_t n) {
        impl_.inputStart += n;
        if (impl_.inputStart == impl_.input.size()) {
            impl_.input.clear();
            impl_.inputStart = 0;
        } else if (impl_.inputStart >= kCompactAt) {
            impl_.input.erase(0, impl_.inputStart);
            impl_.inputStart = 0;
        }
    }

    // Waits for the socket within the deadline; fails on time-out or interruption.
    void Wait(bool forWrite) {
        // Each pass waits at most kWaitSlice, so the interrupted flag set by Close is seen within
        // 250 ms even if the shutdown does not wake poll. The time left is rounded up: 0.4 ms left
        // still waits 1 ms instead of reporting a time-out early.
        for (;;) {
            if (impl_.interrupted) {
                Fail(ProtocolErrc::Interrupted, {});
            }
            const auto left = std::chrono::ceil<milliseconds>(deadline_ - Clock::now());
            if (left <= milliseconds::zero()) {
                Fail(ProtocolErrc::Timeout,
                     std::string(what_) + " timed out after " + Milliseconds(timeout_));
            }
            if (WaitReady(impl_.socket, forWrite, std::min(left, kWaitSlice))) {
                // The wake-up may come from Close's shutdown; checking again here keeps that from
                // being read as data or end of stream.
                if (impl_.interrupted) {
                    Fail(ProtocolErrc::Interrupted, {});
                }
                return;
            }
        }
    }

    // Appends the next bytes from the peer to the input: opened frames on a sealed connection.
    void Fill() {
        if (impl_.cipher) {
            FillFramed();
            return;
        }
        FillRaw(impl_.input);
    }

    // Opens every complete frame already in wire, appending its plaintext to input, then drops the
    // consumed bytes from wire in one erase. It returns once at least one data frame was opened;
    // otherwise it reads more raw bytes into wire and tries again. An end frame sets peerEnded,
    // after which no further frame is opened; if no data arrived with it, the call fails as
    // PeerClosed.
    void FillFramed() {
        for (;;) {
            bool opened = false;
            std::size_t consumed = 0;
            while (!impl_.peerEnded) {
                const auto frame =
                    impl_.cipher->Open(std::string_view(impl_.wire).substr(consumed), impl_.input);
                if (frame.status == ParseStatus::NeedMore) {
                    break;
                }
                if (frame.status == ParseStatus::Bad) {
                    // Covers both a malformed header and a frame whose tag does not verify.
                    Fail(ProtocolErrc::Authentication, frame.error);
                }
                consumed += frame.consumed;
                if (frame.value == FrameCipher::Type::End) {
                    impl_.peerEnded = true;
                } else {
                    opened = true;
                }
            }
            impl_.wire.erase(0, consumed);
            if (opened) {
                return;
            }
            if (impl_.peerEnded) {
                Fail(ProtocolErrc::PeerClosed,
                     std::string("the peer ended the conversation during ") + what_);
            }
            FillRaw(impl_.wire);
        }
    }

    // Appends the next bytes from the socket to target.
    void FillRaw(std::string& target) {
        // Returns after the first nonempty read. target is input on a plain connection and wire on
        // a sealed one. would_block, try_again and interrupted wait for readability within the
        // deadline and then retry.
        char chunk[kReadChunk];
        for (;;) {
            if (impl_.interrupted) {
                Fail(ProtocolErrc::Interrupted, {});
            }
            asio::error_code ec;
            const std::size_t n = impl_.socket.read_some(asio::buffer(chunk), ec);
            if (n > 0) {
                target.append(chunk, n);
                return;
            }
            if (ec == asio::error::would_block || ec == asio::error::try_again ||
                ec == asio::error::interrupted) {
                Wait(false);
                continue;
            }
            // A sealed conversation must close with an end frame, so a peer closing without one is
            // reported as a cut connection (Network), not an orderly close.
            if ((ec == asio::error::eof || !ec) && impl_.cipher) {
                Fail(ProtocolErrc::Network,
                     std::string("connection cut before the end of the conversation during ") +
                         what_);
            }
            // A zero-byte read with no error is treated as end of stream.
            if (ec == asio::error::eof || !ec) {
                Fail(ProtocolErrc::PeerClosed,
                     std::string("connection closed by the peer during ") + what_);
            }
            Fail(ProtocolErrc::Network, std::string(what_) + " failed: " + ec.message());
        }
    }

    // Parses from buffered input first and reads more only while the line is incomplete; a line
    // longer than maxLineBytes is Bad and fails as Framing. Bytes after the line stay buffered for
    // the next call.
    std::string ReadLine() {
        for (;;) {
            const auto line = ParseLine(Buffered(), impl_.options.limits.maxLineBytes);
            if (line.status == ParseStatus::Good) {
                std::string text(line.value);
                Consume(line.consumed);
                return text;
            }
            if (line.status == ParseStatus::Bad) {
                Fail(ProtocolErrc::Framing, line.error);
            }
            Fill();
        }
    }

    // parse takes the buffered bytes and the framing limits and returns a ParseResult holding the
    // count; it is retried after each Fill until the count is complete.
    template <typename Parse>
    std::int32_t ReadCount(Parse parse) {
        for (;;) {
            const auto count = parse(Buffered(), impl_.options.limits);
            if (count.status == ParseStatus::Good) {
                Consume(count.consumed);
                return count.value;
            }
            if (count.status == ParseStatus::Bad) {
                Fail(ProtocolErrc::Framing, count.error);
            }
            Fill();
        }
    }

    // A count of zero or less gives an empty list. The reserve is capped at 1024 entries so an
    // announced count cannot allocate ahead of the data. The bytes consumed by each line are added
    // up against maxListBytes: with a limit of 1000 and lines of 400 bytes, the third line (1200
    // in total) fails.
    std::vector<std::string> ReadCountedLines() {
        const std::int32_t count = ReadCount([](std::string_view bytes, const FramingLimits& l) {
            return ParseListCount(bytes, l);
        });
        std::vector<std::string> lines;
        if (count <= 0) {
            return lines;
        }
        lines.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), 1024));
        std::size_t listBytes = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            for (;;) {
                const auto line = ParseLine(Buffered(), impl_.options.limits.maxLineBytes);
                if (line.status == ParseStatus::Good) {
                    listBytes += line.consumed;
                    if (listBytes > impl_.options.limits.maxListBytes) {
                        Fail(ProtocolErrc::Framing,
                             "counted list longer than " +
                                 std::to_string(impl_.options.limits.maxListBytes) + " bytes");
                    }
                    lines.emplace_back(line.value);
                    Consume(line.consumed);
                    break;
                }
                if (line.status == ParseStatus::Bad) {
                    Fail(ProtocolErrc::Framing, line.error);
                }
                Fill();
            }
        }
        return lines;
    }

    // Copies buffered bytes up to the announced size and reads more until the size is reached;
    // bytes past the block stay buffered. A count of zero returns an empty block at once.
    std::vector<std::uint8_t> ReadCountedBlock() {
        const std::int32_t count = ReadCount([](std::string_view bytes, const FramingLimits& l) {
            return ParseBlockCount(bytes, l);
        });
        const auto size = static_cast<std::size_t>(count);
        std::vector<std::uint8_t> block;
        // Memory follows the bytes that really arrive, not the count the peer announced.
        block.reserve(std::min<std::size_t>(size, 65536));
        for (;;) {
            const auto bytes = Buffered();
            // Takes only the bytes still owed: size 10, with 4 copied and 20 buffered, takes 6.
            const std::size_t take = std::min(bytes.size(), size - block.size());
            block.insert(block.end(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         reinterpret_cast<const std::uint8_t*>(bytes.data()) + take);
            Consume(take);
            if (block.size() == size) {
                return block;
            }
            Fill();
        }
    }

    // On a sealed connection the whole plaintext is sealed into data frames first, and the sealed
    // text then goes out through WriteRaw.
    void Write(std::string_view bytes) {
        if (impl_.cipher) {
            std::string sealed;
            impl_.cipher->Seal(bytes, sealed);
            WriteRaw(sealed);
            return;
        }
        WriteRaw(bytes);
    }

    // Only reached from EndFrames, which returns early when no cipher is installed.
    void WriteEnd() {
        std::string sealed;
        impl_.cipher->SealEnd(sealed);
        WriteRaw(sealed);
    }

    // Loops until every byte is written: partial writes are continued, and would_block waits for
    // writability, each wait bounded by the operation's deadline.
    void WriteRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            if (impl_.interrupted) {
                Fail(ProtocolErrc::Interrupted, {});
            }
            asio::error_code ec;
            const std::size_t n =
                impl_.socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
            bytes.remove_prefix(n);
            if (n > 0) {
                continue;
            }
            if (ec == asio::error::would_block || ec == asio::error::try_again ||
                ec == asio::error::interrupted) {
                Wait(true);
                continue;
            }
            // A broken pipe, reset or end of stream means the peer went away (PeerClosed); any
            // other error is reported as Network.
            if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
                ec == asio::error::eof) {
                Fail(ProtocolErrc::PeerClosed,
                     std::string("connection closed by the peer during ") + what_);
            }
            Fail(ProtocolErrc::Network, std::string(what_) + " failed: " + ec.message());
        }
    }

private:
    TcpConnection::Impl& impl_;
    milliseconds timeout_;
    Clock::time_point deadline_;
    const char* what_;
};

} // namespace

// The connection receives the io_context the socket was created on, together with the socket.
TcpConnection ConnectionAccess::Make(std::unique_ptr<asio::io_context> context,
                                     asio::ip::tcp::socket socket,
                                     const ConnectionOptions& options) {
    return TcpConnection(
        std::make_unique<TcpConnection::Impl>(std::move(context), std::move(socket), options));
}

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection& TcpConnection::operator=(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() = default;

// The overloads without a time-out use the connection's options, which SetTimeouts can change.
std::string TcpConnection::ReadLine() {
    return ReadLine(impl_->options.readTimeout);
}

std::string TcpConnection::ReadLine(std::chrono::milliseconds timeout) {
    Operation op(*impl_, timeout, "line read");
    return op.ReadLine();
}

std::vector<std::string> TcpConnection::ReadCountedLines() {
    return ReadCountedLines(impl_->options.readTimeout);
}

std::vector<std::string> TcpConnection::ReadCountedLines(std::chrono::milliseconds timeout) {
    Operation op(*impl_, timeout, "counted list read");
    return op.ReadCountedLines();
}

std::vector<std::uint8_t> TcpConnection::ReadCountedBlock() {
    return ReadCountedBlock(impl_->options.readTimeout);
}

std::vector<std::uint8_t> TcpConnection::ReadCountedBlock(std::chrono::milliseconds timeout) {
    Operation op(*impl_, timeout, "counted block read");
    return op.ReadCountedBlock();
}

void TcpConnection::WriteLine(std::string_view line) {
    WriteLine(line, impl_->options.writeTimeout);
}

// The line is formatted before the Operation exists, so formatting does not count against the
// deadline or the busy period.
void TcpConnection::WriteLine(std::string_view line, std::chrono::milliseconds timeout) {
    std::string bytes;
    AppendLine(bytes, line);
    Operation op(*impl_, timeout, "write");
    op.Write(bytes);
}

void TcpConnection::WriteLines(std::span<const std::string> lines) {
    WriteLines(lines, impl_->options.writeTimeout);
}

void TcpConnection::WriteLines(std::span<const std::string> lines,
                               std::chrono::milliseconds timeout) {
    std::string bytes;
    for (const auto& line : lines) {
        AppendLine(bytes, line);
    }
    // All lines are joined and sent in one Write, so on a sealed connection they are sealed
    // together.
    Operation op(*impl_, timeout, "write");
    op.Write(bytes);
}

void TcpConnection::WriteCountedLines(std::span<const std::string> lines) {
    WriteCountedLines(lines, impl_->options.writeTimeout);
}

void TcpConnection::WriteCountedLines(std::span<const std::string> lines,
                                      std::chrono::milliseconds timeout) {
    std::string bytes;
    AppendCountedLines(bytes, lines);
    Operation op(*impl_, timeout, "write");
    op.Write(bytes);
}

void TcpConnection::WriteCountedBlock(std::span<const std::uint8_t> block) {
    WriteCountedBlock(block, impl_->options.writeTimeout);
}

void TcpConnection::WriteCountedBlock(std::span<const std::uint8_t> block,
                                      std::chrono::milliseconds timeout) {
    WriteCountedBlock(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()),
                      timeout);
}

void TcpConnection::WriteCountedBlock(std::string_view block) {
    WriteCountedBlock(block, impl_->options.writeTimeout);
}

void TcpConnection::WriteCountedBlock(std::string_view block, std::chrono::milliseconds timeout) {
    // Counts are signed 32-bit, so a block longer than 2147483647 bytes is refused with Argument
    // before any Operation starts; the connection stays usable.
    if (block.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ProtocolError(ProtocolErrc::Argument, "block too long for a 32-bit count");
    }
    std::string count;
    AppendCount(count, static_cast<std::int32_t>(block.size()));
    Operation op(*impl_, timeout, "write");
    // Small blocks go out with their count in one write; large ones are not copied.
    if (block.size() <= kReadChunk) {
        count.append(block);
        op.Write(count);
    } else {
        // A block of 20000 bytes, for example, goes out as its count and then the block, in two
        // writes under one deadline.
        op.Write(count);
        op.Write(block);
    }
}

void TcpConnection::WriteBytes(std::string_view bytes) {
    WriteBytes(bytes, impl_->options.writeTimeout);
}

void TcpConnection::WriteBytes(std::string_view bytes, std::chrono::milliseconds timeout) {
    Operation op(*impl_, timeout, "write");
    op.Write(bytes);
}

const std::string& TcpConnection::PeerAddress() const {
    return impl_->peerAddress;
}

std::uint16_t TcpConnection::PeerPort() const {
    return impl_->peerPort;
}

const std::string& TcpConnection::LocalAddress() const {
    return impl_->localAddress;
}

// False after any failure or Close, even while a socket that was only shut down is still open.
bool TcpConnection::IsOpen() const {
    std::lock_guard lock(impl_->stateMutex);
    return !impl_->failed && impl_->socket.is_open();
}

// May run on another thread during a call. When no failure is recorded yet, it records
// kClosedLocally, so later calls throw Interrupted. It returns early when the socket is already
// closed, for example after Fail, and then leaves interrupted unset.
void TcpConnection::Close() {
    std::lock_guard lock(impl_->stateMutex);
    if (!impl_->socket.is_open()) {
        return;
    }
    if (!impl_->failed) {
        impl_->failed = true;
        impl_->failure = kClosedLocally;
    }
    impl_->interrupted = true;
    asio::error_code ignored;
    if (impl_->busy) {
        // The using thread is inside a call: wake it and let it close the socket itself.
        impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    } else {
        impl_->socket.close(ignored);
    }
}

void TcpConnection::StartFrames(std::unique_ptr<FrameCipher> cipher) {
    // Bytes buffered past the last consumed line arrived after the handshake, so they are frames;
    // they move to wire to be opened, and input restarts empty for plaintext. Call this after
    // reading the handshake's last plain line and before any sealed read.
    impl_->wire.assign(impl_->input, impl_->inputStart);
    impl_->input.clear();
    impl_->inputStart = 0;
    impl_->peerEnded = false;
    impl_->cipher = std::move(cipher);
}

void TcpConnection::EndFrames() {
    EndFrames(impl_->options.writeTimeout);
}

void TcpConnection::EndFrames(std::chrono::milliseconds timeout) {
    // Does nothing on a plain connection.
    if (!impl_->cipher) {
        return;
    }
    Operation op(*impl_, timeout, "write");
    op.WriteEnd();
}

bool TcpConnection::Framed() const {
    return impl_->cipher != nullptr;
}

const ConnectionOptions& TcpConnection::Options() const {
    return impl_->options;
}

// Changes only the defaults used by the overloads without a time-out; a call already running keeps
// its own deadline.
void TcpConnection::SetTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    impl_->options.readTimeout = read;
    impl_->options.writeTimeout = write;
}

namespace {

// The outcome of a name lookup that runs on its own thread, so that a hanging resolver cannot
// hold the caller past its deadline.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    // The predicate for done. The Lookup is shared through a shared pointer, so the detached
    // thread can still write to it after the caller has stopped waiting.
    bool finished = false;
    asio::error_code ec;
    std::vector<asio::ip::tcp::endpoint> endpoints;
};

// A literal address is used directly, with no thread. Otherwise the caller waits on done until the
// deadline, or without limit when the deadline is time_point::max(). A time-out, a resolver error
// or an empty result each becomes ConnectFailed.
std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, std::uint16_t port,
                                             Clock::time_point deadline, milliseconds timeout) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        return {asio::ip::tcp::endpoint(address, port)};
    }
    auto lookup = std::make_shared<Lookup>();
    // host and port are captured by value, so a caller that timed out can return while the thread
    // runs on and releases the Lookup when it finishes.
    std::thread([lookup, host, port] {
        asio::io_context context;
        asio::ip::tcp::resolver resolver(context);
        asio::error_code error;
        const auto results = resolver.resolve(host, std::to_string(port),
                                              asio::ip::resolver_base::numeric_service, error);
        std::lock_guard lock(lookup->mutex);
        lookup->ec = error;
        for (const auto& entry : results) {
            lookup->endpoints.push_back(entry.endpoint());
        }
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (deadline == Clock::time_point::max()) {
        lookup->done.wait(lock, [&] { return lookup->finished; });
    } else if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        throw ProtocolError(ProtocolErrc::ConnectFailed,
                            "name lookup of " + host + " timed out after " + Milliseconds(timeout));
    }
    if (lookup->ec) {
        throw ProtocolError(ProtocolErrc::ConnectFailed, lookup->ec.message());
    }
    if (lookup->endpoints.empty()) {
        throw ProtocolError(ProtocolErrc::ConnectFailed, "no address found for " + host);
    }
    return lookup->endpoints;
}

} // namespace

// One deadline covers the lookup and every connect attempt. Endpoints are tried in order; for
// each, the socket is reopened for that endpoint's protocol and, when a local address is given,
// bound to it on port 0 (any port). The first connect that succeeds is used; if all fail, the last
// error is thrown.
TcpConnection ConnectTcp(const std::string& host, std::uint16_t port,
                         const ConnectOptions& options) {
    const auto deadline = DeadlineAfter(options.timeout);
    const auto endpoints = Resolve(host, port, deadline, options.timeout);

    asio::ip::address local;
    if (!options.localAddress.empty()) {
        asio::error_code ec;
        local = asio::ip::make_address(options.localAddress, ec);
        if (ec) {
            throw ProtocolError(ProtocolErrc::ConnectFailed,
                                "invalid local address " + options.localAddress);
        }
    }

    auto context = std::make_unique<asio::io_context>();
    asio::ip::tcp::socket socket(*context);
    // Resolve never returns an empty list, so the loop always replaces this value.
    asio::error_code ec = asio::error::host_not_found;
    for (const auto& endpoint : endpoints) {
        asio::error_code ignored;
        socket.close(ignored);
        socket.open(endpoint.protocol(), ec);
        // A failed open or bind skips this endpoint; its error stands if it is the last one.
        if (!ec && !options.localAddress.empty()) {
            socket.bind(asio::ip::tcp::endpoint(local, 0), ec);
        }
        if (ec) {
            continue;
        }
        bool finished = false;
        socket.async_connect(endpoint, [&](const asio::error_code& result) {
            ec = result;
            finished = true;
        });
        // restart is needed because run_until leaves the context stopped after an earlier attempt.
        context->restart();
        context->run_until(deadline);
        // On a time-out, closing the socket cancels the pending connect, and run() lets the
        // handler complete. Its references to finished and ec are therefore not used after this
        // function returns.
        if (!finished) {
            socket.close(ignored);
            context->restart();
            context->run();
            throw ProtocolError(ProtocolErrc::ConnectFailed,
                                "timed out after " + Milliseconds(options.timeout));
        }
        if (!ec) {
            break;
        }
    }
    if (ec) {
        throw ProtocolError(ProtocolErrc::ConnectFailed, ec.message());
    }
    return ConnectionAccess::Make(std::move(context), std::move(socket), options.connection);
}

} // namespace glx
