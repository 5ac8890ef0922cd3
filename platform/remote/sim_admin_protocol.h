#pragma once

// The simulated administration protocol: how the console's simulated backend asks a simulated PC
// what a Windows network asks of a remote machine (server information, shares, its service
// manager, its NetBIOS name and MAC address). The fleet answers it for all its PCs at one endpoint
// (one listener, however many PCs: a process may hold only so many sockets); each request names the
// PC by its address, and a PC that is off or unreachable is "not found" as on a real network.
//
// One request is a counted line list: the verb, the PC's address, then the verb's arguments. One
// reply is a counted line
// list: the result code ("0" for success, else the system error code as decimal text), then the
// values. A connection carries any number of requests; either side may close it between them.
//
//   SERVERINFO                       -> name, platform (NT|9x|32s), major, minor, type, comment
//   SHARES level                     -> per share: name, type, remark, permissions, path
//   SERVICESTATUS name               -> state code (0 to 4)
//   SERVICECREATE name display description account error-control interactive automatic path
//   SERVICEDESCRIBE name description
//   SERVICESTART name | SERVICESTOP name | SERVICEDELETE name
//   NODESTATUS                       -> NetBIOS name, MAC ("" when the PC has none)
//
// The service password never crosses: a simulated PC has no accounts.

#include "platform/remote/remote_admin.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace glx {

class TcpConnection;

// What one simulated PC answers; implemented by the fleet for each PC it hosts.
class SimAdminHost {
public:
    virtual ~SimAdminHost() = default;
    virtual SysResult ServerInformation(RemoteServerInfo& info) = 0;
    virtual SysResult ListShares(int level, std::vector<RemoteShare>& shares) = 0;
    virtual ServiceStateCode ServiceStatus(std::string_view name) = 0;
    virtual SysResult ServiceInstall(const ServiceRegistration& registration) = 0;
    virtual SysResult ServiceSetDescription(std::string_view name,
                                            std::string_view description) = 0;
    virtual SysResult ServiceStart(std::string_view name) = 0;
    virtual SysResult ServiceStop(std::string_view name) = 0;
    virtual SysResult ServiceDelete(std::string_view name) = 0;
    virtual NetbiosAnswer NodeStatus() = 0;
    // How long the PC holds back each answer (a slow PC).
    virtual std::chrono::milliseconds AnswerDelay() { return std::chrono::milliseconds(0); }
};

// Most requests one connection may carry, so a peer cannot hold a handler for ever.
inline constexpr int kSimAdminMaxRequests = 1000;

// Finds the PC a request names by its address; nullptr when no PC answers there.
using SimAdminLookup = std::function<SimAdminHost*(const std::string& ip)>;

// Serves the requests of one connection until the peer closes it; an unknown verb or a malformed
// request ends the connection. A request for an address without a PC gets kBadNetPath.
void ServeSimAdmin(TcpConnection& connection, const SimAdminLookup& lookup);

// The wire forms, for both sides and the tests.
std::vector<std::string> EncodeServerInfo(const RemoteServerInfo& info);
bool DecodeServerInfo(const std::vector<std::string>& values, RemoteServerInfo& info);
std::vector<std::string> EncodeShares(const std::vector<RemoteShare>& shares);
bool DecodeShares(const std::vector<std::string>& values, std::vector<RemoteShare>& shares);

// One request and its reply: the result code and the values after it.
struct SimAdminReply {
    std::uint32_t code = 0;
    std::vector<std::string> values;
};

// Sends one request on a new connection to the endpoint at ip:port. A connection that cannot be
// made fails with remote_error::kBadNetPath (no fleet there); no answer in time, or an answer that
// breaks the protocol, with kRpcUnavailable.
inline constexpr std::uint32_t kRpcUnavailable = 1722;
SimAdminReply SimAdminCall(const std::string& ip, std::uint16_t port,
                           const std::vector<std::string>& request,
                           std::chrono::milliseconds connect_timeout,
                           std::chrono::milliseconds reply_timeout);

} // namespace glx
