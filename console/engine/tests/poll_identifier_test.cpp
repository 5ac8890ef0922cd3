/*
 * Checks how identify modes are parsed, which addresses count as loopback, and how
 * TChoosingIdentifier sends each call to one of two identifiers. Both identifiers are
 * RecordingIdentifier instances, so the routing shows up in their two name lists.
 */
#include "console/engine/poll_identifier.h"

#include <gtest/gtest.h>

namespace glx {
namespace {

// Records which PCs it was asked about.
class RecordingIdentifier final : public IPCIdentifier {
public:
    void Identify(TRemotePCInfo&, const std::string& name, const std::string&) override {
        names.push_back(name);
    }
    bool InstallClient(TRemotePCInfo&, const std::string& name, const std::string&) override {
        names.push_back("install " + name);
        return true;
    }
    bool RemoveClient(TRemotePCInfo&, const std::string& name, const std::string&) override {
        names.push_back("remove " + name);
        return true;
    }
    std::vector<std::string> names;
};

TEST(PollIdentifierTest, ModesAndLoopbackAddresses) {
    // Parsing ignores case. An empty or unknown word gives no mode.
    EXPECT_EQ(ParseIdentifyMode("Client"), TIdentifyMode::Client);
    EXPECT_EQ(ParseIdentifyMode("REMOTE"), TIdentifyMode::Remote);
    EXPECT_EQ(ParseIdentifyMode("auto"), TIdentifyMode::Auto);
    EXPECT_EQ(ParseIdentifyMode(""), std::nullopt);
    EXPECT_EQ(ParseIdentifyMode("smb"), std::nullopt);
    // All of 127/8 counts as loopback, as does ::1 with or without brackets and localhost in any
    // case.
    for (const char* loopback :
         {"127.0.0.1", "127.0.66.2", "127.255.255.254", "::1", "[::1]", "localhost", "LocalHost"}) {
        EXPECT_TRUE(IsLoopbackAddress(loopback)) << loopback;
    }
    // These sit just outside 127/8 on either side, or are another IPv6 address, a host name that
    // only starts with a loopback address, or empty.
    for (const char* other :
         {"10.231.0.2", "128.0.0.1", "126.0.0.1", "::2", "PC-0042", "127.0.0.1.example", ""}) {
        EXPECT_FALSE(IsLoopbackAddress(other)) << other;
    }
}

TEST(PollIdentifierTest, EachPcGoesTheWayTheModeSaysAtTheTime) {
    auto client = std::make_unique<RecordingIdentifier>();
    auto remote = std::make_unique<RecordingIdentifier>();
    // The references are taken before the pointers are moved into the chooser, so the recordings
    // can still be read afterwards.
    RecordingIdentifier& by_client = *client;
    RecordingIdentifier& by_remote = *remote;
    TIdentifyMode mode = TIdentifyMode::Auto;
    // The lambda is read on every call, so a later change to mode reroutes only the calls made
    // after it.
    TChoosingIdentifier choosing([&mode] { return mode; }, std::move(client), std::move(remote));
    TRemotePCInfo info("1.0.0.0");
    // auto: the address decides, the name when there is no address.
    choosing.Identify(info, "sim", "127.0.0.5");
    choosing.Identify(info, "real", "10.0.0.5");
    choosing.Identify(info, "127.0.0.9", "");
    choosing.InstallClient(info, "real", "10.0.0.5");
    mode = TIdentifyMode::Client;
    choosing.Identify(info, "real2", "10.0.0.6");
    mode = TIdentifyMode::Remote;
    // Remote mode wins over a loopback address, and the removal that follows takes the same route.
    choosing.Identify(info, "sim2", "127.0.0.6");
    choosing.RemoveClient(info, "sim2", "127.0.0.6");
    EXPECT_EQ(by_client.names, (std::vector<std::string>{"sim", "127.0.0.9", "real2"}));
    EXPECT_EQ(by_remote.names,
              (std::vector<std::string>{"real", "install real", "sim2", "remove sim2"}));
}

} // namespace
} // namespace glx
