#pragma once

#include "console/engine/local_services.h"

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace glx::ui::wizard {

// The kinds of message box the wizard shows.
enum class MessageKind { Information, Error, Question };

// What the configuration wizard is built with; tests replace the parts that reach the system.
struct WizardOptions {
    // The console machine's service manager; null: systemd with its defaults.
    std::shared_ptr<TLocalServiceManager> services;
    // The services' names and programs (empty programs: in the console's program folder).
    std::string server_service = "glx-sync-peer";
    std::string client_service = "GLXCli";
    std::filesystem::path server_program;
    std::filesystem::path client_program;
    // The local client's PC folder (its settings file is Windows/GLXCli.INI there); empty:
    // LocalPC in the console's program folder.
    std::filesystem::path local_pc_root;
    // The directory's default naming context; empty: asked of the system's directory.
    std::function<std::string()> naming_context;
    // Opens the directory browser preset with the root; true with the chosen root. Empty: the
    // "..." button is not shown.
    std::function<bool(QWidget* parent, QString& root)> browse_directory;
    // How long the connectivity check stays on the screen at least.
    std::chrono::milliseconds connectivity_check{1000};
    // Waits between two questions about a pending service state; empty: the event loop runs
    // meanwhile.
    std::function<void(std::chrono::milliseconds)> wait;
    // This machine's name for "Server Host"; empty: LocalComputerName().
    std::function<std::string()> local_computer_name;
    // Shows a message box; the answer is true for Yes (and OK). Empty: QMessageBox.
    std::function<bool(QWidget* parent, MessageKind kind, const QString& caption,
                       const QString& text)>
        message;
};

} // namespace glx::ui::wizard
