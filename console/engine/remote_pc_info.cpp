/*
 * Holds a PC's identification state and the identifier that works through the client protocol
 * alone. TRemotePCInfo links the record to the comms object a worker is using, so RequestStop from
 * another thread can cancel that conversation. TProtocolIdentifier first fills in the IP and MAC
 * addresses, then tries a client connection to decide Responding, ClientStatus and RunningVersion.
 * It cannot install or remove the client and reports that in LastError.
 */
#include "console/engine/remote_pc_info.h"

#include "console/engine/console_settings.h"
#include "shared/model/version.h"

namespace glx {

bool TRemotePCInfo::IsOlderClient() const {
    return !RunningVersion.empty() && CompareVersions(DeliveredVersion, RunningVersion) == 1;
}

void TRemotePCInfo::AttachComms(TRemoteCommsClass* comms) {
    std::lock_guard lock(comms_mutex_);
    comms_ = comms;
    // A stop requested before the attach cancels the new comms at once, so its Connect fails
    // instead of starting a conversation.
    if (comms_ && stop_) {
        comms_->Cancel();
    }
}

void TRemotePCInfo::RequestStop() {
    std::lock_guard lock(comms_mutex_);
    stop_ = true;
    if (comms_) {
        comms_->Cancel();
    }
}

void TRemotePCInfo::Reset() {
    Progress.clear();
    LastError.clear();
    RunningVersion.clear();
    IPAddress.clear();
    MACAddress.clear();
    OSDescription.clear();
    OSCode = 0;
    // 255 is kept apart from the 0 and 1 that Identify writes into Responding. The stop flag and
    // the attached comms are not touched.
    AdminShareOpen = 255;
    CShareOpen = 255;
    AdminSharePath.clear();
    CSharePath.clear();
    Responding = 255;
    Refused = false;
    ClientStatus = 0;
}

void TProtocolIdentifier::Identify(TRemotePCInfo& info, const std::string& name,
                                   const std::string& address) {
    info.Progress = "Interrogating PC";
    info.Refused = false;
    // A UNC name loses its leading backslashes: "\\PC01" becomes "PC01".
    const std::string plain = name.starts_with("\\\\") ? name.substr(2) : name;
    const auto unknown = [](const std::string& text) { return text.empty() || text == "Error"; };
    // The resolver runs only while an address is empty or "Error", and it fills only the fields
    // still in that state.
    if (resolver_ && (unknown(info.IPAddress) || unknown(info.MACAddress))) {
        info.Progress = "Resolving IP Address";
        std::string ip;
        std::string mac;
        resolver_(plain, ip, mac);
        if (unknown(info.IPAddress) && !unknown(ip)) {
            info.IPAddress = ip;
        }
        if (unknown(info.MACAddress) && !unknown(mac)) {
            info.MACAddress = mac;
        }
    }
    // A name that is itself an IP address overrides any resolved one.
    if (IsIPAddress(plain)) {
        info.IPAddress = plain;
    } else if (info.IPAddress.empty() || info.IPAddress == "Error") {
        info.Progress = "Resolving IP Address";
        const std::string resolved = ResolveHost(plain);
        if (!resolved.empty()) {
            info.IPAddress = resolved;
        }
    }
    // Checked between the slow steps, so a stop skips the remaining lookups and the connection.
    if (info.Cancelled()) {
        info.Progress.clear();
        return;
    }
    if ((info.MACAddress.empty() || info.MACAddress == "Error") && !info.IPAddress.empty() &&
        lookup_) {
        info.Progress = "Resolving MAC Address";
        std::string mac;
        if (lookup_(info.IPAddress, mac)) {
            info.MACAddress = mac;
        }
    }
    if (info.Cancelled()) {
        info.Progress.clear();
        return;
    }
    info.Progress = "Checking Service Status";
    TRemoteCommsClass comms(deadlines_);
    comms.Host = address;
    comms.Port = info.CommsPort;
    // The comms object is attached only for the duration of Connect and detached before it goes
    // out of scope, so RequestStop never reaches a destroyed object.
    info.AttachComms(&comms);
    const bool connected = comms.Connect();
    info.AttachComms(nullptr);
    if (connected) {
        info.Responding = 1;
        info.ClientStatus = 3;
        info.RunningVersion = comms.ClientVersion();
        comms.Disconnect();
    } else {
        // A refusal comes from a running client: the PC is there.
        info.Refused = comms.Refused();
        // A refusal is recorded as responding, with the same ClientStatus as a successful
        // connection.
        info.Responding = info.Refused ? 1 : 0;
        info.ClientStatus = info.Refused ? 3 : 0;
        info.LastError = comms.LastError();
    }
    info.Progress.clear();
}

// Always fails: this identifier has no administrative shares to copy through.
bool TProtocolIdentifier::InstallClient(TRemotePCInfo& info, const std::string&,
                                        const std::string&) {
    info.LastError = "No open Admin shares";
    return false;
}

bool TProtocolIdentifier::RemoveClient(TRemotePCInfo& info, const std::string&,
                                       const std::string&) {
    info.LastError = "Failed uninstalling Service: the service manager of the PC cannot be reached";
    return false;
}

} // namespace glx
