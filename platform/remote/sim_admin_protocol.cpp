/*
 * Serves and calls the simulated administration protocol over counted line lists. On the serving
 * side, ServeSimAdmin reads each request, finds the named PC through the lookup, and lets Answer
 * dispatch the verb to that SimAdminHost. It then writes the reply after the PC's delay. On the
 * calling side, SimAdminCall opens one connection per request and splits the reply into its
 * numeric code and values. The Encode and Decode pairs fix the field order of server information
 * and share lists, so both sides must keep them in step.
 */
#include "platform/remote/sim_admin_protocol.h"

#include "shared/protocol/protocol_error.h"
#include "shared/protocol/tcp_connection.h"

#include <charconv>
#include <thread>

namespace glx {
namespace {

// Lines per share in a SHARES reply: name, type, remark, permissions, path, in that order.
constexpr std::size_t kShareFields = 5;
// A PC has a handful of shares; more in a reply is a fault of the peer.
constexpr std::size_t kMaxShares = 256;

// Accepts only a whole unsigned decimal that fits 32 bits: "42" parses, while "", "4x", "-1" and
// "4294967296" all fail.
bool ParseUnsigned(const std::string& text, std::uint32_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Any platform value other than Win32s and Windows9x, including WindowsNT, is sent as "NT".
const char* PlatformText(OsPlatform platform) {
    switch (platform) {
    case OsPlatform::Win32s:
        return "32s";
    case OsPlatform::Windows9x:
        return "9x";
    case OsPlatform::WindowsNT:
        break;
    }
    return "NT";
}

// Success is "0" and a failure carries its error. A failure whose error is 0 becomes "1" so that
// it cannot read as success.
std::vector<std::string> Result(const SysResult& result) {
    return {std::to_string(result.ok ? 0u : (result.error == 0 ? 1u : result.error))};
}

// The reply to one request; nothing for a request that breaks the protocol.
std::optional<std::vector<std::string>> Answer(std::vector<std::string> request,
                                               SimAdminHost& host) {
    const std::string verb = request[0];
    request.erase(request.begin()); // the verb's arguments from [1] on, as the machine was
    // ServeSimAdmin passes only requests of two lines or more, so at least the address remains and
    // this count cannot wrap; SHARES with address and level gives 1.
    const auto args = request.size() - 1;
    // Each verb is matched together with its exact argument count; any other count falls through
    // to the final nullopt and ends the connection.
    if (verb == "SERVERINFO" && args == 0) {
        RemoteServerInfo info;
        auto reply = Result(host.ServerInformation(info));
        if (reply[0] == "0") {
            for (auto& value : EncodeServerInfo(info)) {
                reply.push_back(std::move(value));
            }
        }
        return reply;
    }
    if (verb == "SHARES" && args == 1) {
        std::uint32_t level = 0;
        if (!ParseUnsigned(request[1], level)) {
            return std::nullopt;
        }
        std::vector<RemoteShare> shares;
        auto reply = Result(host.ListShares(static_cast<int>(level), shares));
        if (reply[0] == "0") {
            for (auto& value : EncodeShares(shares)) {
                reply.push_back(std::move(value));
            }
        }
        return reply;
    }
    if (verb == "SERVICESTATUS" && args == 1) {
        // The code here is always "0"; the state travels as the integer value of ServiceStateCode.
        return std::vector<std::string>{
            "0", std::to_string(static_cast<int>(host.ServiceStatus(request[1])))};
    }
    // Eight arguments, in the order SimRemoteAdministration::ServiceInstall sends them. An error
    // control that is not a plain unsigned ends the connection.
    if (verb == "SERVICECREATE" && args == 8) {
        ServiceRegistration registration;
        registration.name = request[1];
        registration.display_name = request[2];
        registration.description = request[3];
        registration.account = request[4];
        if (!ParseUnsigned(request[5], registration.error_control)) {
            return std::nullopt;
        }
        // Only the exact text "1" turns a flag on; "0", "true" or anything else leaves it off.
        registration.interactive = request[6] == "1";
        registration.automatic_start = request[7] == "1";
        registration.binary_path = request[8];
        return Result(host.ServiceInstall(registration));
    }
    if (verb == "SERVICEDESCRIBE" && args == 2) {
        return Result(host.ServiceSetDescription(request[1], request[2]));
    }
    if (verb == "SERVICESTART" && args == 1) {
        return Result(host.ServiceStart(request[1]));
    }
    if (verb == "SERVICESTOP" && args == 1) {
        return Result(host.ServiceStop(request[1]));
    }
    if (verb == "SERVICEDELETE" && args == 1) {
        return Result(host.ServiceDelete(request[1]));
    }
    if (verb == "NODESTATUS" && args == 0) {
        const NetbiosAnswer answer = host.NodeStatus();
        // A PC without a MAC sends an empty third line, so the reply always has three lines.
        return std::vector<std::string>{"0", answer.name,
                                        answer.mac ? FormatMacAddress(*answer.mac) : ""};
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> EncodeServerInfo(const RemoteServerInfo& info) {
    return {info.name,
            PlatformText(info.platform),
            std::to_string(info.major),
            std::to_string(info.minor),
            std::to_string(info.type),
            info.comment};
}

// Needs exactly the six values EncodeServerInfo writes. On failure, info may already hold the
// name, platform or comment of the rejected reply.
bool DecodeServerInfo(const std::vector<std::string>& values, RemoteServerInfo& info) {
    if (values.size() != 6) {
        return false;
    }
    info.name = values[0];
    if (values[1] == "NT") {
        info.platform = OsPlatform::WindowsNT;
    } else if (values[1] == "9x") {
        info.platform = OsPlatform::Windows9x;
    } else if (values[1] == "32s") {
        info.platform = OsPlatform::Win32s;
    } else {
        return false;
    }
    info.comment = values[5];
    return ParseUnsigned(values[2], info.major) && ParseUnsigned(values[3], info.minor) &&
           ParseUnsigned(values[4], info.type);
}

std::vector<std::string> EncodeShares(const std::vector<RemoteShare>& shares) {
    std::vector<std::string> values;
    for (const RemoteShare& share : shares) {
        values.push_back(share.name);
        values.push_back(std::to_string(share.type));
        values.push_back(share.remark);
        values.push_back(std::to_string(share.permissions));
        values.push_back(share.path);
    }
    return values;
}

bool DecodeShares(const std::vector<std::string>& values, std::vector<RemoteShare>& shares) {
    // Rejects a list that does not split into whole shares or holds more than kMaxShares. For
    // example, 10 values give 2 shares, 12 fail, and 1285 values (257 shares) fail. An empty list
    // is accepted as no shares.
    if (values.size() % kShareFields != 0 || values.size() / kShareFields > kMaxShares) {
        return false;
    }
    // Cleared first so the result holds only this reply; a bad number later leaves the shares
    // decoded before it in place.
    shares.clear();
    for (std::size_t i = 0; i < values.size(); i += kShareFields) {
        RemoteShare share;
        share.name = values[i];
        share.remark = values[i + 2];
        share.path = values[i + 4];
        if (!ParseUnsigned(values[i + 1], share.type) ||
            !ParseUnsigned(values[i + 3], share.permissions)) {
            return false;
        }
        shares.push_back(std::move(share));
    }
    return true;
}

void ServeSimAdmin(TcpConnection& connection, const SimAdminLookup& lookup) {
    // After kSimAdminMaxRequests requests the loop ends, just as when the peer closes.
    for (int served = 0; served < kSimAdminMaxRequests; ++served) {
        std::vector<std::string> request;
        try {
            request = connection.ReadCountedLines();
        } catch (const ProtocolError&) {
            return; // the peer closed the connection or went quiet
        }
        // A request needs the verb and the PC's address; anything shorter ends the connection.
        if (request.size() < 2) {
            return;
        }
        SimAdminHost* host = lookup(request[1]);
        // An address without a PC is answered rather than dropped, so the connection stays open
        // for the next request; this answer gets no delay.
        if (host == nullptr) {
            connection.WriteCountedLines(
                std::vector<std::string>{std::to_string(remote_error::kBadNetPath)});
            continue;
        }
        auto reply = Answer(std::move(request), *host);
        if (!reply) {
            return;
        }
        // The delay applies only to answered requests, after the host has done the work and before
        // the reply is written.
        if (const auto delay = host->AnswerDelay(); delay.count() > 0) {
            // A slow PC: the simulated network holds the answer back.
            std::this_thread::sleep_for(delay);
        }
        connection.WriteCountedLines(*reply);
    }
}

SimAdminReply SimAdminCall(const std::string& ip, std::uint16_t port,
                           const std::vector<std::string>& request,
                           std::chrono::milliseconds connect_timeout,
                           std::chrono::milliseconds reply_timeout) {
    ConnectOptions options;
    options.timeout = connect_timeout;
    // The reply timeout bounds both sending the request and waiting for the answer.
    options.connection.readTimeout = reply_timeout;
    options.connection.writeTimeout = reply_timeout;
    std::optional<TcpConnection> connection;
    try {
        connection.emplace(ConnectTcp(ip, port, options));
    } catch (const ProtocolError&) {
        // Nothing listening at ip:port reads as an unreachable network path.
        return {remote_error::kBadNetPath, {}};
    }
    try {
        connection->WriteCountedLines(request);
        std::vector<std::string> lines = connection->ReadCountedLines();
        SimAdminReply reply;
        // The first line must be the decimal result code; an empty reply or a non-numeric code is
        // a protocol break. The values are not checked here, so decoding them is the caller's job.
        if (lines.empty() || !ParseUnsigned(lines[0], reply.code)) {
            return {kRpcUnavailable, {}};
        }
        reply.values.assign(std::make_move_iterator(lines.begin() + 1),
                            std::make_move_iterator(lines.end()));
        return reply;
    } catch (const ProtocolError&) {
        return {kRpcUnavailable, {}};
    }
}

} // namespace glx
