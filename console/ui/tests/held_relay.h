#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace glx::ui::testing {

// A relay on a loopback address between the console and one simulated PC that holds the
// console's side of a conversation as a slow PC would: the first request holding `word` is not
// passed on until Release() (at most 60 s). Everything else goes through as it comes.
class HeldRelay {
public:
    HeldRelay(const std::string& listen_address, std::uint16_t port, std::string target_address,
              std::string word)
        : target_(std::move(target_address)), port_(port), word_(std::move(word)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address = Address(listen_address, port_);
        listening_ =
            listener_ >= 0 &&
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0;
        if (listening_) {
            accept_thread_ = std::thread([this] { Accept(); });
        }
    }
    ~HeldRelay() {
        stop_ = true;
        Release();
        if (accept_thread_.joinable()) {
            accept_thread_.join(); // then the pumps it started are ours alone
        }
        for (std::thread& t : pumps_) {
            t.join();
        }
        for (int fd : sockets_) {
            ::close(fd);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    HeldRelay(const HeldRelay&) = delete;
    HeldRelay& operator=(const HeldRelay&) = delete;

    bool Listening() const { return listening_; }
    // The request holding the word has arrived and waits.
    bool Holding() const { return holding_; }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_changed_.notify_all();
    }

private:
    static sockaddr_in Address(const std::string& text, std::uint16_t port = 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
        return address;
    }

    // Waits (in steps, so a stop is seen) until fd is readable; false on a stop.
    bool WaitReadable(int fd) const {
        pollfd p{fd, POLLIN, 0};
        while (!stop_) {
            const int ready = ::poll(&p, 1, 100);
            if (ready > 0) {
                return true;
            }
            if (ready < 0) {
                return false;
            }
        }
        return false;
    }

    void Accept() {
        while (WaitReadable(listener_)) {
            const int console = ::accept(listener_, nullptr, nullptr);
            if (console < 0) {
                continue;
            }
            const int pc = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in target = Address(target_, port_);
            if (pc < 0 || ::connect(pc, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                ::close(console);
                if (pc >= 0) {
                    ::close(pc);
                }
                continue;
            }
            sockets_.push_back(console);
            sockets_.push_back(pc);
            pumps_.emplace_back([this, console, pc] { Pump(console, pc, true); });
            pumps_.emplace_back([this, console, pc] { Pump(pc, console, false); });
        }
    }

    void Pump(int from, int to, bool from_console) {
        std::string seen; // the end of what went before, for a word split across reads
        char buffer[4096];
        while (WaitReadable(from)) {
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            if (from_console) {
                seen.append(buffer, static_cast<std::size_t>(n));
                if (seen.find(word_) != std::string::npos) {
                    std::unique_lock lock(mutex_);
                    if (!released_) {
                        holding_ = true;
                        released_changed_.wait_for(lock, std::chrono::seconds(60),
                                                   [this] { return released_; });
                    }
                }
                if (seen.size() > word_.size()) {
                    seen.erase(0, seen.size() - word_.size());
                }
            }
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t w =
                    ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                if (w <= 0) {
                    return;
                }
                sent += w;
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    const std::string target_;
    const std::uint16_t port_;
    const std::string word_;
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> holding_{false};
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    std::vector<int> sockets_; // the accept thread's, closed at the end
    std::thread accept_thread_;
    std::vector<std::thread> pumps_; // the accept thread's until it has ended
};

} // namespace glx::ui::testing
