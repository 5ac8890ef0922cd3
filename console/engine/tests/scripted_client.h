#pragma once

#include "shared/protocol/secure_channel.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glx::testing {

// A stand-in client service on loopback that greets with a chosen version line and answers each
// command with a scripted reply, recording what it received. For the replies a real client never
// gives (failures, silence, old versions).
class ScriptedClient {
public:
    // Reads the command's arguments and writes the reply.
    using Reply = std::function<void(TcpConnection&)>;

    explicit ScriptedClient(std::string version_line = "Version: 3.2.0.1");
    ~ScriptedClient();

    void On(const std::string& command, Reply reply);
    // Offers the authenticated channel in the greeting and serves only a console that proves it
    // holds this key, as a client installed with the site key does.
    void RequireKey(const SiteKey& key);
    std::uint16_t Port() const;
    std::vector<std::string> Commands() const; // every command line received, in order
    int Connections() const;

private:
    void Serve(TcpConnection& connection);

    std::string version_line_;
    mutable std::mutex mutex_;
    std::optional<SiteKey> key_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> commands_;
    int connections_ = 0;
    std::unique_ptr<NetworkContext> network_;
    std::unique_ptr<TcpServer> server_;
};

} // namespace glx::testing
