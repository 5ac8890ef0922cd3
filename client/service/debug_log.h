#pragma once

#include "platform/security_control.h"
#include "shared/model/clock.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace glx {

// The client's debug log GLXCli.log (DebugMsg): off unless switched on; restarted with a
// "*** File Truncated ***" header once it reaches its size cap; every line opens, writes and
// closes the file. Lines from several threads do not interleave.
class TDebugLog {
public:
    static constexpr std::int32_t kDefaultCap = 2048000;

    struct Identity {
        std::string program_file_name; // "GLXCli.exe"
        std::string program_path;      // the program's full path
        std::string version_text;
        std::string windows_name; // the log name of the Windows version code
    };

    TDebugLog(const Clock& clock, SecurityControl& security, Identity identity);

    // Appends one line; with new_section (or for a new file) the section header comes first.
    void DebugMsg(std::string_view text, bool new_section = false);

    // Switches the log. When switching on, the output directory is created (and secured) if it
    // is missing; when that fails the log is off, its path empty and its cap 2048000. With persist,
    // "Debug" and "DebugFileSize" are written to section "Settings" of settings_file. False when
    // the folder could not be made or the settings could not be written.
    bool SetDebugLogging(bool on, bool persist, std::int32_t cap,
                         const std::filesystem::path& output_dir,
                         const std::filesystem::path& settings_file);

    bool IsOn() const;
    std::filesystem::path LogPath() const;
    std::int32_t Cap() const;

private:
    std::string Prefix() const;

    const Clock& clock_;
    SecurityControl& security_;
    const Identity identity_;
    mutable std::mutex mutex_;
    bool on_ = false;
    std::filesystem::path path_;
    std::int32_t cap_ = kDefaultCap;
};

} // namespace glx
