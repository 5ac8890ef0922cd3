/*
 * Implements the fixture behind the client service tests. SetUp gives each test a fresh temporary
 * folder, opens a simulated PC there with one network context that every service in the test
 * shares, and seeds GLXCli.INI; StartService then builds a TClientService from the fixture's
 * fields. Pump and AdvanceAndPump drive that service's loop against the fake clock, and TearDown
 * destroys the service before the network context and the PC it was built on.
 */
#include "client/service/tests/service_fixture.h"

#include "client/service/command_server.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace glx::testing {

void ServiceFixture::SetUp() {
    // A random number plus the test's name keeps concurrent and repeated runs from sharing a
    // folder; remove_all clears any leftover with that name.
    root_ = std::filesystem::temp_directory_path() /
            ("glx_client_" + std::to_string(std::random_device{}()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::string error;
    pc_ = SimulatedPc::Open(root_, error);
    ASSERT_NE(pc_, nullptr) << error;
    network_ = std::make_shared<NetworkContext>(NetworkContextOptions{1, 64});
    // Port 0 rather than the default 6960, matching the header's free loopback port.
    SetSetting("Settings", "Comms Port", "0");
    // As a console on this machine installs the client: it names itself.
    SetSetting("Settings", "Installing Console", "127.0.0.1");
}

// The service is destroyed first because it was built on *pc_ and network_; the error_code form
// keeps a folder that cannot be removed from throwing during teardown.
void ServiceFixture::TearDown() {
    DestroyService();
    network_.reset();
    pc_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void ServiceFixture::SetSetting(const std::string& section, const std::string& key,
                                const std::string& value) {
    IniDocument ini;
    const auto file = WindowsDir() / "GLXCli.INI";
    ini.LoadFromFile(file);
    ini.WriteString(section, key, value);
    ASSERT_TRUE(ini.SaveToFile(file));
}

void ServiceFixture::StartService(std::unique_ptr<ClientPowerLayer> power) {
    // Written to GLXCli.INI before the service exists, so the service sees debug logging on when
    // it starts.
    if (debug_) {
        SetSetting("Settings", "Debug", "1");
    }
    TClientService::Options options;
    options.power_layer = std::move(power);
    options.network = network_;
    // end_process only counts, so the test process keeps running when the service would end its
    // own.
    options.end_process = [this] { ++process_ended_; };
    options.output_folder_when_written = output_folder_when_written_;
    options.launch_in_user_session = launch_in_user_session_;
    service_ = std::make_unique<TClientService>(*pc_, clock_, std::move(options));
    service_->Start();
}

void ServiceFixture::DestroyService() {
    service_.reset();
}

void ServiceFixture::AdvanceAndPump(std::chrono::milliseconds amount) {
    // Steps of at most 1000 ms with a Pump after each: 2500 ms runs as 1000, 1000 and 500, so
    // every timer due inside the span fires in order, as the 17.5-second check does three times in
    // 60 s.
    while (amount.count() > 0) {
        const auto step = std::min(amount, std::chrono::milliseconds(1000));
        clock_.Advance(step);
        amount -= step;
        Pump();
    }
}

TcpConnection ServiceFixture::Connect() {
    ConnectOptions options;
    options.connection.readTimeout = std::chrono::seconds(10);
    TcpConnection connection = ConnectTcp("127.0.0.1", service_->CommandPort(), options);
    EXPECT_EQ(connection.ReadLine(), "Ombrix Greenlatch Client Service");
    EXPECT_EQ(connection.ReadLine(), "Version: " + service_->VersionText());
    EXPECT_EQ(connection.ReadLine(), "");
    return connection;
}

std::string ServiceFixture::LogText() const {
    std::ifstream in(root_ / "ProgramData" / "Ombrix" / "Greenlatch" / "GLXCli" / "GLXCli.log",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ServiceFixture::WaitForConnectionsToEnd() {
    // Waits for the connection threads, not for time: bounded so a fault cannot hang the test.
    for (int i = 0; i < 5000 && network_->OpenConnections() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(network_->OpenConnections(), 0u);
}

} // namespace glx::testing
