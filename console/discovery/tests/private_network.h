#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace glx::testing {

// Moves this process (call it before any thread starts) into network and mount namespaces of its
// own: only the loopback interface, up; /etc/hosts holds `hosts_text` and /etc/resolv.conf names
// no reachable server, so nothing the tests do leaves the namespace. False with `why` when this
// machine does not allow it (not root, no user namespaces).
bool EnterPrivateNetwork(const std::string& hosts_text, std::string& why);

// Runs a shell command; true when it exits 0.
bool Shell(const std::string& command);

// A second network namespace, held by a child process, linked to this one by a veth pair: "glx0"
// here with `local_cidr`, "glx1" there with `peer_cidrs` (its hosts that answer).
class PeerNetwork {
public:
    PeerNetwork() = default;
    ~PeerNetwork();
    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;

    bool Start(const std::string& local_cidr, const std::vector<std::string>& peer_cidrs,
               std::string& why);
    // The command, to be run inside the peer's namespace.
    std::string Inside(const std::string& command) const;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A program started by a test, stopped (SIGTERM, then SIGKILL) by its id when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments, its output to `log` (appended).
    bool Start(const std::vector<std::string>& argv, const std::string& log);
    void Stop();
    bool Running();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Waits up to `seconds` for a TCP listener on the IPv4 address and port.
bool WaitForTcp(const std::string& address, unsigned short port, double seconds);
// A TCP port nothing listens on at the moment, on 127.0.0.1.
unsigned short FreeTcpPort();

} // namespace glx::testing
