#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace glx::testing {

// Moves this process (and the programs it starts from now on) into a network namespace of its
// own with the loopback link up, where the test's own hosts are joined to it without meeting the
// machine's network or another test's. Call it from the main thread before threads start.
// Root only; false with `why` otherwise.
bool EnterPrivateNetwork(std::string& why);

// A private Samba server (scripts/smbd-test-server.sh): a test host in a network namespace of its
// own, joined to this process's private network by a veth pair, with shares ADMIN$ and C$ over
// Root()/C/Windows and Root()/C and one user with a password.
class SmbdPeer {
public:
    // Null with `why` when it cannot run here (not root, no smbd, no namespace). `extra_options`
    // are smb.conf lines added to the server's global section.
    static std::unique_ptr<SmbdPeer> Start(std::string& why, const std::string& extra_options = "");
    ~SmbdPeer();
    SmbdPeer(const SmbdPeer&) = delete;
    SmbdPeer& operator=(const SmbdPeer&) = delete;

    // Stops the server (idempotent); the tests use it to cut a connection.
    void Stop();

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path WindowsFolder() const { return root_ / "C" / "Windows"; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    // The server's process (its network namespace is the test host's).
    int Pid() const;
    static constexpr const char* kAddress = "10.231.0.2";

private:
    SmbdPeer() = default;
    std::filesystem::path root_;
    std::string user_;
    std::string password_;
    bool running_ = false;
};

} // namespace glx::testing
