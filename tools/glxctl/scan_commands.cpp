/*
 * Registers the "scan range|directory|neighbourhood" subcommands and "resolve", each bound to its
 * own options object that its callback hands to a run function. Each scan kind builds
 * TScanSettings from the console settings of the data folder, sets its style and its own services,
 * and passes them to RunScan. RunScan opens the engine unless it is a dry run, points SIGINT and
 * SIGTERM at the shared cancel flag, runs a TNetEnumThread on this thread, and prints and stores
 * each PC the scan reports. Every run function returns 2 for bad arguments, 1 for a failed step
 * and 0 otherwise (130 for a cancelled scan), and the callbacks copy that into context.exit_code.
 */
#include "tools/glxctl/scan_commands.h"

#include "console/discovery/neighbourhood.h"
#include "console/discovery/net_scan.h"
#include "console/discovery/netbios_resolver.h"
#include "console/engine/manager_engine.h"
#include "tools/glxctl/engine_commands.h"

#include <QFile>
#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace glx::glxctl {

namespace {

// Set by SIGINT/SIGTERM while a scan runs: the scan stops as the console's Cancel stops it.
std::atomic<bool> g_scan_cancelled{false};

// Does nothing but set the flag that RunScan gives to the scan, and that RunScan reads again after
// Run returns to choose exit code 130.
void OnScanSignal(int) {
    g_scan_cancelled = true;
}

// One options type serves all three scan subcommands: each one fills only its own group, and the
// other groups keep these defaults. Through EngineOptions the same object also holds the engine's
// options, such as --store and the data folder.
struct ScanOptions : EngineOptions {
    bool dry_run = false;
    bool progress = false;
    // range
    std::string from;
    std::string to;
    int parallelism = 0;
    // The wait for each address of a range scan. It goes to the sweep service, not to the
    // settings.
    int timeout_ms = 1000;
    bool yes = false;
    // directory
    std::string root;
    std::string user;
    std::string directory_password_file;
    bool start_tls = false;
    // When both stay false, the StartTLS setting of Config.ini stands. When both are set,
    // RunScanDirectory refuses the command.
    bool no_start_tls = false;
    bool refuse_clear_bind = false;
    std::string ca_file;
    // neighbourhood
    std::vector<std::string> wsd_destinations;
    // 3702 is the standard WS-Discovery port and 137 the NetBIOS name service port; both can be
    // changed on the command line.
    int wsd_port = 3702;
    int netbios_port = 137;
    bool no_smb = false;
    bool no_wsd = false;
};

void AddScanOptions(CLI::App& command, ScanOptions& options) {
    AddEngineOptions(command, options);
    // A dry run needs no store, so --store is made optional here. RunScan then demands it itself
    // whenever --dry-run is absent.
    command.get_option("--store")->required(false);
    command.add_flag("--dry-run", options.dry_run,
                     "print the PCs found without adding them to the store (no --store needed)");
    command.add_flag("--progress", options.progress,
                     "print \"Checking: \" and the name or address being checked to stderr");
}

// The console settings a scan starts from: the engine's, or Config.ini of the data folder.
TConsoleSettings LoadSettings(const ScanOptions& options) {
    // An empty data folder falls back to the default one, or to an empty path when there is none.
    // In that case Config.ini is looked for relative to the current directory.
    const std::filesystem::path folder =
        options.data_folder.empty()
            ? TConsoleFolders::DefaultDataFolder().value_or(std::filesystem::path())
            : std::filesystem::path(options.data_folder);
    TConsoleSettings settings(folder);
    // A missing Config.ini is no error: the settings keep whatever defaults TConsoleSettings
    // starts with.
    if (std::filesystem::exists(folder / "Config.ini")) {
        settings.Load(folder / "Config.ini");
    }
    return settings;
}

// Only the first line is kept, with trailing CR and LF stripped, so a file saved with Windows line
// ends gives no '\r' in the password. An empty or unreadable file is an error reported on stderr,
// but a file holding a lone newline gives an empty password and true.
bool ReadFirstLine(const std::string& file, std::string& line, CommandContext& context) {
    std::ifstream in(file);
    if (!in || !std::getline(in, line)) {
        context.err << "glxctl: cannot read " << file << '\n';
        return false;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    return true;
}

// Runs one scan on this thread; every PC found goes to the store (unless a dry run) and out as
// "NAME ADDRESS" ("-" for no address).
int RunScan(const ScanOptions& options, TScanSettings settings, TScanServices services,
            CommandContext& context) {
    // The clock and the engine live for the whole scan, because OnFound writes through the engine.
    // In a dry run the engine stays null and nothing is stored.
    SystemClock clock;
    std::unique_ptr<TManagerEngine> engine;
    if (!options.dry_run) {
        // Exit 2 marks a usage error: only a scan that stores its PCs needs a store.
        if (options.store.empty()) {
            context.err << "glxctl: give --store, or --dry-run\n";
            return 2;
        }
        engine = OpenEngine(options, clock, context);
        if (!engine) {
            return 1;
        }
    }
    // The flag is global, so it is reset before each run in case an earlier scan in this process
    // left it set. The previous handlers are kept so they can be put back once Run returns.
    g_scan_cancelled = false;
    auto previous_int = std::signal(SIGINT, OnScanSignal);
    auto previous_term = std::signal(SIGTERM, OnScanSignal);
    int found = 0;
    int added = 0;
    int failures = 0;
    // The scan holds the flag itself, so a signal that arrives while Run blocks this thread still
    // reaches it.
    TNetEnumThread scan(std::move(settings), std::move(services), g_scan_cancelled);
    scan.OnProgress = [&](const std::string& text) {
        if (options.progress) {
            context.err << "Checking: " << text << '\n';
        }
    };
    scan.OnFound = [&](const std::string& name, const std::string& address) {
        ++found;
        // std::endl flushes each line, so a reader of stdout sees every PC as it is found rather
        // than at the end.
        context.out << name << ' ' << (address.empty() ? "-" : address) << std::endl;
        if (engine) {
            bool is_new = false;
            TComputer* pc = engine->FindOrAddComputer(QString::fromStdString(name),
                                                      QString::fromStdString(address), &is_new);
            // A null PC or an ID of -1 means the PC was not stored. The error is taken from the
            // computer list's LastError, the PC counts as a failure, and the scan goes on.
            if (!pc || pc->ID() == -1) {
                context.err << "glxctl: cannot add " << name << ": "
                            << engine->Computers().LastError().toStdString() << '\n';
                ++failures;
            } else if (is_new) {
                ++added;
            } else {
                // A PC already in the store is saved again rather than added, so it is not counted
                // in the "added" total.
                pc->Save();
            }
        }
        return true;
    };
    scan.Run();
    // The handlers are restored before the summary is printed, so a signal from here on acts as it
    // did before the scan.
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    for (const std::string& note : scan.Notes()) {
        context.err << "glxctl: " << note << '\n';
    }
    if (!scan.LastError().empty()) {
        context.err << "glxctl: " << scan.LastError() << '\n';
    }
    // Summaries go to stderr, so stdout holds only the "NAME ADDRESS" lines. A dry run prints no
    // counts, because it adds nothing.
    if (found == 0) {
        context.err << "No new PCs were found\n";
    } else if (engine) {
        context.err << "glxctl: " << found << " found, " << added << " added\n";
    }
    // 130 is the usual shell code for an end by SIGINT (128 + 2); here it is also given for
    // SIGTERM, and it takes precedence over any failures.
    if (g_scan_cancelled) {
        return 130;
    }
    // A scan that stopped early (a server's size limit, a failed search) is no success, even
    // with the PCs it found before.
    return failures > 0 || !scan.LastError().empty() ? 1 : 0;
}

int RunScanRange(const ScanOptions& options, CommandContext& context) {
    // The range is checked before any settings are loaded, so a bad range fails with 2 without
    // touching the data folder.
    const auto from = ParseIPv4(options.from);
    const auto to = ParseIPv4(options.to);
    if (!from || !to) {
        context.err << "glxctl: FROM and TO must be dotted IPv4 addresses\n";
        return 2;
    }
    if (*from > *to) {
        context.err << "Range Incorrect\n";
        return 2;
    }
    // Ranges larger than kLargeRangeAddresses are refused unless --yes is given; with --yes there
    // is no limit.
    if (RangeSize(*from, *to) > kLargeRangeAddresses && !options.yes) {
        context.err << "glxctl: the range holds " << RangeSize(*from, *to)
                    << " addresses, more than " << kLargeRangeAddresses
                    << "; give --yes to scan it all the same\n";
        return 2;
    }
    TScanSettings settings = TScanSettings::From(LoadSettings(options));
    settings.style = TScanStyle::Range;
    settings.ip_start = options.from;
    settings.ip_end = options.to;
    // A value of 0 means --parallelism was not given, so the Ping Parallelism from Config.ini
    // stays. A value that is given is held within 1 to 1024 by CLI::Range.
    if (options.parallelism > 0) {
        settings.ping_parallelism = options.parallelism;
    }
    TScanServices services;
    services.sweep.timeout = std::chrono::milliseconds(options.timeout_ms);
    return RunScan(options, std::move(settings), std::move(services), context);
}

int RunScanDirectory(const ScanOptions& options, CommandContext& context) {
    TScanSettings settings = TScanSettings::From(LoadSettings(options));
    settings.style = TScanStyle::Directory;
    if (!options.root.empty()) {
        if (!IsLdapRoot(options.root) || options.root.find("LDAP") != 0) {
            context.err << "The root needs to be in the LDAP tree\n";
            return 2;
        }
        settings.domain_name = options.root;
    }
    // Giving --user clears the password from Config.ini, so that account's stored password is
    // never sent for another user. The password then comes only from --directory-password-file, or
    // stays empty.
    if (!options.user.empty()) {
        settings.directory.user = options.user;
        settings.directory.password.clear();
    }
    // This step comes after the --user step, so a password read from the file is not cleared
    // again.
    if (!options.directory_password_file.empty() &&
        !ReadFirstLine(options.directory_password_file, settings.directory.password, context)) {
        return 2;
    }
    // Giving both flags is a usage error; giving neither keeps the StartTLS setting of Config.ini.
    if (options.start_tls && options.no_start_tls) {
        context.err << "glxctl: give --start-tls or --no-start-tls, not both\n";
        return 2;
    }
    if (options.start_tls) {
        settings.directory.start_tls = TStartTls::Required;
    } else if (options.no_start_tls) {
        settings.directory.start_tls = TStartTls::Off;
    }
    if (!options.ca_file.empty()) {
        settings.directory.ca_file = options.ca_file;
    }
    // The OR keeps a refusal set in Config.ini: the command line can add the refusal but cannot
    // take it away.
    settings.directory.refuse_clear_binds =
        settings.directory.refuse_clear_binds || options.refuse_clear_bind;
    // Said before the password leaves, not after.
    settings.directory.confirm_clear_bind = [&context](const std::string& uri,
                                                       const std::string& user) {
        // The callback only warns and returns true, so the bind goes ahead. Refusing a clear bind
        // is left to refuse_clear_binds. Capturing context by reference works because the settings
        // live only inside RunScan, which context outlives.
        context.err << "glxctl: warning: the connection to " << uri
                    << " is not encrypted: the password of " << user
                    << " is sent in clear (use LDAPS://, --start-tls, or --refuse-clear-bind)\n";
        return true;
    };
    // The directory scan passes default services; only the range and neighbourhood scans set
    // services of their own.
    return RunScan(options, std::move(settings), TScanServices{}, context);
}

int RunScanNeighbourhood(const ScanOptions& options, CommandContext& context) {
    TScanSettings settings = TScanSettings::From(LoadSettings(options));
    settings.style = TScanStyle::Neighbourhood;
    TNeighbourhoodOptions walk;
    // The --no- flags are inverted here, so both sources are walked unless one is left out.
    walk.smb_browse = !options.no_smb;
    walk.ws_discovery = !options.no_wsd;
    // Without --wsd, the walk keeps its own default destinations; the help text names
    // 239.255.255.250.
    if (!options.wsd_destinations.empty()) {
        walk.wsd_destinations = options.wsd_destinations;
    }
    // CLI::Range(1, 65535) keeps both ports within the range of std::uint16_t, so the casts lose
    // nothing.
    walk.wsd_port = static_cast<std::uint16_t>(options.wsd_port);
    walk.netbios_port = static_cast<std::uint16_t>(options.netbios_port);
    TScanServices services;
    // The lambda captures walk by value, so it owns its own copy of the options after this
    // function returns and the services are moved on.
    services.walk_neighbourhood = [walk](const TProgressStep& progress, const TFoundStep& found,
                                         std::string& error) {
        return WalkNeighbourhood(walk, progress, found, error);
    };
    return RunScan(options, std::move(settings), std::move(services), context);
}

struct ResolveOptions {
    std::string name;
    std::vector<std::string> name_servers;
    int port = 137;
    bool no_broadcast = false;
    int timeout_ms = 1000;
};

// Prints NAME, IP and MAC on one line. The exit code is 1 only when the IP is the text "Error",
// which the help text gives for what is unknown; an unknown MAC alone still gives 0.
int RunResolve(const ResolveOptions& options, CommandContext& context) {
    TNetbiosOptions netbios;
    netbios.name_servers = options.name_servers;
    netbios.broadcast = !options.no_broadcast;
    netbios.port = static_cast<std::uint16_t>(options.port);
    netbios.timeout = std::chrono::milliseconds(options.timeout_ms);
    TNetBT resolver(netbios);
    const TResolvedAddresses resolved =
        ResolvePCAddresses(options.name, SystemResolveSources(&resolver));
    context.out << options.name << ' ' << resolved.ip << ' ' << resolved.mac << '\n';
    return resolved.ip == "Error" ? 1 : 0;
}

} // namespace

// Each subcommand's options sit in a shared_ptr captured by its callback. This keeps them alive
// after this function returns, at the address where CLI11 writes the parsed values.
void AddScanCommands(CLI::App& app, CommandContext& context) {
    CLI::App* scan = app.add_subcommand(
        "scan", "find the PCs of the network; prints \"NAME ADDRESS\" per PC and adds them to "
                "the store");
    // A bare "scan" with no kind is rejected by CLI11 before any callback runs.
    scan->require_subcommand(1);

    auto range_options = std::make_shared<ScanOptions>();
    CLI::App* range = scan->add_subcommand("range", "ping every address from FROM to TO");
    AddScanOptions(*range, *range_options);
    range->add_option("FROM", range_options->from, "first address")->required();
    range->add_option("TO", range_options->to, "last address")->required();
    range
        ->add_option("--parallelism", range_options->parallelism,
                     "echoes in flight at once (default: \"Ping Parallelism\" of Config.ini, 64)")
        ->check(CLI::Range(1, 1024));
    range->add_flag("--yes", range_options->yes,
                    "scan a range of more than 65,536 addresses (refused without it)");
    range->add_option("--timeout-ms", range_options->timeout_ms, "how long an address may take")
        ->capture_default_str()
        ->check(CLI::Range(10, 60000));
    range->callback(
        [range_options, &context] { context.exit_code = RunScanRange(*range_options, context); });

    auto directory_options = std::make_shared<ScanOptions>();
    CLI::App* directory =
        scan->add_subcommand("directory", "search the LDAP directory for computer objects");
    AddScanOptions(*directory, *directory_options);
    directory->add_option("ROOT", directory_options->root,
                          "LDAP://[server/]DN (default: \"Domain Name\" of Config.ini, else the "
                          "directory's default naming context)");
    directory->add_option("--user", directory_options->user,
                          "bind as this DN or user@domain (default: \"Domain Login\")");
    directory
        ->add_option("--directory-password-file", directory_options->directory_password_file,
                     "file whose first line is the bind password (default: \"Domain Password\")")
        ->check(CLI::ExistingFile);
    directory->add_flag("--start-tls", directory_options->start_tls,
                        "always ask for StartTLS on ldap:// (default: \"StartTLS\" of Config.ini, "
                        "when the server offers it)");
    directory->add_flag("--no-start-tls", directory_options->no_start_tls,
                        "never ask for StartTLS");
    directory
        ->add_option("--ca-file", directory_options->ca_file,
                     "PEM certificates that vouch for the server (LDAPS and StartTLS)")
        ->check(CLI::ExistingFile);
    directory->add_flag("--refuse-clear-bind", directory_options->refuse_clear_bind,
                        "never send the password over a connection that is not encrypted");
    directory->callback([directory_options, &context] {
        context.exit_code = RunScanDirectory(*directory_options, context);
    });

    auto walk_options = std::make_shared<ScanOptions>();
    CLI::App* walk = scan->add_subcommand(
        "neighbourhood", "the SMB browse list and the PCs that answer a WS-Discovery probe");
    AddScanOptions(*walk, *walk_options);
    // --wsd takes several addresses, and each one replaces the default destinations rather than
    // adding to them.
    walk->add_option("--wsd", walk_options->wsd_destinations,
                     "send the probe to these addresses (default: 239.255.255.250)");
    walk->add_option("--wsd-port", walk_options->wsd_port, "WS-Discovery port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    walk->add_option("--netbios-port", walk_options->netbios_port,
                     "port of the node status query that names a PC")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    walk->add_flag("--no-smb", walk_options->no_smb, "leave out the SMB browse list");
    walk->add_flag("--no-wsd", walk_options->no_wsd, "leave out WS-Discovery");
    walk->callback([walk_options, &context] {
        context.exit_code = RunScanNeighbourhood(*walk_options, context);
    });

    auto resolve_options = std::make_shared<ResolveOptions>();
    CLI::App* resolve = app.add_subcommand(
        "resolve", "print NAME, its IP address and its MAC address as the engine resolves them "
                   "(\"Error\" for what is unknown)");
    resolve->add_option("NAME", resolve_options->name, "PC name or address")->required();
    resolve->add_option("--name-server", resolve_options->name_servers,
                        "ask this NetBIOS name server (WINS) first");
    resolve->add_option("--netbios-port", resolve_options->port, "NetBIOS name service port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    resolve->add_flag("--no-broadcast", resolve_options->no_broadcast,
                      "do not broadcast the name query on this machine's networks");
    resolve->add_option("--timeout-ms", resolve_options->timeout_ms, "how long an answer may take")
        ->capture_default_str()
        ->check(CLI::Range(10, 60000));
    resolve->callback(
        [resolve_options, &context] { context.exit_code = RunResolve(*resolve_options, context); });
}

} // namespace glx::glxctl
