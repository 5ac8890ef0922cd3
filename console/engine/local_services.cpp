/*
 * Manages local services through systemctl: writes a unit file from a service spec, enables,
 * starts, stops, queries and removes it, under the system manager or a per-user one. Each command
 * goes through a replaceable process runner, by default one built on QProcess, which reports
 * whether the program started, its output, its exit code and an error text; Systemctl turns that
 * into a bool and a message. Names are checked by ValidServiceName before they reach a command
 * line or a file path, and values written into a unit are quoted or escaped. ServiceCurrentState
 * keeps asking a manager while the state is pending.
 */
#include "console/engine/local_services.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace glx {

namespace {

// Only these transitional states make ServiceCurrentState ask again.
bool IsPending(TServiceCurrentState state) {
    return state == TServiceCurrentState::StartPending ||
           state == TServiceCurrentState::StopPending ||
           state == TServiceCurrentState::ContinuePending ||
           state == TServiceCurrentState::PausePending;
}

bool HasControlCharacter(std::string_view text) {
    // Units are line-based, so a newline in a value would start a new directive; bytes from 0x80
    // up still pass.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string Trimmed(std::string text) {
    // Only spaces, tabs and line ends are trimmed, and text that is all whitespace gives an empty
    // string: "  ab\n" gives "ab".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A one-line value that systemd expands specifiers in: "%" doubled.
std::string EscapeSpecifiers(std::string_view text) {
    // Example: "50%" becomes "50%%".
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

} // namespace

TServiceCurrentState ServiceCurrentState(TLocalServiceManager& manager, const std::string& name,
                                         const std::function<void(std::chrono::milliseconds)>& wait,
                                         std::chrono::milliseconds wait_step, int max_asks,
                                         std::string* why) {
    // A 200 ms step becomes 1000 ms. max_asks counts every query, including the first: with 3 and
    // a state that stays pending, the manager is asked three times with two waits in between, and
    // a pending state may still be returned. With no wait callable the queries follow each other
    // at once.
    wait_step =
        std::clamp(wait_step, std::chrono::milliseconds(1000), std::chrono::milliseconds(10000));
    TServiceCurrentState state = manager.CurrentState(name, why);
    for (int asked = 1; IsPending(state) && asked < max_asks; ++asked) {
        if (wait) {
            wait(wait_step);
        }
        state = manager.CurrentState(name, why);
    }
    return state;
}

TProcessRunner QProcessRunner(std::chrono::milliseconds timeout) {
    // The returned runner blocks its caller. The timeout applies to starting and to finishing
    // separately, and a kill adds up to 5 s.
    return [timeout](const std::string& program, const std::vector<std::string>& args) {
        TProcessResult result;
        QStringList list;
        for (const std::string& arg : args) {
            list << QString::fromStdString(arg);
        }
        QProcess process;
        process.setProgram(QString::fromStdString(program));
        process.setArguments(list);
        process.start();
        if (!process.waitForStarted(static_cast<int>(timeout.count()))) {
            // started stays false here, which Systemctl reports as the program not being runnable.
            result.error = process.errorString().toStdString();
            return result;
        }
        result.started = true;
        if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
            // Seconds are truncated: a 1500 ms timeout reads "1 s". The output of a killed process
            // is not read.
            result.error = "did not end within " + std::to_string(timeout.count() / 1000) + " s";
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        result.out = process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
        if (process.exitStatus() != QProcess::NormalExit) {
            // Output is kept but exit_code is not set; Systemctl reports error before it looks at
            // the exit code.
            result.error = "ended by a signal";
            return result;
        }
        result.exit_code = process.exitCode();
        return result;
    };
}

// --- systemd ----------------------------------------------------------------------------------

TSystemdServices::TSystemdServices(TSystemdOptions options) : options_(std::move(options)) {
    if (!options_.run) {
        options_.run = QProcessRunner();
    }
}

// Accepts 1 to 64 characters, a letter or digit first, then letters, digits, '_', '.' or '-', and
// no "..": "my-svc.2" passes, ".hidden" and "a..b" fail. No slash can reach UnitFile.
bool TSystemdServices::ValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.find("..") != std::string_view::npos) {
        return false;
    }
    if (!std::isalnum(static_cast<unsigned char>(name.front()))) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
}

// Wraps the word in double quotes for ExecStart: backslash and quote are escaped, '%' is doubled
// against specifier expansion and '$' against variable expansion. Example: a"b$c becomes
// "a\"b$$c".
std::string TSystemdServices::QuoteWord(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '%':
            out += "%%";
            break;
        case '$':
            out += "$$";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string TSystemdServices::UnitText(const TLocalServiceSpec& spec, bool user_manager,
                                       std::string& error) {
    // An empty result means failure, with error set; Install relies on that.
    if (!ValidServiceName(spec.name)) {
        error = "Not a valid service name: " + spec.name;
        return {};
    }
    if (!spec.program.is_absolute()) {
        error = "The service's program must be given with its full path: " + spec.program.string();
        return {};
    }
    std::vector<std::string_view> values{spec.display_name, spec.description,
                                         spec.program.native()};
    for (const std::string& arg : spec.arguments) {
        values.push_back(arg);
    }
    // The description goes into a '#' comment line, so with control characters refused it cannot
    // break onto a directive line.
    for (std::string_view value : values) {
        if (HasControlCharacter(value)) {
            error = "A value of service " + spec.name + " holds a control character";
            return {};
        }
    }
    std::ostringstream text;
    text << "# Written by the Greenlatch console; removed when the service is uninstalled.\n";
    if (!spec.description.empty()) {
        text << "# " << spec.description << "\n";
    }
    text << "[Unit]\n";
    // Falls back to the name when no display name is given; the value is trimmed, and '%' is
    // escaped because systemd expands it here.
    text << "Description="
         << EscapeSpecifiers(Trimmed(spec.display_name.empty() ? spec.name : spec.display_name))
         << "\n";
    text << "After=network-online.target\nWants=network-online.target\n\n";
    text << "[Service]\nType=simple\nExecStart=" << QuoteWord(spec.program.native());
    for (const std::string& arg : spec.arguments) {
        text << ' ' << QuoteWord(arg);
    }
    text << "\nRestart=" << (spec.restart_on_failure ? "on-failure" : "no") << "\n\n";
    // The target must belong to the manager in use, or enabling would hook the unit into a target
    // that is never reached.
    text << "[Install]\nWantedBy=" << (user_manager ? "default.target" : "multi-user.target")
         << "\n";
    return text.str();
}

std::vector<std::string> TSystemdServices::Arguments(const std::string& verb,
                                                     const std::string& name) const {
    std::vector<std::string> args;
    if (options_.user_manager) {
        args.emplace_back("--user");
    }
    if (verb == "show") {
        args.insert(args.end(), {"show", "--property=LoadState", "--property=ActiveState"});
    } else {
        args.push_back(verb);
    }
    if (!name.empty()) {
        args.emplace_back("--");
        args.push_back(name + ".service");
    }
    return args;
}

std::filesystem::path TSystemdServices::UnitFile(const std::string& name) const {
    return options_.unit_folder / (name + ".service");
}

bool TSystemdServices::Systemctl(const std::vector<std::string>& args, std::string& error,
                                 std::string* out) {
    // Checked in order: not started, runner error, then exit code. Output is handed back even when
    // the exit code is not 0.
    const TProcessResult result = options_.run(options_.systemctl, args);
    if (!result.started) {
        error = options_.systemctl + " cannot be run: " + result.error;
        return false;
    }
    if (!result.error.empty()) {
        error = options_.systemctl + " " + result.error;
        return false;
    }
    if (out) {
        *out = result.out;
    }
    if (result.exit_code != 0) {
        // The manager's own message from stderr is preferred; without one, only the exit code is
        // reported.
        error = Trimmed(result.err);
        if (error.empty()) {
            error =
                options_.systemctl + " ended with exit code " + std::to_string(result.exit_code);
        }
        return false;
    }
    return true;
}

bool TSystemdServices::Show(const std::string& name, std::string& load, std::string& active,
                            std::string& why) {
    if (!ValidServiceName(name)) {
        why = "Not a valid service name: " + name;
        return false;
    }
    std::string out;
    if (!Systemctl(Arguments("show", name), why, &out)) {
        return false;
    }
    // "LoadState=loaded" and "ActiveState=inactive" give load "loaded" and active "inactive"; 10
    // and 12 are the lengths of the key prefixes.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        line = Trimmed(line);
        if (line.rfind("LoadState=", 0) == 0) {
            load = line.substr(10);
        } else if (line.rfind("ActiveState=", 0) == 0) {
            active = line.substr(12);
        }
    }
    // Without a LoadState line the state is unknown, which is reported as failure even though
    // systemctl succeeded.
    if (load.empty()) {
        why = options_.systemctl + " did not report the state of " + name;
        return false;
    }
    return true;
}

bool TSystemdServices::HasAdministrativeRights() {
    // Changing units takes writing the unit folder; the system's manager also takes root.
    if (!options_.user_manager && ::geteuid() != 0) {
        return false;
    }
    return ::access(options_.unit_folder.c_str(), W_OK) == 0;
}

ServiceStateCode TSystemdServices::ServiceStatus(const std::string& name, std::string* why) {
    std::string load, active, reason;
    if (!Show(name, load, active, reason)) {
        if (why) {
            *why = reason;
        }
        // Any failure of Show, including an invalid name, is reported as an unavailable manager.
        return ServiceStateCode::ManagerUnavailable;
    }
    if (load == "not-found") {
        return ServiceStateCode::NotInstalled;
    }
    if (active == "active" || active == "reloading") {
        return ServiceStateCode::Running;
    }
    if (active == "activating") {
        return ServiceStateCode::StartPending;
    }
    // Anything else, such as inactive, failed or deactivating, counts as stopped here;
    // CurrentState maps deactivating to StopPending instead.
    return ServiceStateCode::Stopped;
}

TServiceCurrentState TSystemdServices::CurrentState(const std::string& name, std::string* why) {
    std::string load, active, reason;
    if (!Show(name, load, active, reason)) {
        if (why) {
            *why = reason;
        }
        return TServiceCurrentState::Unknown;
    }
    if (load == "not-found") {
        if (why) {
            *why = "The service " + name + " is not installed";
        }
        return TServiceCurrentState::Unknown;
    }
    if (active == "active" || active == "reloading") {
        return TServiceCurrentState::Running;
    }
    if (active == "activating") {
        return TServiceCurrentState::StartPending;
    }
    if (active == "deactivating") {
        // Reported as pending, so ServiceCurrentState keeps asking until the stop completes.
        return TServiceCurrentState::StopPending;
    }
    return TServiceCurrentState::Stopped;
}

bool TSystemdServices::Install(const TLocalServiceSpec& spec, std::string& error) {
    const std::string text = UnitText(spec, options_.user_manager, error);
    if (text.empty()) {
        return false;
    }
    // The unit is written to a ".new" file beside it and then renamed over it, so the unit file is
    // always replaced whole.
    const std::filesystem::path file = UnitFile(spec.name);
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes, so checking the stream afterwards also catches failed writes.
        out.close();
        if (!out) {
            error = "The unit file " + file.string() + " cannot be written";
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    // Mode rw-r--r--, replacing whatever was set; the rename runs only if this succeeded.
    std::filesystem::permissions(
        temporary,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
            std::filesystem::perms::group_read | std::filesystem::perms::others_read,
        std::filesystem::perm_options::replace, ec);
    if (!ec) {
        std::filesystem::rename(temporary, file, ec);
    }
    if (ec) {
        error = "The unit file " + file.string() + " cannot be written: " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    // If either command fails, error keeps that command's message, because the cleanup reload
    // below writes to a separate string.
    if (Systemctl(Arguments("daemon-reload", {}), error) &&
        Systemctl(Arguments("enable", spec.name), error)) {
        return true;
    }
    // Nothing half-installed stays behind.
    std::filesystem::remove(file, ec);
    std::string ignored;
    Systemctl(Arguments("daemon-reload", {}), ignored);
    return false;
}

bool TSystemdServices::Start(const std::string& name, std::string& error) {
    if (!ValidServiceName(name)) {
        error = "Not a valid service name: " + name;
        return false;
    }
    return Systemctl(Arguments("start", name), error);
}

bool TSystemdServices::Stop(const std::string& name, std::string& error) {
    if (!ValidServiceName(name)) {
        error = "Not a valid service name: " + name;
        return false;
    }
    return Systemctl(Arguments("stop", name), error);
}

// Steps: check the unit file, disable, delete the file, reload. If disable fails, the file stays
// and nothing has changed.
bool TSystemdServices::Remove(const std::string& name, std::string& error) {
    if (!ValidServiceName(name)) {
        error = "Not a valid service name: " + name;
        return false;
    }
    const std::filesystem::path file = UnitFile(name);
    std::error_code ec;
    // A failure to check counts as no unit file.
    if (!std::filesystem::exists(file, ec)) {
        error = "The service " + name + " has no unit file in " + options_.unit_folder.string();
        return false;
    }
    if (!Systemctl(Arguments("disable", name), error)) {
        return false;
    }
    if (!std::filesystem::remove(file, ec) || ec) {
        error = "The unit file " + file.string() + " cannot be removed: " + ec.message();
        return false;
    }
    return Systemctl(Arguments("daemon-reload", {}), error);
}

} // namespace glx
