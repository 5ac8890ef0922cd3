#include "tools/glx-fleet/fleet.h"

#include "client/power/client_power.h"
#include "client/service/client_service.h"
#include "platform/remote/sim_admin_protocol.h"
#include "platform/remote/sim_remote_admin.h"
#include "platform/sim/simulated_pc.h"
#include "shared/model/ini_document.h"
#include "shared/protocol/tcp_connection.h"
#include "shared/protocol/tcp_server.h"
#include "tools/glx-fleet/accelerated_clock.h"
#include "tools/glx-fleet/magic_listener.h"
#include "tools/glx-fleet/netbios_responder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace glx {
namespace {

constexpr const char* kClientService = "GLXCli";
// The console of the fleet's site: this machine.
constexpr const char* kFleetConsole = "127.0.0.1";
constexpr const char* kClientProgram = "C:\\Windows\\GLXCli.exe";

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint32_t> AddressNumber(const std::string& text) {
    if (!IsIpv4Address(text)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        unsigned octet = 0;
        auto [next, ec] = std::from_chars(p, end, octet);
        value = (value << 8) | octet;
        p = next + 1;
    }
    return value;
}

std::string AddressText(std::uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
           std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

// The program file a service path names: the quoted part, or the text up to ".exe".
std::string ProgramOfServicePath(const std::string& path) {
    if (!path.empty() && path.front() == '"') {
        const auto close = path.find('"', 1);
        return close == std::string::npos ? std::string() : path.substr(1, close - 1);
    }
    for (std::size_t i = 0; i + 4 <= path.size(); ++i) {
        if (SameName(std::string_view(path).substr(i, 4), ".exe")) {
            return path.substr(0, i + 4);
        }
    }
    return path;
}

} // namespace

// One PC of the fleet: its simulated Windows PC, its client service when running, and its answers
// to the simulated administration protocol. The mutex guards the client and the listeners.
class FleetPc final : public SimAdminHost {
public:
    struct Setup {
        int number = 0;
        std::string ip;
        std::filesystem::path folder;
        bool unreachable = false;
        bool slow = false;
        bool no_shares = false;
        bool no_admin_share = false;
        bool old_client = false;
        bool asleep = false;
        bool classic_client = false;
    };

    FleetPc(Setup setup, const FleetOptions& options, const Clock& clock,
            std::shared_ptr<NetworkContext> network)
        : setup_(std::move(setup)), options_(options), clock_(clock), network_(std::move(network)) {
    }

    ~FleetPc() override { Stop(); }

    // Opens the PC's folder, making what it lacks; its state file is written at most once here,
    // and a file that already says what the fleet wants is left as it is.
    bool Open(std::string& error) {
        const int n = setup_.number;
        // A PC that starts with the fleet records its client as running at once: the client's own
        // report at start then changes nothing.
        const bool starts_client = options_.installed && !setup_.unreachable;
        pc_ = SimulatedPc::Open(setup_.folder, error, [&](SimPcState& state) {
            state.address = setup_.ip;
            state.computer_name = FleetPcName(n); // each PC names itself to the server
            state.macs = {MacAddress{0x02, 0x47, 0x4c, static_cast<std::uint8_t>(n >> 16),
                                     static_cast<std::uint8_t>(n >> 8),
                                     static_cast<std::uint8_t>(n)}};
            state.powered_on = true;
            if (options_.installed) {
                state.services[kClientService] =
                    starts_client ? ServiceStateCode::Running : ServiceStateCode::Stopped;
            } else {
                state.services.erase(kClientService);
            }
        });
        if (!pc_) {
            return false;
        }
        const auto program = setup_.folder / "Windows" / SimulatedPc::kProgramName;
        std::error_code ec;
        if (options_.installed) {
            // Written only when the PC has no program file yet.
            WriteNewSimFile(program, "simulated GLXCli\n");
        } else {
            std::filesystem::remove(program, ec);
        }
        if (options_.wake_at_minute >= 0) {
            pc_->SetSleepHook([this](bool) { SleepUntilMorning(); });
        }
        if (options_.installed && options_.site_key) {
            const auto key_file = setup_.folder / "Windows" / "GLXCli.key";
            std::string why;
            if (!std::filesystem::exists(key_file, ec) &&
                !WriteSiteKeyFile(key_file, *options_.site_key, why, false)) {
                error = why;
                return false;
            }
        }
        // A client the fleet starts installed was installed by a console on this machine: it
        // names that console (a client that names none lets nobody in).
        const bool other_port = options_.client_port != 6960;
        const bool names_console = options_.installed;
        if (other_port || names_console) {
            IniDocument ini;
            const auto file = setup_.folder / "Windows" / "GLXCli.INI";
            if (!ini.LoadFromFile(file)) {
                // A new PC: the file is written in one go ("x": only when it is still missing).
                if (other_port) {
                    ini.WriteInteger("Settings", "Comms Port", options_.client_port);
                }
                if (names_console) {
                    ini.WriteString("Settings", "Installing Console", kFleetConsole);
                }
                if (WriteNewSimFile(file, ini.ToText())) {
                    return true;
                }
                ini = IniDocument(); // made meanwhile, or not writable: the usual way below
                ini.LoadFromFile(file);
            }
            bool changed = false;
            if (other_port &&
                (!ini.ValueExists("Settings", "Comms Port") ||
                 ini.ReadInteger("Settings", "Comms Port", 0) != options_.client_port)) {
                ini.WriteInteger("Settings", "Comms Port", options_.client_port);
                changed = true;
            }
            if (names_console && !ini.ValueExists("Settings", "Installing Console")) {
                ini.WriteString("Settings", "Installing Console", kFleetConsole);
                changed = true;
            }
            if (changed) {
                ini.SaveToFile(file);
            }
        }
        return true;
    }

    // Answers the network and, when installed, starts the client (not when unreachable).
    bool Start(std::string& error) {
        if (setup_.unreachable) {
            return true;
        }
        if (setup_.asleep) {
            asleep_ = true; // nothing answers until a magic packet wakes it
            return true;
        }
        std::lock_guard lock(mutex_);
        reachable_ = true;
        if (options_.installed) {
            const SysResult started = StartClientLocked();
            if (!started.ok) {
                pc_->UpdateState([](SimPcState& state) {
                    state.services[kClientService] = ServiceStateCode::Stopped;
                });
                error = setup_.ip + ": the client did not start (" + std::to_string(started.error) +
                        ")";
                return false;
            }
        }
        return true;
    }

    // Null when the PC does not answer the network (unreachable, or shut down).
    SimAdminHost* Answering() { return reachable_ ? this : nullptr; }
    std::chrono::milliseconds AnswerDelay() override {
        return setup_.slow ? options_.slow_delay : std::chrono::milliseconds(0);
    }

    // A magic packet for `mac`: when this PC is asleep and has that MAC it powers on, answers the
    // network and starts its installed client. True when it woke.
    bool WakeOnMagic(const MacAddress& mac) {
        if (!asleep_) {
            return false;
        }
        const auto macs = pc_->State().macs;
        if (macs.empty() || macs.front() != mac) {
            return false;
        }
        std::lock_guard lock(mutex_);
        if (!asleep_) {
            return false;
        }
        reachable_ = true;
        if (options_.installed) {
            StartClientLocked();
        }
        asleep_ = false; // awake once its client listens
        return true;
    }
    bool IsAsleep() const { return asleep_; }

    // Ends a sleep at once (the fleet stops); later sleeps end at once too.
    void WakeUp() {
        std::lock_guard lock(sleep_mutex_);
        wake_up_ = true;
        woken_.notify_all();
    }

    void Stop() {
        WakeUp(); // a sleeping client holds mutex_ on its loop until it wakes
        std::lock_guard lock(mutex_);
        reachable_ = false;
        StopClientLocked();
    }

    // Runs the client's due work; a client that stopped or ended itself is removed.
    void Pump() {
        std::lock_guard lock(mutex_);
        if (!client_) {
            return;
        }
        client_->Loop().RunDue();
        if (client_->StopRequested() || client_->Terminated() || ended_ || !client_->IsRunning()) {
            client_.reset();
            ended_ = false;
            if (!pc_->State().powered_on) {
                // The PC shut itself down: nothing answers any more.
                reachable_ = false;
            }
        }
    }

    bool ClientRunning() const {
        std::lock_guard lock(mutex_);
        return client_ != nullptr;
    }
    bool AdminListening() const { return reachable_; }
    std::string ClientVersion() const {
        std::lock_guard lock(mutex_);
        return client_ ? client_->VersionText() : std::string();
    }

    // --- SimAdminHost ---

    SysResult ServerInformation(RemoteServerInfo& info) override {
        const OsVersionInfo version = pc_->System().VersionInfo();
        info.name = FleetPcName(setup_.number);
        info.platform = version.platform;
        info.major = version.major;
        info.minor = version.minor;
        info.comment = "Simulated PC " + std::to_string(setup_.number);
        if (version.platform == OsPlatform::Windows9x) {
            info.type = server_type::kWorkstation | server_type::kWindows;
        } else if (version.product && *version.product != OsProductType::Workstation) {
            info.type = server_type::kWorkstation | server_type::kServer | server_type::kNt |
                        server_type::kServerNt;
        } else {
            info.type = server_type::kWorkstation | server_type::kNt;
        }
        return SysResult::Success();
    }

    SysResult ListShares(int level, std::vector<RemoteShare>& shares) override {
        if (level != 1 && level != 2) {
            return SysResult::Failure(win_error::kInvalidParameter);
        }
        const bool paths = level == 2;
        shares.clear();
        if (!setup_.no_shares && !setup_.no_admin_share) {
            shares.push_back(
                {"ADMIN$", share_type::kAdminDisk, "Remote Admin", 0, paths ? "C:\\Windows" : ""});
        }
        if (!setup_.no_shares) {
            shares.push_back(
                {"C$", share_type::kAdminDisk, "Default share", 0, paths ? "C:\\" : ""});
        }
        shares.push_back({"IPC$", share_type::kIpc | share_type::kSpecial, "Remote IPC", 0, ""});
        return SysResult::Success();
    }

    ServiceStateCode ServiceStatus(std::string_view name) override {
        return pc_->Services().QueryServiceState(name);
    }

    SysResult ServiceInstall(const ServiceRegistration& registration) override {
        if (registration.name.empty() || registration.binary_path.empty()) {
            return SysResult::Failure(remote_error::kInvalidServiceName);
        }
        std::lock_guard lock(mutex_);
        if (pc_->Services().QueryServiceState(registration.name) !=
            ServiceStateCode::NotInstalled) {
            return SysResult::Failure(remote_error::kServiceExists);
        }
        pc_->UpdateState([&](SimPcState& state) {
            state.services[registration.name] = ServiceStateCode::Stopped;
        });
        if (SameName(registration.name, kClientService)) {
            binary_path_ = registration.binary_path;
            // A newly created service runs the client the console delivered.
            setup_.old_client = false;
        }
        return SysResult::Success();
    }

    SysResult ServiceSetDescription(std::string_view name, std::string_view) override {
        if (pc_->Services().QueryServiceState(name) == ServiceStateCode::NotInstalled) {
            return SysResult::Failure(win_error::kServiceDoesNotExist);
        }
        return SysResult::Success();
    }

    SysResult ServiceStart(std::string_view name) override {
        std::lock_guard lock(mutex_);
        const ServiceStateCode state = pc_->Services().QueryServiceState(name);
        if (state == ServiceStateCode::NotInstalled) {
            return SysResult::Failure(win_error::kServiceDoesNotExist);
        }
        if (state == ServiceStateCode::Running || state == ServiceStateCode::StartPending) {
            return SysResult::Failure(remote_error::kServiceAlreadyRunning);
        }
        if (!SameName(name, kClientService)) {
            return pc_->Services().StartService(name);
        }
        return StartClientLocked();
    }

    SysResult ServiceStop(std::string_view name) override {
        std::lock_guard lock(mutex_);
        // The client hears the request through its platform and stops on its loop.
        return pc_->Services().StopService(name);
    }

    SysResult ServiceDelete(std::string_view name) override {
        std::lock_guard lock(mutex_);
        const ServiceStateCode state = pc_->Services().QueryServiceState(name);
        if (state == ServiceStateCode::NotInstalled) {
            return SysResult::Failure(win_error::kServiceDoesNotExist);
        }
        if (SameName(name, kClientService) && state == ServiceStateCode::Running) {
            // Windows removes a running service once it has stopped; ask it to stop now.
            pc_->Services().StopService(name);
        }
        return pc_->Services().DeleteService(name);
    }

    NetbiosAnswer NodeStatus() override {
        NetbiosAnswer answer;
        answer.name = FleetPcName(setup_.number);
        answer.ip = setup_.ip;
        const auto macs = pc_->State().macs;
        if (!macs.empty()) {
            answer.mac = macs.front();
        }
        return answer;
    }

private:
    // The sleep hook: the PC sleeps (on its client's loop) until the fleet's clock reaches the
    // wake-up time of day, or until the fleet stops.
    void SleepUntilMorning() {
        const TDateTime morning = NextTimeOfDay(clock_.Now(), options_.wake_at_minute);
        std::unique_lock lock(sleep_mutex_);
        while (!wake_up_ && clock_.Now() < morning) {
            woken_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    SysResult StartClientLocked() {
        if (client_) {
            return SysResult::Failure(remote_error::kServiceAlreadyRunning);
        }
        const auto program =
            MapSimPcPath(setup_.folder, ProgramOfServicePath(binary_path_.empty() ? kClientProgram
                                                                                  : binary_path_));
        std::error_code ec;
        if (!program || !std::filesystem::is_regular_file(*program, ec)) {
            return SysResult::Failure(win_error::kFileNotFound);
        }
        pc_->PowerOn();
        TClientService::Options service_options;
        service_options.power_layer = std::make_unique<TClientPower>();
        service_options.network = network_;
        // "UNINSTALL" ends the process of a real client; here the PC's client alone ends, on the
        // next pump (never from the connection thread that asked).
        service_options.end_process = [this] { ended_ = true; };
        if (setup_.old_client) {
            // The client installed before the console's: it greets with the older version.
            service_options.version_text = options_.old_version;
        }
        service_options.classic_commands_only = setup_.old_client || setup_.classic_client;
        // Thousands of clients start at once: each makes its output folder when it first writes.
        service_options.output_folder_when_written = true;
        if (setup_.slow) {
            // A slow PC is slow in everything the console waits for.
            service_options.command_reply_delay = options_.slow_delay;
        }
        client_ = std::make_unique<TClientService>(*pc_, clock_, std::move(service_options));
        client_->Start();
        return SysResult::Success();
    }

    void StopClientLocked() {
        if (client_) {
            client_.reset(); // the stop sequence runs in the destructor
        }
    }

    Setup setup_;
    const FleetOptions& options_;
    const Clock& clock_;
    std::shared_ptr<NetworkContext> network_;
    std::unique_ptr<SimulatedPc> pc_;
    mutable std::mutex mutex_;
    std::atomic<bool> reachable_{false};
    std::unique_ptr<TClientService> client_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> asleep_{false};
    std::string binary_path_;
    std::mutex sleep_mutex_;
    std::condition_variable woken_;
    bool wake_up_ = false;
};

TDateTime NextTimeOfDay(TDateTime now, int minute) {
    TDateTime next = std::floor(now) + minute / 1440.0;
    while (next <= now) {
        next += 1.0;
    }
    return next;
}

std::string FleetPcName(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "PC%05d", number);
    return name;
}

std::optional<std::vector<std::string>> FleetAddresses(const std::string& first, int count,
                                                       bool loopback_only) {
    auto value = AddressNumber(first);
    if (!value || (loopback_only && (*value >> 24) != 127) || count < 0) {
        return std::nullopt;
    }
    std::vector<std::string> addresses;
    addresses.reserve(static_cast<std::size_t>(count));
    std::uint32_t next = *value;
    while (static_cast<int>(addresses.size()) < count) {
        if ((next >> 24) != (*value >> 24)) {
            return std::nullopt;
        }
        const std::uint32_t last = next & 255;
        if (last != 0 && last != 255) {
            addresses.push_back(AddressText(next));
        }
        ++next;
    }
    return addresses;
}

std::optional<std::set<int>> ParsePcList(const std::string& text, const std::string& first_address,
                                         int count, std::string& error) {
    std::set<int> numbers;
    const auto addresses = FleetAddresses(first_address, count);
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(',', start), text.size());
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (entry == "all") {
            for (int n = 1; n <= count; ++n) {
                numbers.insert(n);
            }
            continue;
        }
        if (IsIpv4Address(entry)) {
            bool found = false;
            for (std::size_t i = 0; addresses && i < addresses->size(); ++i) {
                if ((*addresses)[i] == entry) {
                    numbers.insert(static_cast<int>(i) + 1);
                    found = true;
                }
            }
            if (!found) {
                error = "no PC of the fleet has the address " + entry;
                return std::nullopt;
            }
            continue;
        }
        int low = 0;
        int high = 0;
        const char* p = entry.data();
        const char* stop = entry.data() + entry.size();
        auto [after, ec] = std::from_chars(p, stop, low);
        high = low;
        if (ec == std::errc() && after != stop && *after == '-') {
            auto [after_high, ec_high] = std::from_chars(after + 1, stop, high);
            ec = ec_high;
            after = after_high;
        }
        if (ec != std::errc() || after != stop || low < 1 || high < low || high > count) {
            error = "not a PC of the fleet: " + entry;
            return std::nullopt;
        }
        for (int n = low; n <= high; ++n) {
            numbers.insert(n);
        }
    }
    return numbers;
}

SimulatedFleet::SimulatedFleet(FleetOptions options) : options_(std::move(options)) {
    if (options_.clock != nullptr) {
        clock_ = options_.clock;
    } else {
        own_clock_ = options_.start
                         ? std::make_unique<AcceleratedClock>(options_.accelerate, *options_.start)
                         : std::make_unique<AcceleratedClock>(options_.accelerate);
        clock_ = own_clock_.get();
    }
}

SimulatedFleet::~SimulatedFleet() {
    Stop();
}

bool SimulatedFleet::Start(std::string& error) {
    if (started_) {
        return true;
    }
    auto addresses =
        FleetAddresses(options_.first_address, options_.count, options_.magic_address.empty());
    if (!addresses || options_.count < 1) {
        error = "the fleet's addresses do not fit in the /8 network of " + options_.first_address +
                (options_.magic_address.empty() ? " (127.0.0.0/8 without a wake-up segment)" : "");
        return false;
    }
    addresses_ = std::move(*addresses);
    std::error_code ec;
    std::filesystem::create_directories(options_.root, ec);
    if (ec) {
        error = "cannot create " + options_.root.string() + ": " + ec.message();
        return false;
    }
    std::string admin_address = options_.admin_address;
    if (admin_address.empty()) {
        // The first PC's /24 network's ".1" address (127.0.0.1 for a fleet from 127.0.0.2).
        admin_address = addresses_.front().substr(0, addresses_.front().rfind('.')) + ".1";
    }
    // The fleet's name service: the console finds PCs by name, and the fleet's administration
    // endpoint, through this file.
    IniDocument directory;
    directory.WriteString(sim_fleet::kFleetSection, "AdminAddress", admin_address);
    directory.WriteInteger(sim_fleet::kFleetSection, "AdminPort", options_.admin_port);
    for (int n = 1; n <= options_.count; ++n) {
        directory.WriteString(sim_fleet::kNamesSection, FleetPcName(n),
                              addresses_[static_cast<std::size_t>(n - 1)]);
    }
    if (!directory.SaveToFile(options_.root / sim_fleet::kDirectoryFile)) {
        error = "cannot write " + (options_.root / sim_fleet::kDirectoryFile).string();
        return false;
    }

    // Connections get threads of their own; listeners cost none. Every PC's two listeners and
    // their connections share this context.
    network_ =
        std::make_shared<NetworkContext>(NetworkContextOptions{options_.network_threads, 4096});
    started_ = true;
    stopping_ = false;
    // The PCs are independent of each other: several threads open and start them, each taking
    // the next PC number. A failure stops the rest; the error of the lowest PC number is reported.
    pcs_.resize(addresses_.size());
    std::vector<std::string> errors(addresses_.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start_pcs = [&] {
        for (std::size_t i = next++; i < pcs_.size() && !failed; i = next++) {
            const int n = static_cast<int>(i) + 1;
            FleetPc::Setup setup;
            setup.number = n;
            setup.ip = addresses_[i];
            setup.folder = sim_fleet::PcFolder(options_.root, setup.ip);
            setup.unreachable = options_.unreachable.count(n) > 0;
            setup.slow = options_.slow.count(n) > 0;
            setup.no_shares = options_.no_shares.count(n) > 0;
            setup.no_admin_share = options_.no_admin_share.count(n) > 0;
            setup.old_client = options_.old_client.count(n) > 0;
            setup.asleep = options_.asleep.count(n) > 0;
            setup.classic_client = options_.classic_client.count(n) > 0;
            auto pc = std::make_unique<FleetPc>(std::move(setup), options_, *clock_, network_);
            if (!pc->Open(errors[i]) || !pc->Start(errors[i])) {
                failed = true;
            }
            pcs_[i] = std::move(pc);
        }
    };
    unsigned threads = options_.start_threads;
    if (threads == 0) {
        threads = std::max(8u, 4 * std::thread::hardware_concurrency());
    }
    threads = std::min<unsigned>(threads, static_cast<unsigned>(pcs_.size()));
    std::vector<std::thread> starters;
    for (unsigned t = 1; t < threads; ++t) {
        starters.emplace_back(start_pcs);
    }
    start_pcs();
    for (auto& starter : starters) {
        starter.join();
    }
    if (failed) {
        for (std::size_t i = 0; i < pcs_.size(); ++i) {
            if (pcs_[i] && !errors[i].empty()) {
                error = errors[i];
                break;
            }
        }
        std::erase(pcs_, nullptr);
        Stop();
        return false;
    }
    for (std::size_t i = 0; i < pcs_.size(); ++i) {
        lookup_[addresses_[i]] = pcs_[i].get();
    }
    // One administration endpoint answers for every PC: a listener per PC would double the
    // sockets of a large fleet.
    ServerOptions server;
    server.address = admin_address;
    server.port = options_.admin_port;
    server.maxConnections = 256;
    server.connection.readTimeout = std::chrono::seconds(30);
    admin_ = std::make_unique<TcpServer>(*network_, server, [this](TcpConnection& c) {
        ServeSimAdmin(c, [this](const std::string& ip) -> SimAdminHost* {
            const auto it = lookup_.find(ip);
            return it == lookup_.end() ? nullptr : it->second->Answering();
        });
    });
    if (const StartResult listening = admin_->Start(); !listening) {
        error =
            admin_address + " port " + std::to_string(options_.admin_port) + ": " + listening.error;
        Stop();
        return false;
    }
    if (options_.netbios_port != 0) {
        std::vector<NetbiosResponder::Pc> named;
        for (int n = 1; n <= options_.count; ++n) {
            if (options_.unreachable.count(n) > 0) {
                continue;
            }
            const NetbiosAnswer answer = pcs_[static_cast<std::size_t>(n - 1)]->NodeStatus();
            named.push_back({answer.name, answer.ip, answer.mac.value_or(MacAddress{})});
        }
        netbios_ = std::make_unique<NetbiosResponder>(std::move(named), admin_address,
                                                      options_.netbios_port);
        if (!netbios_->Start(error)) {
            Stop();
            return false;
        }
    }
    if (!options_.magic_address.empty()) {
        magic_ = std::make_unique<MagicPacketListener>(
            options_.magic_address, options_.magic_ports,
            [this](const MacAddress& mac) { WakeByMac(mac); });
        if (!magic_->Start(error)) {
            Stop();
            return false;
        }
    }
    for (unsigned i = 0; i < options_.driver_threads; ++i) {
        drivers_.emplace_back([this, i] { Drive(i); });
    }
    return true;
}

bool SimulatedFleet::WakeByMac(const MacAddress& mac) {
    bool woke = false;
    for (auto& pc : pcs_) {
        woke = pc->WakeOnMagic(mac) || woke;
    }
    return woke;
}

int SimulatedFleet::Asleep() const {
    int asleep = 0;
    for (const auto& pc : pcs_) {
        asleep += pc->IsAsleep() ? 1 : 0;
    }
    return asleep;
}

void SimulatedFleet::Drive(unsigned index) {
    const std::size_t stride = options_.driver_threads;
    while (!stopping_) {
        for (std::size_t i = index; i < pcs_.size() && !stopping_; i += stride) {
            pcs_[i]->Pump();
        }
        std::this_thread::sleep_for(options_.driver_tick);
    }
}

void SimulatedFleet::PumpAll() {
    for (auto& pc : pcs_) {
        pc->Pump();
    }
}

void SimulatedFleet::Stop() {
    if (!started_) {
        return;
    }
    stopping_ = true;
    for (auto& pc : pcs_) {
        pc->WakeUp(); // a sleeping PC holds its driver thread
    }
    for (auto& driver : drivers_) {
        driver.join();
    }
    drivers_.clear();
    magic_.reset();
    netbios_.reset();
    admin_.reset();
    lookup_.clear();
    for (auto& pc : pcs_) {
        pc->Stop();
    }
    pcs_.clear();
    network_.reset();
    started_ = false;
}

FleetCounts SimulatedFleet::Counts() const {
    FleetCounts counts;
    counts.pcs = static_cast<int>(pcs_.size());
    for (const auto& pc : pcs_) {
        counts.clients_running += pc->ClientRunning() ? 1 : 0;
        counts.answering += pc->AdminListening() ? 1 : 0;
    }
    return counts;
}

std::filesystem::path SimulatedFleet::PcFolder(int number) const {
    return sim_fleet::PcFolder(options_.root, addresses_.at(static_cast<std::size_t>(number - 1)));
}

std::string SimulatedFleet::ClientVersion(int number) const {
    return pcs_.at(static_cast<std::size_t>(number - 1))->ClientVersion();
}

} // namespace glx
