/*
 * Writes timestamped lines to GLXCli.log in an output directory chosen by SetDebugLogging, which
 * also sets the size cap and can persist both settings to an INI file. DebugMsg holds mutex_ for
 * the whole write. It compares the file's current size with cap_, then either appends or truncates
 * and writes a section header before the line. Each write reopens the file and afterwards asks
 * SecurityControl to secure it. IsOn, LogPath and Cap read the same guarded state.
 */
#include "client/service/debug_log.h"

#include "shared/model/ini_document.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace glx {

TDebugLog::TDebugLog(const Clock& clock, SecurityControl& security, Identity identity)
    : clock_(clock), security_(security), identity_(std::move(identity)) {}

// Reads the clock on each call, so every header line and the message line carry their own
// timestamp.
std::string TDebugLog::Prefix() const {
    return identity_.program_file_name + " - " + FormatDateTimeText(clock_.Now()) + " - ";
}

void TDebugLog::DebugMsg(std::string_view text, bool new_section) {
    std::lock_guard lock(mutex_);
    if (!on_ || path_.empty()) {
        return;
    }
    // Filesystem errors are swallowed: a size that cannot be read counts as 0, so the file is not
    // restarted.
    std::error_code ec;
    const bool exists = std::filesystem::exists(path_, ec);
    std::uintmax_t size = 0;
    if (exists) {
        size = std::filesystem::file_size(path_, ec);
        if (ec) {
            size = 0;
        }
    }
    // A cap of 0 disables restarting. With cap 2048000, a file of exactly 2048000 bytes is
    // restarted, since the test is >=. A negative cap converts to a huge unsigned value and never
    // triggers a restart.
    const bool restart = exists && cap_ != 0 && size >= static_cast<std::uintmax_t>(cap_);
    // A missing file always gets the section header.
    new_section = new_section || !exists;

    std::ofstream out(path_, std::ios::binary | (restart ? std::ios::trunc : std::ios::app));
    if (!out) {
        return; // the line is lost
    }
    std::string lines;
    if (restart || new_section) {
        if (restart) {
            char figures[96];
            std::snprintf(figures, sizeof figures, "Filesize: %ju > MaxFileSize %d", size, cap_);
            lines += "*** File Truncated ***\r\n";
            lines += figures;
            lines += "\r\n";
        }
        lines += std::string(67, '=') + "\r\n";
        lines += Prefix() + "GLXCli v" + identity_.version_text + "\r\n";
        lines += Prefix() + "Running on: " + identity_.windows_name + "\r\n";
        lines += Prefix() + "Running from: " + identity_.program_path + "\r\n";
    }
    lines += Prefix();
    lines += text;
    lines += "\r\n";
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    out.close();
    // The file is secured after every write, including the one that creates it.
    security_.SecureFile(path_);
}

bool TDebugLog::SetDebugLogging(bool on, bool persist, std::int32_t cap,
                                const std::filesystem::path& output_dir,
                                const std::filesystem::path& settings_file) {
    bool ok = true;
    {
        std::lock_guard lock(mutex_);
        on_ = on;
        // path_ and cap_ are updated even when switching off, so LogPath reports the last folder
        // chosen.
        path_ = output_dir / "GLXCli.log";
        cap_ = cap;
        std::error_code ec;
        if (on && !std::filesystem::is_directory(output_dir, ec)) {
            // create_directories returns false when it made nothing. Either that or an error turns
            // logging off and restores the defaults.
            if (std::filesystem::create_directories(output_dir, ec) && !ec) {
                security_.SecureFolder(output_dir);
            } else {
                on_ = false;
                path_.clear();
                cap_ = kDefaultCap;
                ok = false;
            }
        }
    }
    // Persisting runs outside mutex_ and stores the requested on and cap values, even when the
    // folder could not be made.
    if (persist) {
        IniDocument ini;
        ini.LoadFromFile(settings_file);
        ini.WriteBool("Settings", "Debug", on);
        ini.WriteInteger("Settings", "DebugFileSize", cap);
        if (!ini.SaveToFile(settings_file)) {
            ok = false;
        }
    }
    return ok;
}

bool TDebugLog::IsOn() const {
    std::lock_guard lock(mutex_);
    return on_;
}

std::filesystem::path TDebugLog::LogPath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::int32_t TDebugLog::Cap() const {
    std::lock_guard lock(mutex_);
    return cap_;
}

} // namespace glx
