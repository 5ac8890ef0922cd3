/*
 * Test helpers for isolating networking. EnterPrivateNetwork moves this process into new network
 * and mount namespaces and bind-mounts private hosts and resolv.conf files there. PeerNetwork
 * forks a child that only holds a second network namespace open, and joins it to this one with a
 * veth pair; Inside builds nsenter commands addressed to that child's namespace by its pid.
 * ChildProcess runs a program with its output sent to a log, and the TCP helpers poll for a
 * listener or find an unused port.
 */
#include "console/discovery/tests/private_network.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace glx::testing {

namespace {

// The result is true only if the stream is still good after the write, so an unopenable path such
// as a missing folder gives false.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The bind mount is visible only in this mount namespace, because the mount at 507 made
// propagation private first.
bool BindOver(const std::string& source, const std::string& target) {
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

// std::system returns 0 only when the shell ran and the command exited 0; any other status, or a
// failure to start the shell, counts as false.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool EnterPrivateNetwork(const std::string& hosts_text, std::string& why) {
    // Creating namespaces needs privilege, which is checked here only as an effective user id of
    // 0.
    if (::geteuid() != 0) {
        why = "needs root for network namespaces";
        return false;
    }
    // Threads and child processes started afterwards inherit both new namespaces.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why = "unshare: network namespaces are not available here";
        return false;
    }
    // Without recursive private propagation, the bind mounts below could propagate into the host's
    // mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = "cannot make the mounts private";
        return false;
    }
    // The folder is named per pid. A mkdir failure, including an existing folder, is ignored; a
    // real failure then shows up in the writes below.
    const std::string folder = "/tmp/glx-netns-" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0755);
    if (!WriteFile(folder + "/hosts", "127.0.0.1 localhost\n" + hosts_text) ||
        !WriteFile(folder + "/resolv.conf",
                   "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n") ||
        !BindOver(folder + "/hosts", "/etc/hosts") ||
        !BindOver(folder + "/resolv.conf", "/etc/resolv.conf")) {
        why = "cannot put private hosts and resolv.conf files in place";
        return false;
    }
    // The loopback interface of a new network namespace starts down.
    if (!Shell("ip link set lo up")) {
        why = "cannot bring up the loopback interface";
        return false;
    }
    return true;
}

// The child only pauses, so it gets SIGKILL and is then reaped; pid_ is -1 when Start never
// forked.
PeerNetwork::~PeerNetwork() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool PeerNetwork::Start(const std::string& local_cidr, const std::vector<std::string>& peer_cidrs,
                        std::string& why) {
    // The pipe lets the parent learn whether the child's unshare worked before it moves an
    // interface into that namespace.
    int ready[2];
    if (::pipe(ready) != 0) {
        why = "pipe";
        return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        // The child unshares only the network namespace and reports 'y' or 'n' through the pipe.
        const char ok = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
        ::close(ready[1]);
        // The child exists only to keep the namespace alive and loops on pause until it is killed.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    // `ok` starts as 'n'. If fork failed, the write end is already closed, read returns 0, and the
    // 'n' is kept.
    char ok = 'n';
    [[maybe_unused]] auto got = ::read(ready[0], &ok, 1);
    ::close(ready[0]);
    // When unshare failed, pid_ is still a live child, and the destructor kills it.
    if (pid_ < 0 || ok != 'y') {
        why = "cannot make the peer's network namespace";
        return false;
    }
    const std::string pid = std::to_string(pid_);
    // The steps run in order and stop at the first failure: create the pair, move glx1 into the
    // child's namespace by pid, address and raise glx0 with its broadcast derived ("brd +"), then
    // raise lo and glx1 inside.
    bool done = Shell("ip link add glx0 type veth peer name glx1") &&
                Shell("ip link set glx1 netns " + pid) &&
                Shell("ip addr add " + local_cidr + " brd + dev glx0") &&
                Shell("ip link set glx0 up") && Shell(Inside("ip link set lo up")) &&
                Shell(Inside("ip link set glx1 up"));
    // Once `done` is false, the remaining peer addresses are skipped by the short-circuit.
    for (const std::string& cidr : peer_cidrs) {
        done = done && Shell(Inside("ip addr add " + cidr + " brd + dev glx1"));
    }
    if (!done) {
        why = "cannot link the peer's namespace";
    }
    return done;
}

// This is meaningful only after a successful Start, while pid_ names the child holding the
// namespace.
std::string PeerNetwork::Inside(const std::string& command) const {
    return "nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net " + command;
}

// If the log cannot be opened, the child keeps the parent's stdout and stderr.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // The pointers refer to the strings of `argv`, which the forked child's copy keeps alive
        // until execvp replaces the program; execvp needs the closing nullptr and searches PATH
        // for args[0].
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // True means only that fork worked; a failed exec shows up later as the child exiting with
    // 127, which Running reports as false.
    return pid_ > 0;
}

// waitpid with WNOHANG returns 0 while the child is alive; once it has reaped the child, later
// calls fail, so Running stays false.
bool ChildProcess::Running() {
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

// With pid_ at -1, Stop does nothing, so calling it again or from the destructor is harmless.
void ChildProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // 50 checks 100 ms apart give the program up to 5 seconds to exit after SIGTERM before
    // SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// `seconds` is converted to whole milliseconds, so 2.5 gives 2500 ms; each attempt uses a fresh
// socket and a refused attempt is retried after 100 ms.
bool WaitForTcp(const std::string& address, unsigned short port, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        ::close(fd);
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Binding to port 0 on loopback lets the kernel choose a port, which getsockname reads back; once
// the socket is closed the port is free only as of that moment.
unsigned short FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    ::close(fd);
    return ntohs(at.sin_port);
}

} // namespace glx::testing
