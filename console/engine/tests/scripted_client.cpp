/*
 * Runs a loopback TCP server that acts as a client service. For each connection it writes a
 * greeting, optionally runs the site-key handshake, and then answers commands with the handlers
 * registered through On. The test thread and the server's connection handling share the handler
 * map, the key, the command record and the connection count, so every access goes through mutex_.
 * The server starts in the constructor and stops in the destructor.
 */
#include "console/engine/tests/scripted_client.h"

#include "shared/protocol/protocol_error.h"

namespace glx::testing {

ScriptedClient::ScriptedClient(std::string version_line)
    : version_line_(std::move(version_line)), network_(std::make_unique<NetworkContext>()) {
    ServerOptions options;
    // Bounds how long a served connection waits for a line.
    options.connection.readTimeout = std::chrono::seconds(10);
    server_ =
        std::make_unique<TcpServer>(*network_, options, [this](TcpConnection& c) { Serve(c); });
    server_->Start();
}

ScriptedClient::~ScriptedClient() {
    // Stopped in the destructor body, before any member is destroyed, because Serve uses the
    // members through this.
    server_->Stop();
}

void ScriptedClient::On(const std::string& command, Reply reply) {
    std::lock_guard lock(mutex_);
    // A later handler for the same command replaces the earlier one.
    replies_[command] = std::move(reply);
}

std::uint16_t ScriptedClient::Port() const {
    return server_->Port();
}

std::vector<std::string> ScriptedClient::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

int ScriptedClient::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void ScriptedClient::RequireKey(const SiteKey& key) {
    std::lock_guard lock(mutex_);
    key_ = key;
}

void ScriptedClient::Serve(TcpConnection& c) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the greeting, so connections that fail the handshake count too.
        ++connections_;
    }
    std::optional<SiteKey> key;
    {
        std::lock_guard lock(mutex_);
        // Copied once per connection, so RequireKey affects only connections opened after it.
        key = key_;
    }
    c.WriteLine("Ombrix Greenlatch Client Service");
    c.WriteLine(version_line_);
    if (key) {
        ResponderHandshake handshake(*key, ChannelPurpose::Commands);
        // The third greeting line is the handshake offer, or an empty line when no key is
        // required.
        c.WriteLine(handshake.OfferLine());
        try {
            const auto answer = handshake.Answer(c.ReadLine());
            if (!answer) {
                // A console that cannot prove the key gets no answer and is disconnected before
                // any command.
                return;
            }
            c.WriteLine(*answer);
            // From here on, lines travel in frames under the cipher agreed in the handshake.
            c.StartFrames(handshake.TakeCipher());
        } catch (const ProtocolError&) {
            return;
        }
    } else {
        c.WriteLine("");
    }
    for (;;) {
        std::string command;
        try {
            command = c.ReadLine();
        } catch (const ProtocolError&) {
            return; // the console closed the connection
        }
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so unknown commands also appear in Commands().
            commands_.push_back(command);
            if (auto it = replies_.find(command); it != replies_.end()) {
                reply = it->second;
            }
        }
        if (!reply) {
            return; // unknown commands drop the connection, as the client does
        }
        // Called outside the lock, so a handler that blocks does not stop Commands() or On from
        // running on another thread.
        reply(c);
    }
}

} // namespace glx::testing
