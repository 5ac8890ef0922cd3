/*
 * Starts and stops a private Samba server through a shell script, each server in a temporary
 * folder of its own, after moving this process once into a network namespace of its own.
 * EnterPrivateNetwork acts only on its first success, tracked by g_private_network;
 * SmbdPeer::Start calls it, then runs the script's "start", which leaves the user, password and
 * pid files that the accessors read back.
 */
#include "platform/remote/testing/smbd_peer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef GLX_SMBD_SERVER_SCRIPT
#error "GLX_SMBD_SERVER_SCRIPT names scripts/smbd-test-server.sh"
#endif

namespace glx::testing {
namespace {

// Set once the namespace exists, so later calls return true at once.
bool g_private_network = false; // NOLINT: the process's namespace is process-wide by nature

std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

int Run(const std::string& verb, const std::filesystem::path& dir) {
    // The folder comes from mkdtemp and holds no quote.
    const std::string command =
        std::string("'") + GLX_SMBD_SERVER_SCRIPT + "' " + verb + " '" + dir.string() + "'";
    // std::system returns the shell's status, and 0 means the script succeeded.
    return std::system(command.c_str());
}

} // namespace

bool EnterPrivateNetwork(std::string& why) {
    if (g_private_network) {
        return true;
    }
    if (geteuid() != 0) {
        why = "needs root (a network namespace of its own and port 445)";
        return false;
    }
    // unshare puts the calling thread in a new namespace whose loopback link starts down.
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("cannot make a network namespace: ") + std::strerror(errno);
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads lo's flags, adds IFF_UP and writes them back; the comma operator changes the flag only
    // after the read succeeded.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) {
        close(fd);
    }
    if (!up) {
        why = "cannot set up the loopback link in the new namespace";
        return false;
    }
    g_private_network = true;
    setenv("GLX_PRIVATE_NETWORK", "1", 1); // the test server script checks it
    return true;
}

std::unique_ptr<SmbdPeer> SmbdPeer::Start(std::string& why, const std::string& extra_options) {
    if (access("/usr/sbin/smbd", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0 ||
        (access("/usr/sbin/ip", X_OK) != 0 && access("/usr/bin/ip", X_OK) != 0)) {
        why = "smbd, unshare or ip is missing (scripts/setup.sh installs them)";
        return nullptr;
    }
    if (!EnterPrivateNetwork(why)) {
        return nullptr;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "glx-smbd-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real name.
    if (!mkdtemp(pattern.data())) {
        why = "cannot make a folder for smbd";
        return nullptr;
    }
    std::unique_ptr<SmbdPeer> peer(new SmbdPeer);
    peer->root_ = pattern;
    if (!extra_options.empty()) {
        std::ofstream(peer->root_ / "extra.conf") << extra_options << '\n';
    }
    if (Run("start", peer->root_) != 0) {
        why = "smbd did not start (see " + peer->root_.string() + "/smbd.log)";
        return nullptr;
    }
    peer->running_ = true;
    peer->user_ = FirstLine(peer->root_ / "user");
    peer->password_ = FirstLine(peer->root_ / "password");
    return peer;
}

int SmbdPeer::Pid() const {
    try {
        // stoi throws on an empty or missing pid file, and that becomes -1.
        return std::stoi(FirstLine(root_ / "smbd.pid"));
    } catch (const std::exception&) {
        return -1;
    }
}

void SmbdPeer::Stop() {
    if (running_) {
        Run("stop", root_);
        // Clearing running_ makes every later Stop, the destructor's included, do nothing.
        running_ = false;
    }
}

SmbdPeer::~SmbdPeer() {
    Stop();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

} // namespace glx::testing
